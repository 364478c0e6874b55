// A multi-page PDF or TIFF built while the pages arrive: worker threads
// encode (and recognise) the pages in parallel, one writer thread puts them
// into the file in the order they were added. The pages in hand are bounded
// in bytes: a caller faster than the workers waits in addPage, so that a
// scan faster than recognition holds its sheets in the scanner, not in
// memory, and a write error is known within a few pages of the failure.
#include "documentwriter.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include "atomicfile.h"
#include "pdfwriter.h"
#include "recognizer.h"
#include "tiffwriter.h"
#include "usablecores.h"

namespace savrin {

class MultiPageDocument::Impl
{
public:
    ~Impl() { cancel(); }

    bool open(const QString& path, DocumentFormat format, const WriteOptions& options, QString* error);
    bool add(DocumentPage page);
    bool waitForRoom(size_t bytes);
    bool finish(QString* error);
    void requestCancel(); // never blocks
    void joinThreads();
    void cancel();

    // A page on its way from the workers to the writer.
    struct Encoded {
        DocumentPage page; // TIFF: encoded by the writer
        PdfImage image;    // PDF: compressed by a worker
        std::vector<RecognizedWord> words;
        size_t bytes = 0; // counted in _inHand until written
    };

    // A page whose bands are being recognised, by any of the workers.
    struct InProgress {
        Encoded out;
        std::shared_ptr<const RecognitionImage> image;
        std::vector<TextBand> bands;
        std::vector<std::vector<RecognizedWord>> words; // of each band
        size_t nextBand = 0;                            // the next to hand out
        size_t bandsLeft = 0;                           // not yet recognised
        size_t pageBytes = 0;
    };
    // What a worker does next: a band of a page in progress, or a new page.
    struct Job {
        int index = -1;
        DocumentPage page;
        std::shared_ptr<const RecognitionImage> image; // set for a band
        TextBand band;
        size_t bandNo = 0;
    };

    void worker();
    bool takeBand(Job& job); // under _m
    bool startPage(Job& job, bool ocr);
    bool recognizeBand(Job& job, Recognizer* recognizer);
    void pageDone(int index, Encoded out, size_t pageBytes); // under _m
    void writer();
    void fail(const QString& error);
    bool hasRoomFor(size_t bytes) const; // under _m
    void release(size_t bytes);          // under _m
    int workerCount(bool ocr) const;

    DocumentFormat _format = DocumentFormat::Pdf;
    WriteOptions _options;
    AtomicFile _file;
    PdfWriter _pdf;
    TiffWriter _tiff;

    std::mutex _lifecycle; // held by finish() and by cancel() while it joins
    mutable std::mutex _m;
    std::condition_variable _workAvailable; // pages to encode, or closing
    std::condition_variable _pageReady;     // an encoded page, or all done
    std::condition_variable _room;          // bytes in hand went down, or failed
    std::deque<std::pair<int, DocumentPage>> _pending;
    std::map<int, InProgress> _inProgress;
    std::map<int, Encoded> _ready;
    int _added = 0;
    size_t _inHand = 0; // bytes of pages added and not yet written
    int _unencoded = 0; // pages added whose pixels are still held
    int _workerCount = 0;
    int _nextToWrite = 0;
    int _workersRunning = 0;
    int _starting = 0; // pages taken by a worker whose bands are not out yet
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
    _inProgress.clear();
    _ready.clear();
    _workAvailable.notify_all();
    _pageReady.notify_all();
    _room.notify_all();
}

bool MultiPageDocument::Impl::hasRoomFor(size_t bytes) const
{
    // Pixels beyond one page for each worker would only wait in memory:
    // the scanner keeps them.
    if (_unencoded >= _workerCount)
        return false;
    // A page larger than the bound on its own still passes, alone.
    return _options.queueBytes <= 0 || _inHand == 0 || _inHand + bytes <= static_cast<size_t>(_options.queueBytes);
}

void MultiPageDocument::Impl::release(size_t bytes)
{
    _inHand -= std::min(_inHand, bytes);
    _room.notify_all();
}

int MultiPageDocument::Impl::workerCount(bool ocr) const
{
    if (_options.threads > 0)
        return _options.threads;
    const int cores = usableCores();
    // Recognition keeps a core busy for a second or more a page: one worker
    // per core, each engine on one thread, up to eight (an engine with its
    // band needs some 80 MB). The scan itself takes little of a core beside
    // them, so a worker fewer leaves that core mostly idle (measured: 10
    // text pages on 4 cores took a fifth longer with 3 workers). Encoding
    // alone keeps up with the scanner on two.
    return ocr ? std::max(1, std::min(8, cores)) : std::min(2, cores);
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
    const bool begun =
        format == DocumentFormat::Pdf ? _pdf.begin(&_file, options.pdfa) : _tiff.begin(&_file, true, &beginError);
    if (!begun) {
        const QString text = _file.failed() ? _file.errorString() : beginError;
        _file.discard();
        return refuse(text);
    }
    _format = format;
    _options = options;
    int threads = workerCount(ocr);
    if (format == DocumentFormat::Tiff)
        threads = 1; // libtiff encodes while writing; the worker only hands on
    _workersRunning = threads;
    _workerCount = threads;
    for (int i = 0; i < threads; ++i)
        _workers.emplace_back(&Impl::worker, this);
    _writer = std::thread(&Impl::writer, this);
    _open = true;
    return true;
}

bool MultiPageDocument::Impl::waitForRoom(size_t bytes)
{
    if (!_open)
        return false;
    std::unique_lock<std::mutex> lock(_m);
    _room.wait(lock, [&] { return _closing || !_error.isEmpty() || hasRoomFor(bytes); });
    return !_closing && _error.isEmpty();
}

bool MultiPageDocument::Impl::add(DocumentPage page)
{
    if (!_open || page.isNull())
        return false;
    const size_t bytes = page.pixels().size();
    std::unique_lock<std::mutex> lock(_m);
    _room.wait(lock, [&] { return _closing || !_error.isEmpty() || hasRoomFor(bytes); });
    if (_closing || !_error.isEmpty())
        return false;
    _inHand += bytes;
    ++_unencoded;
    _pending.emplace_back(_added++, std::move(page));
    _workAvailable.notify_one();
    return true;
}

void MultiPageDocument::Impl::worker()
{
    // Each worker loads its engine at once: a scan starts feeding while the
    // languages load, and the first pages find their engines ready.
    RecognizerLease recognizer;
    const bool ocr = !_options.ocrLanguages.isEmpty();
    if (ocr) {
        QString error;
        if (!recognizer.take(_options.ocrLanguages, &error))
            fail(error);
    }
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(_m);
            _workAvailable.wait(lock, [this, &job] {
                // Closing, a worker stays while a page being started may
                // still bring bands to share.
                return !_error.isEmpty() || takeBand(job) || !_pending.empty() || (_closing && _starting == 0);
            });
            if (!_error.isEmpty() || _cancel)
                break;
            if (!job.image) {
                if (_pending.empty())
                    break; // closing, and every band is taken
                job.index = _pending.front().first;
                job.page = std::move(_pending.front().second);
                _pending.pop_front();
                ++_starting;
            }
        }
        const bool ok = job.image ? recognizeBand(job, recognizer.get()) : startPage(job, ocr);
        if (!ok)
            break;
    }
    std::lock_guard<std::mutex> lock(_m);
    --_workersRunning;
    _pageReady.notify_all();
}

bool MultiPageDocument::Impl::takeBand(Job& job)
{
    if (job.image)
        return true;
    // The earliest page first: the writer waits for it.
    for (auto& [index, page] : _inProgress) {
        if (page.nextBand < page.bands.size()) {
            job.index = index;
            job.image = page.image;
            job.bandNo = page.nextBand++;
            job.band = page.bands[job.bandNo];
            return true;
        }
    }
    return false;
}

// Encodes a new page; with recognition its bands go to the workers.
bool MultiPageDocument::Impl::startPage(Job& job, bool ocr)
{
    Encoded out;
    QString error;
    const size_t pageBytes = job.page.pixels().size();
    bool bands = false;
    if (_format == DocumentFormat::Pdf) {
        if (!makePdfImage(job.page, _options, out.image, &error)) {
            {
                std::lock_guard<std::mutex> lock(_m);
                --_starting;
            }
            fail(QString("page %1: %2").arg(job.index + 1).arg(error));
            return false;
        }
        out.bytes = std::min(pageBytes, out.image.data.size());
        bands = ocr;
    } else {
        out.bytes = pageBytes;
        out.page = std::move(job.page);
    }
    InProgress page;
    if (bands) {
        auto image = std::make_shared<const RecognitionImage>(std::move(job.page));
        page.bands = image->bands(recognitionBandsPerPage());
        page.image = std::move(image);
        bands = !page.bands.empty(); // a page of a few pixels has nothing to read
    }
    job.page = DocumentPage(); // the pixels are no longer needed (or held by the image)
    std::lock_guard<std::mutex> lock(_m);
    --_starting;
    _workAvailable.notify_all(); // bands to take, or nothing more to wait for
    if (!_error.isEmpty())
        return false;
    if (!bands) {
        pageDone(job.index, std::move(out), pageBytes);
        return true;
    }
    page.out = std::move(out);
    page.words.resize(page.bands.size());
    page.bandsLeft = page.bands.size();
    page.pageBytes = pageBytes;
    _inProgress.emplace(job.index, std::move(page));
    return true;
}

bool MultiPageDocument::Impl::recognizeBand(Job& job, Recognizer* recognizer)
{
    std::vector<RecognizedWord> words;
    QString error;
    if (!recognizer || !recognizer->recognize(*job.image, job.band, words, &_cancel, &error)) {
        fail(QString("page %1: %2").arg(job.index + 1).arg(error));
        return false;
    }
    job.image.reset(); // the page's pixels go with its last band
    std::lock_guard<std::mutex> lock(_m);
    auto it = _inProgress.find(job.index);
    if (!_error.isEmpty() || it == _inProgress.end())
        return false;
    InProgress& page = it->second;
    page.words[job.bandNo] = std::move(words);
    if (--page.bandsLeft > 0)
        return true;
    // Bands top to bottom: the words stay in reading order.
    for (std::vector<RecognizedWord>& band : page.words)
        std::move(band.begin(), band.end(), std::back_inserter(page.out.words));
    Encoded out = std::move(page.out);
    const size_t pageBytes = page.pageBytes;
    _inProgress.erase(it);
    pageDone(job.index, std::move(out), pageBytes);
    return true;
}

void MultiPageDocument::Impl::pageDone(int index, Encoded out, size_t pageBytes)
{
    --_unencoded;
    release(pageBytes - std::min(pageBytes, out.bytes)); // the pixels went, the encoded page waits
    _ready.emplace(index, std::move(out));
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
        // Counted as written before the room is given: a caller let in sees it.
        std::lock_guard<std::mutex> lock(_m);
        release(page.bytes);
    }
}

void MultiPageDocument::Impl::requestCancel()
{
    _cancel = true;
    std::lock_guard<std::mutex> lock(_m);
    _closing = true;
    _pending.clear();
    _inProgress.clear();
    _ready.clear();
    if (_error.isEmpty())
        _error = "cancelled";
    _workAvailable.notify_all();
    _pageReady.notify_all();
    _room.notify_all();
}

void MultiPageDocument::Impl::joinThreads()
{
    {
        std::lock_guard<std::mutex> lock(_m);
        _closing = true;
        _workAvailable.notify_all();
        _pageReady.notify_all();
        _room.notify_all();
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

bool MultiPageDocument::waitForRoom(long long bytes)
{
    return _impl && _impl->waitForRoom(static_cast<size_t>(std::max(0LL, bytes)));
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
