#pragma once

// Text recognition of a page through Tesseract: the words with their boxes
// in page pixels, grouped in lines.

#include <QString>

#include <atomic>
#include <memory>
#include <vector>

namespace tesseract {
class TessBaseAPI;
}

#include "documentpage.h"
#include "textbands.h"

namespace savrin {

struct RecognizedWord {
    QString text;
    // Box in page pixels, top-left origin, x1/y1 exclusive.
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // The line the word belongs to: its baseline row at the word's left
    // edge and its height (ascender to descender), in pixels.
    int baseline = 0;
    int lineHeight = 0;
};

// The folder that holds the recognition data ("*.traineddata"): the one
// named by TESSDATA_PREFIX when set, else the system's.
QString recognitionDataPath();
// True when `languages` is a '+'-joined list of plain names.
bool validRecognitionLanguages(const QString& languages);

// A page made ready for recognition: grey, at about 300 dpi (finer scans
// averaged down by a whole factor). Neither copied nor moved: its pixels
// may be the page's own.
class RecognitionImage
{
public:
    // Reads `page` in place when it is already grey at about 300 dpi (the
    // page must then outlive this image), else makes the grey copy.
    explicit RecognitionImage(const DocumentPage& page);
    // The same, with the page taken over: kept when read in place, else
    // dropped once the grey copy is made.
    explicit RecognitionImage(DocumentPage&& page);
    RecognitionImage(const RecognitionImage&) = delete;
    RecognitionImage& operator=(const RecognitionImage&) = delete;

    const uint8_t* data() const { return _page ? _page->pixels().data() : _grey.data(); }
    int width() const { return _width; }
    int height() const { return _height; }
    int dpi() const { return _dpi; }
    // Page pixels per image pixel, across and down.
    int factor() const { return _factor; }
    // Bands to recognise apart (see textBands), at most `maxBands`.
    std::vector<TextBand> bands(int maxBands) const;

private:
    void prepare(const DocumentPage& page);

    DocumentPage _own;
    const DocumentPage* _page = nullptr;
    std::vector<uint8_t> _grey;
    int _width = 0, _height = 0, _dpi = 0, _factor = 1;
};

// Bands a page is recognised in, at most.
int recognitionBandsPerPage();

// One recognition engine with its languages loaded; used by one thread at a
// time (each worker thread owns one).
class Recognizer
{
public:
    Recognizer();
    ~Recognizer();
    Recognizer(const Recognizer&) = delete;
    Recognizer& operator=(const Recognizer&) = delete;

    bool init(const QString& languages, QString* error);
    // Recognises the page, band after band (see textBands); stops early
    // (and returns false) when `cancel` becomes true.
    bool recognize(const DocumentPage& page, std::vector<RecognizedWord>& words, const std::atomic<bool>* cancel,
                   QString* error);
    // The same for a page that is no longer needed: its pixels are dropped
    // as soon as the engine holds its own copy, for the time of the
    // recognition (seconds, on every worker at once).
    bool recognize(DocumentPage&& page, std::vector<RecognizedWord>& words, const std::atomic<bool>* cancel,
                   QString* error);

    // Recognises one band of a page: words in page pixels, in reading order.
    bool recognize(const RecognitionImage& image, const TextBand& band, std::vector<RecognizedWord>& words,
                   const std::atomic<bool>* cancel, QString* error);

    QString languages() const { return _languages; }

private:
    bool recognizeBands(const RecognitionImage& image, std::vector<RecognizedWord>& words,
                        const std::atomic<bool>* cancel, QString* error);
    void readWords(int top, int factor, std::vector<RecognizedWord>& words);

    std::unique_ptr<tesseract::TessBaseAPI> _api;
    QString _languages;
};

// Engines with their languages loaded, kept for the next page or document:
// loading the languages costs more than recognising a small page. An engine
// is taken by one thread and given back when that thread is done with it.
class RecognizerLease
{
public:
    RecognizerLease() = default;
    ~RecognizerLease();
    RecognizerLease(RecognizerLease&&) = default;
    RecognizerLease& operator=(RecognizerLease&&) = default;

    // An idle engine for `languages`, or a new one.
    bool take(const QString& languages, QString* error);
    Recognizer* operator->() const { return _engine.get(); }
    Recognizer* get() const { return _engine.get(); }
    explicit operator bool() const { return _engine != nullptr; }

private:
    std::unique_ptr<Recognizer> _engine;
};

// Idle engines the pool keeps at most; engines beyond it are ended when
// they are given back.
int idleRecognizerLimit();
// Ends every idle engine (their memory goes back).
void releaseIdleRecognizers();

} // namespace savrin
