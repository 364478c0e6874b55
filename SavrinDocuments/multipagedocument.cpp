// A multi-page PDF or TIFF built while the pages arrive: worker threads
// encode (and recognise) the pages in parallel, one writer thread puts them
// into the file in the order they were added.
#include "documentwriter.h"

#include <QThread>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "atomicfile.h"
#include "pdfwriter.h"
#include "recognizer.h"
#include "tiffwriter.h"

namespace savrin {

class MultiPageDocument::Impl
{
public:
    ~Impl() { cancel(); }

    bool open(const QString& path, DocumentFormat format, const WriteOptions& options, QString* error);
    bool add(DocumentPage page);
    bool finish(QString* error);
    void requestCancel(); // never blocks
    void joinThreads();
    void cancel();

    // A page on its way from the workers to the writer.
    struct Encoded {
        DocumentPage page; // TIFF: encoded by the writer
        PdfImage image;    // PDF: compressed by a worker
        std::vector<RecognizedWord> words;
    };

    void worker();
    void writer();
    void fail(const QString& error);

    DocumentFormat _format = DocumentFormat::Pdf;
    WriteOptions _options;
    AtomicFile _file;
    PdfWriter _pdf;
    TiffWriter _tiff;

    std::mutex _lifecycle; // held by finish() and by cancel() while it joins
    mutable std::mutex _m;
    std::condition_variable _workAvailable; // pages to encode, or closing
    std::condition_variable _pageReady;     // an encoded page, or all done
    std::deque<std::pair<int, DocumentPage>> _pending;
    std::map<int, Encoded> _ready;
    int _added = 0;
    int _nextToWrite = 0;
    int _workersRunning = 0;
    bool _closing = false;
    QString _error;

    std::atomic<bool> _cancel{false};
    std::atomic<bool> _open{false};
    std::atomic<int> _written{0};
    std::atomic<long long> _bytes{0};
    std::vector<std::thread> _workers;
    std::thread _writer;
};

void MultiPageDocument::Impl::fail(const QString& error)
{
    std::lock_guard<std::mutex> lock(_m);
    if (_error.isEmpty())
        _error = error;
    // Nothing more will be written: drop what waits.
    _pending.clear();
    _ready.clear();
    _workAvailable.notify_all();
    _pageReady.notify_all();
}

bool MultiPageDocument::Impl::open(const QString& path, DocumentFormat format, const WriteOptions& options,
                                   QString* error)
{
    auto refuse = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    if (!documentFormatIsMultiPage(format))
        return refuse("a multi-page document is a PDF or a TIFF");
    const bool ocr = !options.ocrLanguages.isEmpty();
    if (ocr && format != DocumentFormat::Pdf)
        return refuse("recognised text is kept only in a PDF");
    if (ocr && !checkRecognitionLanguages(options.ocrLanguages, error))
        return false;
    if (!_file.open(path, options.overwrite, error))
        return false;
    QString beginError;
    const bool begun = format == DocumentFormat::Pdf ? _pdf.begin(&_file) : _tiff.begin(&_file, true, &beginError);
    if (!begun) {
        const QString text = _file.failed() ? _file.errorString() : beginError;
        _file.discard();
        return refuse(text);
    }
    _format = format;
    _options = options;
    int threads = options.threads;
    if (threads <= 0) {
        const int cores = std::max(1, QThread::idealThreadCount());
        threads = ocr ? std::max(1, std::min(4, cores / 2)) : std::min(2, cores);
    }
    if (format == DocumentFormat::Tiff)
        threads = 1; // libtiff encodes while writing; the worker only hands on
    _workersRunning = threads;
    for (int i = 0; i < threads; ++i)
        _workers.emplace_back(&Impl::worker, this);
    _writer = std::thread(&Impl::writer, this);
    _open = true;
    return true;
}

bool MultiPageDocument::Impl::add(DocumentPage page)
{
    if (!_open || page.isNull())
        return false;
    std::lock_guard<std::mutex> lock(_m);
    if (_closing || !_error.isEmpty())
        return false;
    _pending.emplace_back(_added++, std::move(page));
    _workAvailable.notify_one();
    return true;
}

void MultiPageDocument::Impl::worker()
{
    Recognizer recognizer;
    bool recognizerReady = false;
    if (!_options.ocrLanguages.isEmpty()) {
        QString error;
        recognizerReady = recognizer.init(_options.ocrLanguages, &error);
        if (!recognizerReady)
            fail(error);
    }
    for (;;) {
        std::pair<int, DocumentPage> job;
        {
            std::unique_lock<std::mutex> lock(_m);
            _workAvailable.wait(lock, [this] { return !_pending.empty() || _closing || !_error.isEmpty(); });
            if (_pending.empty() || !_error.isEmpty() || _cancel)
                break;
            job = std::move(_pending.front());
            _pending.pop_front();
        }
        Encoded out;
        QString error;
        bool ok = true;
        if (_format == DocumentFormat::Pdf) {
            ok = makePdfImage(job.second, _options, out.image, &error);
            if (ok && recognizerReady)
                ok = recognizer.recognize(job.second, out.words, &_cancel, &error);
        } else {
            out.page = std::move(job.second);
        }
        job.second = DocumentPage(); // the pixels are no longer needed
        if (!ok) {
            fail(QString("page %1: %2").arg(job.first + 1).arg(error));
            break;
        }
        std::lock_guard<std::mutex> lock(_m);
        if (!_error.isEmpty())
            break;
        _ready.emplace(job.first, std::move(out));
        _pageReady.notify_all();
    }
    std::lock_guard<std::mutex> lock(_m);
    --_workersRunning;
    _pageReady.notify_all();
}

void MultiPageDocument::Impl::writer()
{
    for (;;) {
        Encoded page;
        {
            std::unique_lock<std::mutex> lock(_m);
            _pageReady.wait(
                lock, [this] { return _ready.count(_nextToWrite) || !_error.isEmpty() || (_workersRunning == 0); });
            auto it = _ready.find(_nextToWrite);
            if (!_error.isEmpty() || it == _ready.end())
                return; // failed, or every worker is done and nothing is left
            page = std::move(it->second);
            _ready.erase(it);
        }
        QString error;
        bool ok;
        if (_format == DocumentFormat::Pdf) {
            ok = _pdf.addPage(page.image, page.words);
            if (!ok)
                error = _file.errorString();
        } else {
            ok = _tiff.addPage(page.page, _options.jpegQuality, _options.lossless, &error);
        }
        if (!ok) {
            fail(QString("page %1: %2").arg(_nextToWrite + 1).arg(error.isEmpty() ? _file.errorString() : error));
            return;
        }
        ++_nextToWrite;
        _written = _nextToWrite;
        _bytes = _file.size();
    }
}

void MultiPageDocument::Impl::requestCancel()
{
    _cancel = true;
    std::lock_guard<std::mutex> lock(_m);
    _closing = true;
    _pending.clear();
    _ready.clear();
    if (_error.isEmpty())
        _error = "cancelled";
    _workAvailable.notify_all();
    _pageReady.notify_all();
}

void MultiPageDocument::Impl::joinThreads()
{
    {
        std::lock_guard<std::mutex> lock(_m);
        _closing = true;
        _workAvailable.notify_all();
        _pageReady.notify_all();
    }
    for (std::thread& t : _workers)
        t.join();
    _workers.clear();
    if (_writer.joinable())
        _writer.join();
}

void MultiPageDocument::Impl::cancel()
{
    requestCancel();
    std::unique_lock<std::mutex> life(_lifecycle, std::try_to_lock);
    if (!life.owns_lock())
        return; // finish() runs on another thread: it sees the cancel and removes the file
    joinThreads();
    _file.discard();
    _open = false;
}

bool MultiPageDocument::Impl::finish(QString* error)
{
    std::lock_guard<std::mutex> life(_lifecycle);
    if (!_open) {
        std::lock_guard<std::mutex> lock(_m);
        if (error)
            *error = _error.isEmpty() ? QString("no document open") : _error;
        return false;
    }
    joinThreads();
    QString text;
    int added;
    {
        std::lock_guard<std::mutex> lock(_m);
        text = _error;
        added = _added;
    }
    if (text.isEmpty() && _nextToWrite != added)
        text = "not every page was written";
    if (text.isEmpty()) {
        QString endError;
        const bool ended = _format == DocumentFormat::Pdf ? _pdf.end() : _tiff.end(&endError);
        if (!ended)
            text = _file.failed() ? _file.errorString() : endError;
    }
    // A cancel up to here still wins; the rename is the point of no return.
    if (text.isEmpty() && _cancel)
        text = "cancelled";
    if (text.isEmpty())
        _file.commit(&text); // on failure it removes the temporary file and says why
    if (!text.isEmpty()) {
        _file.discard();
        std::lock_guard<std::mutex> lock(_m);
        _error = text;
    }
    _bytes = _file.size();
    _open = false;
    if (error)
        *error = text;
    return text.isEmpty();
}

MultiPageDocument::MultiPageDocument() = default;

MultiPageDocument::~MultiPageDocument()
{
    cancel();
}

bool MultiPageDocument::open(const QString& path, DocumentFormat format, const WriteOptions& options, QString* error)
{
    cancel();
    _impl.reset(new Impl);
    return _impl->open(path, format, options, error);
}

bool MultiPageDocument::addPage(DocumentPage page)
{
    return _impl && _impl->add(std::move(page));
}

bool MultiPageDocument::addBmp(const uint8_t* bmp, long long len, int dpi, PageKind kind)
{
    if (!_impl || !_impl->_open)
        return false;
    DocumentPage page;
    QString error;
    if (!DocumentPage::fromBmp(bmp, len, dpi, kind, page, &error)) {
        _impl->fail(QString("page %1: %2").arg(pagesAdded() + 1).arg(error));
        return false;
    }
    return _impl->add(std::move(page));
}

bool MultiPageDocument::finish(QString* error)
{
    if (!_impl) {
        if (error)
            *error = "no document open";
        return false;
    }
    return _impl->finish(error);
}

void MultiPageDocument::cancel()
{
    if (_impl && _impl->_open)
        _impl->cancel();
}

bool MultiPageDocument::isOpen() const
{
    return _impl && _impl->_open;
}

int MultiPageDocument::pagesWritten() const
{
    return _impl ? _impl->_written.load() : 0;
}

int MultiPageDocument::pagesAdded() const
{
    if (!_impl)
        return 0;
    std::lock_guard<std::mutex> lock(_impl->_m);
    return _impl->_added;
}

QString MultiPageDocument::errorString() const
{
    if (!_impl)
        return QString();
    std::lock_guard<std::mutex> lock(_impl->_m);
    return _impl->_error;
}

long long MultiPageDocument::bytesWritten() const
{
    return _impl ? _impl->_bytes.load() : 0;
}

} // namespace savrin
