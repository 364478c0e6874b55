// Orientation of a page from the recognition engine's orientation and
// script detection, and turning a page by quarter turns.
#include "pageorientation.h"

#include <QFile>
#include <QFileInfo>

#include <mutex>
#include <vector>

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include "documentpage.h"
#include "recognizer.h"

namespace savrin {

namespace {

// Engines are set up and ended one at a time.
std::mutex& setupMutex()
{
    // A static inside the function is built on first use, and C++ makes that initialization
    // thread-safe.
    static std::mutex m;
    return m;
}

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// The page in grey at about 300 dpi (finer scans averaged down by a whole
// factor): the resolution the detection is trained on.
std::vector<uint8_t> detectionImage(const DocumentPage& page, int& factor, int& w, int& h)
{
    // Rounds to the nearest multiple of 300: 600 dpi gives 2, 400 gives 1, 450 gives 2. Below 150
    // dpi the division yields 0, which max raises to 1, so coarse scans are never enlarged.
    factor = std::max(1, (page.dpi() + 150) / 300);
    // Integer division drops up to factor - 1 pixels at the right and bottom edges, so the blocks
    // below never read past the page.
    w = page.width() / factor;
    h = page.height() / factor;
    std::vector<uint8_t> grey(static_cast<size_t>(std::max(0, w)) * std::max(0, h));
    const int c = page.channels();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Sums the grey values of one factor x factor block. The colour weights add up to 1000
            // and the 500 rounds, so pure red (255, 0, 0) becomes 76.
            int sum = 0;
            for (int dy = 0; dy < factor; ++dy) {
                const uint8_t* s = page.row(y * factor + dy) + static_cast<size_t>(x) * factor * c;
                for (int dx = 0; dx < factor; ++dx, s += c)
                    sum += c == 3 ? (s[0] * 299 + s[1] * 587 + s[2] * 114 + 500) / 1000 : s[0];
            }
            grey[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(sum / (factor * factor));
        }
    }
    return grey;
}

} // namespace

bool orientationDataInstalled(QString* error)
{
    const QFileInfo data(recognitionDataPath() + "/osd.traineddata");
    if (data.isFile() && data.isReadable() && data.size() > 0)
        return true;
    setError(error,
             QString("orientation detection is not installed (no osd.traineddata in %1)").arg(recognitionDataPath()));
    return false;
}

// Defined here, where TessBaseAPI is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
OrientationDetector::OrientationDetector() = default;

OrientationDetector::~OrientationDetector()
{
    if (_api) {
        std::lock_guard<std::mutex> lock(setupMutex());
        _api->End();
        _api.reset();
    }
}

// Repeated calls return at once. After a failure `_api` is null again, so detect() reports that it
// is not ready and init() can be tried anew.
bool OrientationDetector::init(QString* error)
{
    if (_api)
        return true;
    if (!orientationDataInstalled(error))
        return false;
    const QByteArray path = QFile::encodeName(recognitionDataPath());
    // The lock is shared by all detectors, and the message severity set under it is a setting of
    // the whole process.
    std::lock_guard<std::mutex> lock(setupMutex());
    setMsgSeverity(L_SEVERITY_NONE);
    _api.reset(new tesseract::TessBaseAPI);
    // Init returns 0 on success. Orientation data works with the older, non-LSTM engine, hence the
    // fixed engine mode.
    if (_api->Init(path.constData(), "osd", tesseract::OEM_TESSERACT_ONLY) != 0) {
        _api.reset();
        setError(error, QString("orientation detection could not be loaded from %1").arg(QString(path)));
        return false;
    }
    _api->SetPageSegMode(tesseract::PSM_OSD_ONLY);
    _api->SetVariable("debug_file", "/dev/null");
    return true;
}

bool OrientationDetector::detect(const DocumentPage& page, PageOrientation& found, QString* error)
{
    // Reset first, so that every early return leaves turn 0 with confidence 0.
    found = PageOrientation();
    if (!_api) {
        setError(error, "orientation detection not ready");
        return false;
    }
    int factor = 1, w = 0, h = 0;
    if (page.isNull())
        return true;
    const std::vector<uint8_t> grey = detectionImage(page, factor, w, h);
    // Measured after the reduction: a 600 dpi page 30 pixels wide is 15 here and counts as having
    // no text.
    if (w < 16 || h < 16)
        return true;
    _api->SetImage(grey.data(), w, h, 1, w);
    // The resolution of the reduced image, not of the scan: 600 dpi with factor 2 is announced as
    // 300.
    _api->SetSourceResolution(page.dpi() / factor);
    int rotation = 0;
    float confidence = 0, scriptConfidence = 0;
    const char* script = nullptr;
    // The engine reports the page's clockwise rotation; turning it back is
    // the rest of a full turn. A page with too little text fails here.
    if (_api->DetectOrientationScript(&rotation, &confidence, &script, &scriptConfidence) && confidence > 0) {
        // A rotation of 90 gives a turn of 270; the remainder maps 360 back to 0 for an upright
        // page.
        found.turnDegrees = (360 - rotation) % 360;
        found.confidence = confidence;
    }
    // Drops this page's image and results but keeps the loaded engine for the next call.
    _api->Clear();
    return true;
}

DocumentPage turnPage(const DocumentPage& page, int degreesClockwise)
{
    // Brings any angle into 0 to 359: -90 becomes 270 and 450 becomes 90.
    const int turn = ((degreesClockwise % 360) + 360) % 360;
    if (page.isNull() || (turn != 90 && turn != 180 && turn != 270))
        return page;
    const int w = page.width(), h = page.height(), c = page.channels();
    // Quarter turns swap width and height; a half turn keeps them.
    const int ow = turn == 180 ? w : h, oh = turn == 180 ? h : w;
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * c);
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = page.row(y);
        for (int x = 0; x < w; ++x, s += c) {
            // Where source pixel (x, y) lands after the turn.
            int dx, dy;
            if (turn == 90) {
                // In a page 3 wide and 2 high, the top left pixel (0, 0) moves to (1, 0), the top
                // right of the 2 wide result. The 270 branch sends it to (0, 2), the bottom left.
                dx = h - 1 - y;
                dy = x;
            } else if (turn == 180) {
                dx = w - 1 - x;
                dy = h - 1 - y;
            } else {
                dx = y;
                dy = w - 1 - x;
            }
            uint8_t* d = out.data() + (static_cast<size_t>(dy) * ow + dx) * c;
            for (int k = 0; k < c; ++k)
                d[k] = s[k];
        }
    }
    DocumentPage turned;
    DocumentPage::fromPixels(std::move(out), ow, oh, page.dpi(), page.kind(), turned);
    return turned;
}

} // namespace savrin
