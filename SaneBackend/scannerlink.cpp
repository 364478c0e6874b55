#include "scannerlink.h"

#include <QObject>

#include <algorithm>

#include "sanedebug.h"
#include "savrinscan.h"

namespace savrinsane {

using savrin::eDeviceInfo;

namespace {

using namespace std::chrono;

// After an open or the end of a scan the scanner needs a few polling cycles
// (50 ms each) before the reported state says whether paper is ready.
constexpr milliseconds kSettle{600};
// A start that the scanner does not show as a scan within this time was not
// taken; a cancelled scan is over after this much silence once the scanner
// has stopped.
constexpr milliseconds kQuiet{3000};
// A running scan without any report for this long has stalled.
constexpr milliseconds kStall{60000};
// Longest wait of a frontend's call for the link's thread.
constexpr int kRequestTimeoutMs = 60000;
constexpr milliseconds kNextPageTimeout{180000};
constexpr milliseconds kTick{10};

bool isError(int info)
{
    return info >= savrin::eError_TrayClose && info <= savrin::eError_Disconnected;
}

SANE_Status statusFor(int info)
{
    switch (info) {
    case savrin::eError_Jam:
    case savrin::eError_Double:
    case savrin::eError_PaperIn:
    case savrin::eError_Lift:
        return SANE_STATUS_JAMMED;
    case savrin::eError_UpcoverOpen:
        return SANE_STATUS_COVER_OPEN;
    case savrin::eError_TrayClose:
        return SANE_STATUS_NO_DOCS;
    case savrin::eError_FPGA:
    case savrin::eError_Disconnected:
        return SANE_STATUS_IO_ERROR;
    default:
        return SANE_STATUS_GOOD;
    }
}

const char* infoName(int info)
{
    static const char* const names[] = {"standby", "paper ready", "scanning", "tray closed", "cover open",
                                        "paper feed error", "lift error", "paper jam", "double feed",
                                        "scanner fault", "connection lost"};
    return info >= 0 && info <= 10 ? names[info] : "unknown state";
}

void applySettings(savrin::SavrinScan& dev, const ScanSettings& s)
{
    savrin::SavrinConfig* cfg = dev.GetSavrinCfg();
    cfg->setDPI(ushort(s.dpi));
    cfg->setImageType(uchar(s.imageType));
    cfg->setLightColor(uchar(s.light));
    cfg->setDoublePaperCheck(s.doubleCheck);
    cfg->setScanSide(uchar(s.scanSide));
    cfg->setWhiteBlackThreshold(s.threshold);
}

} // namespace

ScannerLink::ScannerLink() = default;

ScannerLink::~ScannerLink()
{
    bool running;
    {
        std::lock_guard<std::mutex> lock(_m);
        running = _threadRunning;
    }
    if (running) {
        call(Request::Shutdown, nullptr, kRequestTimeoutMs);
        // The thread ends right after answering; joining cannot wait on a
        // scanner call, those are over by then.
        _thread.join();
    }
}

void ScannerLink::ensureThread()
{
    std::lock_guard<std::mutex> lock(_m);
    if (_threadRunning)
        return;
    _threadRunning = true;
    _thread = std::thread([this] { run(); });
}

SANE_Status ScannerLink::call(Request request, const ScanSettings* settings, int timeoutMs)
{
    ensureThread();
    std::unique_lock<std::mutex> lock(_m);
    const auto deadline = Clock::now() + milliseconds(timeoutMs);
    if (!_cv.wait_until(lock, deadline, [&] { return _request == Request::None; }))
        return SANE_STATUS_IO_ERROR;
    _request = request;
    if (settings)
        _requestSettings = *settings;
    const unsigned seq = ++_requestSeq;
    _cv.notify_all();
    if (!_cv.wait_until(lock, deadline, [&] { return _answerSeq == seq; })) {
        DBG(1, "the scanner did not answer in time");
        return SANE_STATUS_IO_ERROR;
    }
    return _answer;
}

bool ScannerLink::probe()
{
    return call(Request::Probe, nullptr, kRequestTimeoutMs) == SANE_STATUS_GOOD;
}

SANE_Status ScannerLink::open(const ScanSettings& settings)
{
    return call(Request::Open, &settings, kRequestTimeoutMs);
}

void ScannerLink::close()
{
    call(Request::Close, nullptr, kRequestTimeoutMs);
}

bool ScannerLink::isOpen()
{
    std::lock_guard<std::mutex> lock(_m);
    return _phase != Phase::Closed;
}

bool ScannerLink::paperLoaded()
{
    std::unique_lock<std::mutex> lock(_m);
    // Right after an open the first state reply may still be on its way.
    _cv.wait_until(lock, _settledAt, [&] { return _info != savrin::eStandby; });
    return _info == savrin::ePaperOn;
}

SANE_Status ScannerLink::nextPage(const ScanSettings& settings, Page& page)
{
    ensureThread();
    std::unique_lock<std::mutex> lock(_m);
    _holdingPage = false;
    _cv.notify_all();
    const unsigned cancelAtEntry = _cancelRequests.load();
    const auto deadline = Clock::now() + kNextPageTimeout;
    for (;;) {
        if (_cancelRequests.load() != cancelAtEntry)
            return SANE_STATUS_CANCELLED;
        // A cancel that came before this call is first acted on by the
        // link's thread, so that no page of the cancelled scan is handed out.
        if (_cancelsHandled == cancelAtEntry && _phase != Phase::Draining && _request == Request::None) {
            if (!_pages.empty()) {
                page = std::move(_pages.front());
                _pages.pop_front();
                _holdingPage = true;
                _cv.notify_all();
                return SANE_STATUS_GOOD;
            }
            if (_phase == Phase::Ended) {
                const SANE_Status status = _endStatus;
                _phase = _dev ? Phase::Idle : Phase::Closed;
                return status;
            }
            if (_phase == Phase::Idle || _phase == Phase::Closed) {
                _scanSettings = settings;
                _phase = Phase::Starting;
                _cv.notify_all();
            }
        }
        if (Clock::now() >= deadline) {
            DBG(1, "no page from the scanner in time");
            return SANE_STATUS_IO_ERROR;
        }
        _cv.wait_for(lock, kTick);
    }
}

void ScannerLink::releasePage()
{
    std::lock_guard<std::mutex> lock(_m);
    _holdingPage = false;
    _cv.notify_all();
}

// ------------------------------------------------------------ link thread

void ScannerLink::run()
{
    std::unique_lock<std::mutex> lock(_m);
    for (;;) {
        _cv.wait_for(lock, kTick);
        while (!_events.empty()) {
            std::vector<Event> events = std::move(_events);
            _events.clear();
            for (Event& e : events)
                handleEvent(lock, e);
        }
        handleCancel(lock);
        if (_request != Request::None) {
            const Request request = _request;
            SANE_Status answer = SANE_STATUS_GOOD;
            switch (request) {
            case Request::Probe:
                answer = doProbe(lock) ? SANE_STATUS_GOOD : SANE_STATUS_INVAL;
                break;
            case Request::Open:
                answer = doOpen(lock, _requestSettings);
                break;
            case Request::Close:
            case Request::Shutdown:
                doClose(lock);
                break;
            case Request::None:
                break;
            }
            _request = Request::None;
            _answer = answer;
            _answerSeq = _requestSeq;
            _cv.notify_all();
            if (request == Request::Shutdown) {
                _threadRunning = false;
                return;
            }
        }
        drive(lock);
    }
}

SANE_Status ScannerLink::doOpen(std::unique_lock<std::mutex>& lock, const ScanSettings& s)
{
    if (_dev)
        return SANE_STATUS_DEVICE_BUSY;
    lock.unlock();
    auto dev = std::make_unique<savrin::SavrinScan>();
    // Direct connections: the lambdas run on the library's threads and only
    // hand the report over to this link; the host needs no event loop.
    QObject::connect(dev.get(), &savrin::SavrinScan::InfoChanged, [this](eDeviceInfo info) {
        std::lock_guard<std::mutex> guard(_m);
        Event e{Event::Info, int(info), {}};
        _events.push_back(std::move(e));
        _cv.notify_all();
    });
    QObject::connect(dev.get(), &savrin::SavrinScan::ImageGenerated,
                     [this](uchar* f, int fl, uchar* b, int bl) { onSheet(f, fl, b, bl); });
    QObject::connect(dev.get(), &savrin::SavrinScan::ScanEnd, [this]() {
        std::lock_guard<std::mutex> guard(_m);
        _events.push_back(Event{Event::End, 0, {}});
        _cv.notify_all();
    });
    bool ok = dev->Initialize();
    if (ok) {
        applySettings(*dev, s);
        ok = dev->OpenDevice();
    }
    if (!ok) {
        dev->Release();
        dev.reset();
    }
    lock.lock();
    if (!ok) {
        DBG(1, "no scanner could be opened");
        _events.clear();
        return SANE_STATUS_IO_ERROR;
    }
    DBG(3, "scanner opened at %d dpi, %s", s.dpi, s.imageType == 2 ? "colour" : "grey");
    _dev = std::move(dev);
    _phase = Phase::Idle;
    _openSettings = s;
    _info = savrin::eStandby;
    _disconnected = false;
    _settledAt = Clock::now() + kSettle;
    return SANE_STATUS_GOOD;
}

void ScannerLink::doClose(std::unique_lock<std::mutex>& lock)
{
    const Phase was = _phase;
    std::unique_ptr<savrin::SavrinScan> dev = std::move(_dev);
    _phase = Phase::Closed;
    _pages.clear();
    _holdingPage = false;
    lock.unlock();
    if (dev) {
        if (was == Phase::Running || was == Phase::Draining)
            dev->AbortScan();
        dev->CloseDevice();
        dev->Release();
        dev.reset();
    }
    lock.lock();
    _events.clear(); // reports of the device just closed
    _disconnected = false;
    if (dev == nullptr && was != Phase::Closed)
        DBG(3, "scanner closed");
}

bool ScannerLink::doProbe(std::unique_lock<std::mutex>& lock)
{
    if (_dev)
        return true;
    lock.unlock();
    bool found = false;
    {
        savrin::SavrinScan dev;
        if (dev.Initialize() && dev.OpenDevice()) {
            found = true;
            dev.CloseDevice();
        }
        dev.Release();
    }
    lock.lock();
    DBG(3, found ? "scanner found" : "no scanner attached");
    return found;
}

void ScannerLink::onSheet(unsigned char* front, int frontLen, unsigned char* back, int backLen)
{
    // Runs on the library's worker thread: the pages are converted here, so
    // that only the compact frames are kept, and the BMP images freed at once.
    const FrameMode mode = FrameMode(_frameMode.load());
    Event e{Event::Sheet, 0, {}};
    for (auto side : {std::make_pair(front, frontLen), std::make_pair(back, backLen)}) {
        if (!side.first)
            continue;
        Page page;
        if (pageFromBmp(side.first, side.second, mode, page))
            e.pages.push_back(std::move(page));
        else
            DBG(1, "the library delivered a page that is not a valid image; dropped");
        delete[] side.first;
    }
    std::lock_guard<std::mutex> guard(_m);
    _events.push_back(std::move(e));
    _cv.notify_all();
}

void ScannerLink::handleEvent(std::unique_lock<std::mutex>& lock, Event& e)
{
    _lastEvent = Clock::now();
    switch (e.kind) {
    case Event::Info:
        DBG(5, "scanner reports: %s", infoName(e.info));
        _info = e.info;
        if (e.info == savrin::eScanning)
            _chunkSawScanning = true;
        if (e.info == savrin::eError_Disconnected)
            _disconnected = true;
        if (isError(e.info)) {
            if (e.info == savrin::eError_Double)
                DBG(1, "double feed detected: two sheets were drawn in at once; the scan stops");
            else
                DBG(1, "scanner error: %s", infoName(e.info));
            if (_phase == Phase::Running && _chunkError == SANE_STATUS_GOOD)
                _chunkError = statusFor(e.info);
        }
        break;
    case Event::Sheet:
        if (_phase == Phase::Running || _phase == Phase::WaitPaper || _phase == Phase::Paused) {
            DBG(3, "sheet scanned: %zu page(s)", e.pages.size());
            for (Page& p : e.pages)
                _pages.push_back(std::move(p));
            _cv.notify_all();
        } else {
            DBG(3, "sheet of a cancelled scan dropped");
        }
        break;
    case Event::End:
        if (_phase == Phase::Running) {
            if (_chunkError != SANE_STATUS_GOOD)
                endScan(_chunkError);
            else if (_disconnected)
                endScan(SANE_STATUS_IO_ERROR);
            else {
                _phase = Phase::WaitPaper;
                _waitUntil = Clock::now() + kSettle;
            }
        } else if (_phase == Phase::Draining) {
            _phase = Phase::Idle;
            _settledAt = Clock::now() + kSettle;
            _cv.notify_all();
        }
        break;
    }
    (void)lock;
}

void ScannerLink::handleCancel(std::unique_lock<std::mutex>& lock)
{
    const unsigned requests = _cancelRequests.load();
    if (requests == _cancelsHandled)
        return;
    _pages.clear();
    switch (_phase) {
    case Phase::Running:
        DBG(3, "scan cancelled: stopping the scanner");
        _phase = Phase::Draining;
        _lastEvent = Clock::now();
        lock.unlock();
        _dev->AbortScan();
        lock.lock();
        break;
    case Phase::Starting:
    case Phase::WaitPaper:
    case Phase::Paused:
    case Phase::Ended:
        _phase = _dev ? Phase::Idle : Phase::Closed;
        break;
    case Phase::Idle:
    case Phase::Closed:
    case Phase::Draining:
        break;
    }
    _cancelsHandled = requests;
    _cv.notify_all();
}

void ScannerLink::endScan(SANE_Status status)
{
    DBG(3, "scan over: %s", statusText(status));
    _phase = Phase::Ended;
    _endStatus = status;
    _settledAt = Clock::now() + kSettle;
    _cv.notify_all();
}

int ScannerLink::roomInSheets() const
{
    const int perSheet = _scanSettings.pagesPerSheet();
    const int held = int(_pages.size()) + (_holdingPage ? 1 : 0);
    return std::max(0, (kMaxHeldSheets * perSheet - held) / perSheet);
}

void ScannerLink::drive(std::unique_lock<std::mutex>& lock)
{
    const auto now = Clock::now();
    // A lost connection ends the polling thread; the device is closed once
    // nothing of it runs any more (the next scan opens it anew).
    if (_disconnected && _dev && _phase != Phase::Running && _phase != Phase::Draining) {
        std::unique_ptr<savrin::SavrinScan> dev = std::move(_dev);
        if (_phase == Phase::Idle)
            _phase = Phase::Closed;
        else if (_phase == Phase::WaitPaper || _phase == Phase::Paused || _phase == Phase::Starting)
            endScan(SANE_STATUS_IO_ERROR);
        lock.unlock();
        dev->CloseDevice();
        dev->Release();
        dev.reset();
        lock.lock();
        _disconnected = false;
        DBG(1, "connection to the scanner lost; closed");
        return;
    }

    switch (_phase) {
    case Phase::Starting: {
        if (!_dev || !_openSettings.sameForDevice(_scanSettings)) {
            // The settings take effect when the device is opened.
            if (_dev) {
                std::unique_ptr<savrin::SavrinScan> dev = std::move(_dev);
                lock.unlock();
                dev->CloseDevice();
                dev->Release();
                dev.reset();
                lock.lock();
                _events.clear();
            }
            const ScanSettings wanted = _scanSettings;
            if (doOpen(lock, wanted) != SANE_STATUS_GOOD) {
                endScan(SANE_STATUS_IO_ERROR);
                break;
            }
        }
        _frameMode = int(_scanSettings.frameMode());
        _anyPageThisScan = false;
        _phase = Phase::WaitPaper;
        _waitUntil = std::max(now, _settledAt);
        break;
    }
    case Phase::WaitPaper: {
        const int room = roomInSheets();
        if (room == 0) {
            _phase = Phase::Paused;
            break;
        }
        if (_info == savrin::ePaperOn) {
            lock.unlock();
            const bool started = _dev->StartScan(ushort(room));
            lock.lock();
            if (started) {
                DBG(3, "feeding up to %d sheet(s)", room);
                _phase = Phase::Running;
                _chunkStart = _lastEvent = Clock::now();
                _chunkSawScanning = false;
                _chunkError = SANE_STATUS_GOOD;
            } else if (Clock::now() >= _waitUntil + kSettle) {
                DBG(1, "the scanner did not take the start command");
                endScan(SANE_STATUS_IO_ERROR);
            }
        } else if (now >= _waitUntil && now >= _settledAt) {
            // An error still shown once the scanner has settled stops the
            // scan; one left over from the last scan clears before that.
            endScan(isError(_info) ? statusFor(_info) : SANE_STATUS_NO_DOCS);
        }
        break;
    }
    case Phase::Running: {
        const auto quiet = now - _lastEvent;
        if ((_chunkError != SANE_STATUS_GOOD || _disconnected) && quiet >= kStall) {
            // The library ends a scan that an error or a lost connection
            // stopped once the sheets read before it are delivered (its
            // ScanEnd follows the report), however long a busy worker takes
            // with them: this only guards against an end that never comes.
            endScan(_chunkError != SANE_STATUS_GOOD ? _chunkError : SANE_STATUS_IO_ERROR);
        } else if (_chunkError == SANE_STATUS_GOOD && !_chunkSawScanning && _info != savrin::eScanning &&
                   now - _chunkStart >= kQuiet) {
            DBG(1, "the scanner did not start scanning");
            endScan(SANE_STATUS_IO_ERROR);
        } else if (quiet >= kStall) {
            DBG(1, "the scan stalled");
            lock.unlock();
            _dev->AbortScan();
            lock.lock();
            endScan(SANE_STATUS_IO_ERROR);
        }
        break;
    }
    case Phase::Paused:
        if (roomInSheets() > 0) {
            _phase = Phase::WaitPaper;
            _waitUntil = now + kSettle;
        }
        break;
    case Phase::Draining: {
        const auto quiet = now - _lastEvent;
        if ((_info != savrin::eScanning && quiet >= kQuiet) || quiet >= kStall) {
            _phase = Phase::Idle;
            _cv.notify_all();
        }
        break;
    }
    case Phase::Closed:
    case Phase::Idle:
    case Phase::Ended:
        break;
    }
}

} // namespace savrinsane
