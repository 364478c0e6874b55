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

namespace savrin {

class DocumentPage;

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
    // Recognises the page; stops early (and returns false) when `cancel`
    // becomes true.
    bool recognize(const DocumentPage& page, std::vector<RecognizedWord>& words, const std::atomic<bool>* cancel,
                   QString* error);
    // The same for a page that is no longer needed: its pixels are dropped
    // as soon as the engine holds its own copy, for the time of the
    // recognition (seconds, on every worker at once).
    bool recognize(DocumentPage&& page, std::vector<RecognizedWord>& words, const std::atomic<bool>* cancel,
                   QString* error);

    QString languages() const { return _languages; }

private:
    bool run(const DocumentPage& page, DocumentPage* drop, std::vector<RecognizedWord>& words,
             const std::atomic<bool>* cancel, QString* error);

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
