#pragma once

// Which way up a scanned page is: the text's orientation found by the
// recognition engine's orientation detection, and the page turned upright.

#include <QString>

#include <memory>

namespace tesseract {
class TessBaseAPI;
}

namespace savrin {

class DocumentPage;

struct PageOrientation {
    // The clockwise turn that makes the page upright: 0, 90, 180 or 270.
    int turnDegrees = 0;
    // How sure the detection is; 0 when the page has too little text.
    float confidence = 0;
};

// Below this confidence a detected orientation is not acted on. Measured on
// A5 pages turned 0, 90, 180 and 270 degrees at 200 and 300 dpi: pages of
// English text 8.9 to 11.2, mixed Chinese and English 2.8 to 5.9, Chinese
// alone 2.1 to 2.9, two lines 3.1 to 5.1, a table of figures 1.0 to 1.7
// (all turned right); letters that read the same upside down ("NOON SOS")
// 0.07 to 0.2, and pages without text 0.
constexpr float minOrientationConfidence = 1.0f;

// True when the orientation data ("osd.traineddata") is installed.
bool orientationDataInstalled(QString* error = nullptr);

// One detection engine; used by one thread at a time.
class OrientationDetector
{
public:
    OrientationDetector();
    ~OrientationDetector();
    OrientationDetector(const OrientationDetector&) = delete;
    OrientationDetector& operator=(const OrientationDetector&) = delete;

    bool init(QString* error = nullptr);
    // The page's orientation; a page without enough text gives turn 0 with
    // confidence 0 (and true). False only when the engine is not ready.
    bool detect(const DocumentPage& page, PageOrientation& found, QString* error = nullptr);

private:
    std::unique_ptr<tesseract::TessBaseAPI> _api;
};

// The page turned clockwise by 90, 180 or 270 degrees (any other turn gives
// the page unchanged).
DocumentPage turnPage(const DocumentPage& page, int degreesClockwise);

} // namespace savrin
