#include "scannerlink.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <string>

#include "pagepool.h"
#include "sanedebug.h"
#include "scannercore.h"

namespace savrinsane {

using savrin::core::DeviceState;
using savrin::core::Event;
using savrin::core::LossReason;
using savrin::core::ScanEndReason;

namespace {

using namespace std::chrono;

// After an open or the end of a scan the scanner needs a few polling cycles
// (50 ms each) before the reported state says whether paper is ready.
constexpr milliseconds kSettle{600};
// A start looks at a state this much younger than its request before it
// takes the tray for empty: paper put in just before is seen.
constexpr milliseconds kFreshState{200};
// While a scan runs, the link looks at the cancel count and the data
// received this often (the core's polling interval): a cancel from a signal
// handler, which cannot wake anyone, stops the feeder within it. A frontend
// waiting in sane_start looks as often.
constexpr milliseconds kLook{50};
// A scan that a frontend waits on and that shows no progress (no event, no
// image data) for this long has stalled.
constexpr milliseconds kStall{120000};
// The frontend gives up when the link itself shows nothing for this long.
constexpr milliseconds kGiveUp{150000};
// A close lets the sheets already in the scanner come out (each is named as
// not delivered) while the core shows progress at least this often, and for
// at most the longer time.
constexpr milliseconds kCloseDrain{3000};
constexpr milliseconds kCloseDrainMost{15000};
// The longest single wait of the link's thread with nothing due: only a
// request, an event or a page taken ends it, no tick.
constexpr hours kIdleWait{1};
constexpr milliseconds kRequestTimeout{60000};
// How often the link looks whether a frontend holding pages still calls.
constexpr milliseconds kHostLook{1000};
// Sheets of pages held at most; and never more bytes than this many pages
// of A4 at 600 dpi in colour: with the raw sheet the core's worker holds
// meanwhile (about 150 MB at 600 dpi colour), a 600 dpi colour scan stays
// under half a gigabyte.
constexpr size_t kHeldSheets = 2;
constexpr size_t kHeldPagesAtMost = 2;
constexpr size_t kPoolStep = size_t(2) << 20;

SANE_Status statusFor(DeviceState state)
{
    switch (state) {
    case DeviceState::Jam:
    case DeviceState::DoubleFeed:
    case DeviceState::PaperFeed:
    case DeviceState::Lift:
        return SANE_STATUS_JAMMED;
    case DeviceState::CoverOpen:
        return SANE_STATUS_COVER_OPEN;
    case DeviceState::TrayClosed:
        return SANE_STATUS_NO_DOCS;
    default:
        return SANE_STATUS_IO_ERROR;
    }
}

SANE_Status statusFor(LossReason loss)
{
    switch (loss) {
    case LossReason::DoubleFeed:
        return SANE_STATUS_JAMMED;
    case LossReason::NoMemory:
        return SANE_STATUS_NO_MEM;
    default:
        return SANE_STATUS_IO_ERROR;
    }
}

// The memory of an A4 page at this mode and resolution, in the steps the
// core's page memory is handed out in.
size_t pageBlock(FrameMode mode, int dpi)
{
    const SANE_Parameters a4 = estimateParameters(mode, dpi);
    size_t bytes = size_t(a4.bytes_per_line) * size_t(a4.lines);
    if (bytes >= kPoolStep)
        bytes = (bytes + kPoolStep - 1) / kPoolStep * kPoolStep;
    return bytes;
}

const char* sideName(const savrin::core::Page& page)
{
    return page.side() == savrin::core::Side::Front ? "front" : "back";
}

} // namespace

size_t ScannerLink::heldBytesBound(const ScanSettings& settings)
{
    const size_t page = pageBlock(settings.frameMode(), settings.dpi);
    const size_t sheets = kHeldSheets * size_t(settings.pagesPerSheet()) * page;
    // Half a page more lets pages a little larger than A4 (or straightened)
    // in, never a sheet more.
    return std::min(sheets, kHeldPagesAtMost * pageBlock(FrameMode::Color, 600)) + page / 2;
}

ScannerLink::ScannerLink()
    : _scanner(std::make_unique<savrin::core::Scanner>())
{
}

ScannerLink::~ScannerLink()
{
    bool running;
    {
        std::lock_guard<std::mutex> lock(_m);
        running = _threadRunning;
    }
    if (running) {
        call(Request::Shutdown, nullptr);
        // The thread ends right after answering.
        _thread.join();
    }
}

void ScannerLink::ensureThread()
{
    std::lock_guard<std::mutex> lock(_m);
    if (_threadRunning)
        return;
    _threadRunning = true;
    // The host's signals are the host's: a signal sent to the process (a
    // daemon's alarm that ends a wait, a frontend's stop request) must reach
    // the host's own threads, whose calls it interrupts. The link's thread,
    // and the core's threads and libusb's that it starts, block them; faults
    // of the thread itself stay deliverable.
    sigset_t blocked, before;
    sigfillset(&blocked);
    for (int sync : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS})
        sigdelset(&blocked, sync);
    pthread_sigmask(SIG_SETMASK, &blocked, &before);
    _thread = std::thread([this] { run(); });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void ScannerLink::wakeLink()
{
    // The link's thread waits either for the core's next event or, while
    // its queue is full, on the condition variable.
    _cv.notify_all();
    _scanner->wakeEventWait();
}

SANE_Status ScannerLink::call(Request request, const ScanSettings* settings)
{
    ensureThread();
    std::unique_lock<std::mutex> lock(_m);
    const auto deadline = Clock::now() + kRequestTimeout;
    if (!_cv.wait_until(lock, deadline, [&] { return _request == Request::None; }))
        return SANE_STATUS_IO_ERROR;
    _request = request;
    if (settings)
        _requestSettings = *settings;
    const unsigned seq = ++_requestSeq;
    wakeLink();
    if (!_cv.wait_until(lock, deadline, [&] { return _answerSeq == seq; })) {
        DBG(1, "the scanner did not answer in time");
        return SANE_STATUS_IO_ERROR;
    }
    return _answer;
}

bool ScannerLink::present()
{
    return call(Request::Present, nullptr) == SANE_STATUS_GOOD;
}

SANE_Status ScannerLink::open(const ScanSettings& settings)
{
    return call(Request::Open, &settings);
}

void ScannerLink::close()
{
    call(Request::Close, nullptr);
}

DeviceState ScannerLink::sensorState()
{
    std::unique_lock<std::mutex> lock(_m);
    if (!_open)
        return DeviceState::Standby;
    // Right after an open the first state reply may still be on its way.
    _cv.wait_until(lock, _settledAt, [&] { return _scanner->state() != DeviceState::Standby; });
    return _scanner->state();
}

SANE_Status ScannerLink::nextPage(const ScanSettings& settings, unsigned cancelsAtStart, Frame& frame)
{
    ensureThread();
    noteHost();
    std::unique_lock<std::mutex> lock(_m);
    _handedBytes = 0;
    Clock::time_point lastSeen = Clock::now();
    Clock::time_point progressSeen = _lastProgress;
    for (;;) {
        // A cancel before this call is acted on first: the rest of its sheet
        // goes, the sheets already fed stay for this scan.
        applyCancel();
        if (_abortDue)
            wakeLink();
        if (cancelRequests() != cancelsAtStart) {
            _wanted = false;
            return SANE_STATUS_CANCELLED;
        }
        // Pages kept from a stopped scan are of the settings it had; with
        // them gone the link may reopen the device.
        if (!_openSettings.sameForDevice(settings) && (!_queue.empty() || _scan == ScanPhase::Running)) {
            dropQueue("the settings changed");
            stopScan("the settings changed");
            wakeLink();
        }
        if (!_queue.empty()) {
            Item item = std::move(_queue.front());
            _queue.pop_front();
            _wanted = false;
            if (!item.frame.page)
                return item.status;
            const size_t bytes = item.frame.page->bytes();
            _queuedBytes -= bytes;
            _handedBytes = bytes;
            _handedScan = item.scan;
            _handedSheet = item.sheet;
            frame = std::move(item.frame);
            _cv.notify_all(); // room in the queue
            return SANE_STATUS_GOOD;
        }
        const auto now = Clock::now();
        if (!_wanted) {
            _wanted = true;
            _wantedSettings = settings;
            _wantedCancels = cancelsAtStart;
            _wantedSince = now;
            wakeLink();
        }
        if (_lastProgress != progressSeen) {
            progressSeen = _lastProgress;
            lastSeen = now;
        }
        if (now - lastSeen >= kGiveUp) {
            DBG(1, "no page from the scanner in time");
            _wanted = false;
            return SANE_STATUS_IO_ERROR;
        }
        // Not woken by a cancel from a signal handler: looks again in a while.
        _cv.wait_for(lock, kLook);
    }
}

void ScannerLink::noteHost()
{
    _hostSeen.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
}

void ScannerLink::releasePage()
{
    noteHost();
    std::lock_guard<std::mutex> lock(_m);
    _handedBytes = 0;
    _cv.notify_all();
}

void ScannerLink::noticeCancel()
{
    noteHost();
    std::lock_guard<std::mutex> lock(_m);
    applyCancel();
    if (_abortDue)
        wakeLink();
}

size_t ScannerLink::heldBytes()
{
    std::lock_guard<std::mutex> lock(_m);
    return _queuedBytes + _handedBytes;
}

size_t ScannerLink::heldBound()
{
    std::lock_guard<std::mutex> lock(_m);
    return _bound;
}

size_t ScannerLink::pageMemoryOut()
{
    return _scanner->pagePool().bytesOut();
}

// ------------------------------------------------------------ either side

void ScannerLink::applyCancel()
{
    const unsigned requests = cancelRequests();
    if (requests != _cancelsApplied) {
        _cancelsApplied = requests;
        // The sheet whose page the frontend read goes with the cancel.
        if (_handedScan != 0) {
            for (auto it = _queue.begin(); it != _queue.end();) {
                if (it->frame.page && it->scan == _handedScan && it->sheet == _handedSheet) {
                    DBG(3, "sheet %d: its %s page goes with the cancel", it->sheet, sideName(*it->frame.page));
                    _queuedBytes -= it->frame.page->bytes();
                    it = _queue.erase(it);
                } else {
                    ++it;
                }
            }
            _handedScan = 0;
        }
    }
    if (_scan == ScanPhase::Running && requests != _scanCancels)
        stopScan("scan cancelled");
}

void ScannerLink::stopScan(const char* why)
{
    if (_scan != ScanPhase::Running)
        return;
    DBG(3, "%s: the feeder stops; the sheets already in the scanner still come out", why);
    _scan = ScanPhase::Stopping;
    _abortDue = true;
}

void ScannerLink::pushStatus(SANE_Status status)
{
    // What went wrong after a page is told once, however many reports say so.
    if (_statusGiven)
        return;
    Item item;
    item.status = status;
    item.scan = _scanNumber;
    _queue.push_back(std::move(item));
    _statusGiven = true;
    _cv.notify_all();
}

void ScannerLink::dropQueue(const char* why)
{
    for (const Item& item : _queue)
        if (item.frame.page)
            report(item, why);
    _queue.clear();
    _queuedBytes = 0;
}

void ScannerLink::report(const Item& item, const char* why) const
{
    DBG(1, "sheet %d, %s page, not delivered: %s", item.sheet, sideName(*item.frame.page), why);
}

void ScannerLink::reportSheet(const Event& e, const char* why) const
{
    for (const savrin::core::Page* page : {e.front.get(), e.back.get()})
        if (page)
            DBG(1, "sheet %d, %s page, not delivered: %s", e.sheet, sideName(*page), why);
}

// ------------------------------------------------------------ link thread

ScannerLink::Clock::duration ScannerLink::waitTime() const
{
    Clock::duration wait = kIdleWait;
    if (_request != Request::None || _abortDue)
        return Clock::duration::zero();
    if (_scan != ScanPhase::None)
        wait = kLook;
    // Pages held for a frontend that may be gone: looked at now and then.
    if (_open && (!_queue.empty() || _handedBytes > 0))
        wait = std::min<Clock::duration>(wait, kHostLook);
    if (_wanted && _queue.empty() && _scan == ScanPhase::None && _retryAt != Clock::time_point::max())
        wait = std::min<Clock::duration>(wait, std::max<Clock::duration>(_retryAt - Clock::now(), kLook / 5));
    return wait;
}

void ScannerLink::run()
{
    pthread_setname_np(pthread_self(), "savrin-sane");
    std::unique_lock<std::mutex> lock(_m);
    for (;;) {
        if (_request != Request::None) {
            const Request request = _request;
            SANE_Status answer = SANE_STATUS_GOOD;
            switch (request) {
            case Request::Present: {
                lock.unlock();
                const bool found = _scanner->present();
                lock.lock();
                DBG(3, found ? "scanner found" : "no scanner attached");
                answer = found ? SANE_STATUS_GOOD : SANE_STATUS_INVAL;
                break;
            }
            case Request::Open:
                answer = _open ? SANE_STATUS_DEVICE_BUSY : doOpen(lock, _requestSettings);
                break;
            case Request::Close:
            case Request::Shutdown:
                doClose(lock, "the device was closed");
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
            continue;
        }
        applyCancel();
        if (_abortDue)
            sendAbort(lock);
        // A lost connection ends the core's polling; the device is closed
        // once its scan is over (the next scan opens it anew).
        if (_open && _deviceLost && _scan == ScanPhase::None) {
            doClose(lock, "the connection to the scanner was lost", false);
            DBG(1, "connection to the scanner lost; closed");
        }
        _retryAt = Clock::time_point::max();
        if (_wanted)
            tryStart(lock);
        checkProgress();
        checkHost(lock);
        if (_request != Request::None || _abortDue)
            continue;

        const auto wait = waitTime();
        if (!_open || roomInQueue()) {
            lock.unlock();
            Event e;
            const bool got = _scanner->nextEvent(e, duration_cast<milliseconds>(wait));
            lock.lock();
            if (got)
                handleEvent(e);
        } else {
            // The queue is full: the core's pages wait with the core, whose
            // worker then waits for page memory.
            _cv.wait_for(lock, wait);
        }
    }
}

SANE_Status ScannerLink::doOpen(std::unique_lock<std::mutex>& lock, const ScanSettings& s)
{
    const size_t bound = heldBytesBound(s);
    lock.unlock();
    // One raw sheet held in the core at a time; the pages of this open
    // within the bound.
    _scanner->setRawQueueBytes(0);
    _scanner->setPageBytes(bound);
    std::string why;
    const bool ok = _scanner->open(s, &why);
    lock.lock();
    if (!ok) {
        DBG(1, "no scanner could be opened: %s", why.c_str());
        return SANE_STATUS_IO_ERROR;
    }
    DBG(3, "scanner opened at %d dpi, %s", s.dpi,
        s.imageType == 2   ? "colour"
        : s.imageType == 0 ? "black and white"
                           : "grey");
    _open = true;
    _deviceLost = false;
    noteHost();
    _openSettings = s;
    _bound = bound;
    _settledAt = Clock::now() + kSettle;
    return SANE_STATUS_GOOD;
}

void ScannerLink::doClose(std::unique_lock<std::mutex>& lock, const char* why, bool dropPages)
{
    stopScan(why);
    if (_abortDue)
        sendAbort(lock);
    if (dropPages) {
        dropQueue(why);
        _handedScan = 0;
    }
    if (_open && _scan != ScanPhase::None) {
        // The sheets already in the scanner come out before the scan ends:
        // each is named, and dropped at once so that the next can follow.
        // The wait goes on while they come, up to a ceiling.
        const auto ceiling = Clock::now() + kCloseDrainMost;
        auto until = std::min(ceiling, Clock::now() + kCloseDrain);
        while (_scan != ScanPhase::None && Clock::now() < until) {
            lock.unlock();
            Event e;
            const bool got = _scanner->nextEvent(
                e, duration_cast<milliseconds>(std::max<Clock::duration>(until - Clock::now(), {})));
            lock.lock();
            if (got)
                handleEvent(e);
            if (dropPages)
                dropQueue(why);
            const int64_t bytes = _scanner->bytesReceived();
            if (got || bytes != _bytesSeen) {
                _bytesSeen = bytes;
                until = std::min(ceiling, Clock::now() + kCloseDrain);
            }
        }
        if (_scan != ScanPhase::None) {
            DBG(1, "closed before the scanner had stopped: sheets still in it or being processed are not delivered");
            _scan = ScanPhase::None;
            ++_abandonedScans;
        }
    }
    if (dropPages)
        dropQueue(why);
    if (_open) {
        lock.unlock();
        _scanner->close();
        lock.lock();
        _open = false;
        DBG(3, "scanner closed");
    }
    _deviceLost = false;
    _cv.notify_all();
}

void ScannerLink::sendAbort(std::unique_lock<std::mutex>& lock)
{
    _abortDue = false;
    lock.unlock();
    _scanner->abortScan();
    lock.lock();
}

void ScannerLink::tryStart(std::unique_lock<std::mutex>& lock)
{
    if (!_queue.empty() || _scan != ScanPhase::None || cancelRequests() != _wantedCancels)
        return;
    const ScanSettings wanted = _wantedSettings;
    const unsigned cancels = _wantedCancels;
    if (!_open || !_openSettings.sameForDevice(wanted)) {
        // The settings take effect when the device is opened.
        if (_open)
            doClose(lock, "the settings changed");
        if (doOpen(lock, wanted) != SANE_STATUS_GOOD) {
            if (_wanted)
                _queue.push_back(Item{Frame(), SANE_STATUS_IO_ERROR, 0, 0});
            _cv.notify_all();
            return;
        }
    }
    if (!_wanted)
        return;
    const auto now = Clock::now();
    // Sheets of a scan closed before its end are still to come out; a core
    // silent for this long has none left.
    if (_abandonedScans > 0) {
        if (now - _lastProgress < kStall) {
            _retryAt = _lastProgress + kStall;
            return;
        }
        DBG(1, "a scan closed before its end never ended; going on");
        _abandonedScans = 0;
    }

    const DeviceState state = _scanner->state();
    if (state == DeviceState::PaperOn) {
        if (beforeStartCommand) {
            lock.unlock();
            beforeStartCommand();
            lock.lock();
        }
        lock.unlock();
        const bool started = _scanner->startScan(0);
        lock.lock();
        if (started) {
            DBG(3, "scan started");
            ++_scanNumber;
            _scan = ScanPhase::Running;
            _scanCancels = cancels;
            _statusGiven = false;
            _lastProgress = Clock::now();
            _bytesSeen = _scanner->bytesReceived();
            // A cancel that came while the command went out stops the scan
            // right away: the frontend that asked is gone.
            if (cancelRequests() != _scanCancels)
                stopScan("scan cancelled while it started");
            return;
        }
        if (now >= std::max(_settledAt, _wantedSince) + kSettle) {
            DBG(1, "the scanner did not take the start command");
            if (_wanted)
                _queue.push_back(Item{Frame(), SANE_STATUS_IO_ERROR, 0, 0});
            _cv.notify_all();
        } else {
            _retryAt = now + kLook;
        }
        return;
    }
    const auto ready = std::max(_settledAt, _wantedSince + kFreshState);
    if (now < ready) {
        _retryAt = ready;
        return;
    }
    // An error still shown once the scanner has settled stops the scan; one
    // left over from the last scan clears before that.
    const SANE_Status status = savrin::core::isError(state) ? statusFor(state) : SANE_STATUS_NO_DOCS;
    DBG(3, "no scan: %s", statusText(status));
    _queue.push_back(Item{Frame(), status, 0, 0});
    // Paper put in now is seen by the next start.
    _settledAt = now + kSettle;
    _cv.notify_all();
}

void ScannerLink::checkProgress()
{
    if (_scan == ScanPhase::None)
        return;
    const auto now = Clock::now();
    const int64_t bytes = _scanner->bytesReceived();
    if (bytes != _bytesSeen) {
        _bytesSeen = bytes;
        _lastProgress = now;
    }
    // Only a frontend waiting with nothing to read makes silence a stall:
    // a slow reader holds the scanner back by itself.
    if (!_wanted || !_queue.empty() || now - _lastProgress < kStall)
        return;
    DBG(1, "the scan stalled");
    if (_scan == ScanPhase::Running) {
        stopScan("the scan stalled");
        _lastProgress = now;
    } else {
        // Told to stop and never over: given up.
        _scan = ScanPhase::None;
        ++_abandonedScans;
    }
    pushStatus(SANE_STATUS_IO_ERROR);
}

void ScannerLink::checkHost(std::unique_lock<std::mutex>& lock)
{
    if (!_open || _wanted)
        return;
    const bool holding = _scan != ScanPhase::None || !_queue.empty() || _handedBytes > 0;
    if (!holding)
        return;
    const auto silent = Clock::now() - Clock::time_point(Clock::duration(_hostSeen.load(std::memory_order_relaxed)));
    if (_scan == ScanPhase::Running && silent >= silentStop) {
        DBG(1, "the frontend has called nothing for %lld s", (long long)duration_cast<seconds>(silent).count());
        stopScan("the frontend is silent");
    }
    if (silent >= silentClose) {
        DBG(1, "the frontend is taken for gone: the scanner is closed for other programs");
        doClose(lock, "the frontend is gone");
    }
}

void ScannerLink::handleEvent(Event& e)
{
    _lastProgress = Clock::now();
    switch (e.kind) {
    case Event::Kind::State:
        DBG(5, "scanner reports: %s", savrin::core::stateText(e.state));
        if (e.state == DeviceState::DoubleFeed)
            DBG(1, "double feed detected: two sheets were drawn in at once; the scan stops");
        else if (savrin::core::isError(e.state))
            DBG(1, "scanner error: %s", savrin::core::stateText(e.state));
        _cv.notify_all();
        break;
    case Event::Kind::Sheet:
        onSheet(e);
        break;
    case Event::Kind::SheetLost:
        if (_abandonedScans > 0 || _scan == ScanPhase::None) {
            DBG(1, "sheet %d of a closed scan lost: %s", e.sheet, e.detail.c_str());
            break;
        }
        DBG(1, "sheet %d lost: %s", e.sheet, e.detail.c_str());
        pushStatus(statusFor(e.loss));
        // The sheets behind it stay in the tray.
        stopScan("a sheet was lost");
        break;
    case Event::Kind::ScanEnd:
        onScanEnd(e);
        break;
    case Event::Kind::DeviceLost:
        DBG(1, "connection to the scanner lost: %s", e.detail.c_str());
        _deviceLost = true;
        break;
    }
}

void ScannerLink::onSheet(Event& e)
{
    if (_abandonedScans > 0 || _scan == ScanPhase::None) {
        reportSheet(e, "its scan was closed");
        return;
    }
    // Every side the scan asked for must be there and show as a frame; a
    // sheet that does not is lost, and the frontend is told.
    const int side = _openSettings.scanSide;
    Item pages[2];
    int count = 0;
    const char* fault = nullptr;
    for (int i = 0; i < 2 && !fault; ++i) {
        savrin::core::PagePtr& page = i == 0 ? e.front : e.back;
        const bool asked = i == 0 ? side != 2 : side != 1;
        if (!asked)
            continue;
        if (!page) {
            fault = i == 0 ? "its front page is missing" : "its back page is missing";
            break;
        }
        Item& item = pages[count];
        if (!frameParameters(*page, item.frame.params)) {
            fault = "a page of it is not a valid image";
            break;
        }
        item.frame.page = std::move(page);
        item.scan = _scanNumber;
        item.sheet = e.sheet;
        ++count;
    }
    if (fault) {
        DBG(1, "sheet %d lost: %s", e.sheet, fault);
        pushStatus(SANE_STATUS_IO_ERROR);
        stopScan("a sheet was lost");
        return;
    }
    DBG(3, "sheet %d scanned: %d page(s)", e.sheet, count);
    for (int i = 0; i < count; ++i) {
        _queuedBytes += pages[i].frame.page->bytes();
        _queue.push_back(std::move(pages[i]));
    }
    _statusGiven = false;
    _cv.notify_all();
}

void ScannerLink::onScanEnd(const Event& e)
{
    if (_abandonedScans > 0) {
        --_abandonedScans;
        return;
    }
    if (_scan == ScanPhase::None)
        return;
    SANE_Status status = SANE_STATUS_GOOD;
    switch (e.end) {
    case ScanEndReason::Finished:
    case ScanEndReason::Aborted:
    case ScanEndReason::Closed:
        break;
    case ScanEndReason::Error:
        status = statusFor(e.state);
        break;
    case ScanEndReason::NotStarted:
        // A scan stopped before it began is no fault.
        if (_scan == ScanPhase::Running) {
            DBG(1, "the scanner did not start scanning");
            status = SANE_STATUS_IO_ERROR;
        }
        break;
    case ScanEndReason::DeviceLost:
    case ScanEndReason::Stalled:
        status = SANE_STATUS_IO_ERROR;
        break;
    }
    DBG(3, "scan over: %s", savrin::core::scanEndName(e.end));
    if (status != SANE_STATUS_GOOD)
        pushStatus(status);
    _scan = ScanPhase::None;
    _settledAt = Clock::now() + kSettle;
    _cv.notify_all();
}

} // namespace savrinsane
