// The scanner's thread of the scan service: it opens the scanner and keeps
// it open, starts the jobs' scans, stops them, watches the clients, and
// drains the core's events into the jobs.
#include "scanservice.h"

#include <pthread.h>

#include <algorithm>

#include "scannerrules.h"
#include "serverlog.h"

namespace savrinescl {

using savrin::core::DeviceState;
using savrin::core::Event;
using savrin::core::ScanEndReason;
using namespace std::chrono;

namespace {

// How often a missing scanner is looked for.
constexpr milliseconds kRetryOpen{2000};
// The thread looks at jobs and clients this often while anything is going on.
constexpr milliseconds kLook{50};
// The longest wait for an event when the scanner is open, no job is current and no pages are being
// kept.
constexpr milliseconds kIdleLook{500};

const char* sideName(const savrin::core::Page& p)
{
    return p.side() == savrin::core::Side::Front ? "front" : "back";
}

} // namespace

// The thread's loop: one round of step, then a wait for one event. The lock is held except around
// scanner calls that may take time, so other threads can change the jobs in those gaps. At the end
// the order matters: stop the job, send a due abort, close the device, then release it.
void ScanService::run()
{
    pthread_setname_np(pthread_self(), "savrin-escl");
    Lock lock(_m);
    while (!_stopping) {
        const milliseconds wait = step(lock);
        // step lets go of the lock at times, so the stop may have been asked for meanwhile;
        // without this test the thread would wait for one more event first.
        if (_stopping)
            break;
        lock.unlock();
        Event e;
        const bool got = _scanner->nextEvent(e, wait);
        lock.lock();
        if (got)
            handle(e);
    }
    if (ScanJob* job = current())
        stopFeeding(*job, "the server stops");
    // No further round of step will send an abort that is still due, so it goes out here, before
    // the device is closed.
    if (_abortDue) {
        _abortDue = false;
        lock.unlock();
        _scanner->abortScan();
        lock.lock();
    }
    closeScanner(lock, "the server stops");
    lock.unlock();
    _scanner->release();
    lock.lock();
}

// One round, entered and left with the lock held, though it may be released in between. It returns
// how long run may wait for the next event.
milliseconds ScanService::step(Lock& lock)
{
    const auto now = Clock::now();
    keepOpen(lock, now);
    if (ScanJob* job = current()) {
        if (job->phase == ScanJob::Phase::Waiting)
            startWaitingJob(lock, *job, Clock::now());
    }
    // Comes after startWaitingJob, which may have just set the flag. It is cleared before the lock
    // is released, so an abort asked for during the call is kept for the next round.
    if (_abortDue) {
        _abortDue = false;
        lock.unlock();
        _scanner->abortScan();
        lock.lock();
    }
    // The time is taken afresh, because the calls above may have lasted long enough to matter for
    // the idle limit.
    checkClients(Clock::now());
    return current() || !_open || std::any_of(_jobs.begin(), _jobs.end(), [](const auto& j) { return j->keeping; })
               ? kLook
               : kIdleLook;
}

void ScanService::keepOpen(Lock& lock, Clock::time_point now)
{
    // A lost connection ends the core's polling; the device is closed once
    // its scan is over and looked for again.
    if (_open && (_deviceLost || !_scanner->polling())) {
        const ScanJob* job = current();
        if (!job || job->phase == ScanJob::Phase::Waiting)
            closeScanner(lock, "the connection to the scanner was lost");
    }
    if (_open || now < _retryOpenAt)
        return;
    // Set before the attempt, so tries are counted from their start: one begun at 0 s allows the
    // next at 2 s.
    _retryOpenAt = now + kRetryOpen;
    // Copied because the lock is released during the open, when the member could change.
    const savrin::core::ScanSettings s = _openSettings;
    lock.unlock();
    bool ok = false;
    std::string why = "no scanner is attached";
    if (_scanner->present()) {
        // The memory limits are set before the open, so they hold from the first sheet on.
        _scanner->setRawQueueBytes(0);
        _scanner->setPageBytes(pageBytesBound(s));
        ok = _scanner->open(s, &why);
    }
    lock.lock();
    if (!ok) {
        // Logged once per absence: the flag is cleared only when an open succeeds.
        if (!_toldMissing)
            serverlog::writef("scanner not available (%s); looking for it every %lld s", why.c_str(),
                              static_cast<long long>(duration_cast<seconds>(kRetryOpen).count()));
        _toldMissing = true;
        return;
    }
    const savrin::core::DeviceIdentity id = _scanner->identity();
    _identity.serialNumber = id.serial;
    _identity.usbPath = id.usbPath;
    serverlog::writef("scanner opened (serial number %s, USB %s)", id.serial.empty() ? "none" : id.serial.c_str(),
                      id.usbPath.c_str());
    _toldMissing = false;
    _open = true;
    _deviceLost = false;
    _settledAt = Clock::now() + kSettle;
}

// Releases the lock while the device closes, so job pointers found before the call must be looked
// up again afterwards. It does nothing when the scanner is not open.
void ScanService::closeScanner(Lock& lock, const char* why)
{
    if (!_open)
        return;
    lock.unlock();
    _scanner->close();
    lock.lock();
    _open = false;
    serverlog::writef("scanner closed: %s", why);
    // The next keepOpen may try at once instead of waiting out the retry time.
    _retryOpenAt = Clock::now();
}

bool ScanService::reopenFor(Lock& lock, const savrin::core::ScanSettings& s)
{
    if (_open && sameForDevice(_openSettings, s))
        return true;
    // The scanner takes its settings when it is opened.
    closeScanner(lock, "the next job has other settings");
    _openSettings = s;
    // The clock's zero lies in the past, so keepOpen tries now even if a failed attempt was made
    // less than two seconds ago.
    _retryOpenAt = Clock::time_point();
    keepOpen(lock, Clock::now());
    return _open;
}

void ScanService::startWaitingJob(Lock& lock, ScanJob& job, Clock::time_point now)
{
    // Copied before reopenFor, which may release the lock: the job can be removed meanwhile, so it
    // is found again by uuid and the reference is not used after that.
    const std::string uuid = job.uuid;
    const savrin::core::ScanSettings settings = job.request.settings;
    if (!reopenFor(lock, settings)) {
        if (ScanJob* j = find(uuid)) {
            failJob(*j, "the scanner could not be opened", 503);
            j->phase = ScanJob::Phase::Over;
            _cv.notify_all();
        }
        return;
    }
    ScanJob* j = find(uuid);
    if (!j || j->phase != ScanJob::Phase::Waiting)
        return;
    const DeviceState state = _scanner->state();
    if (state == DeviceState::PaperOn) {
        lock.unlock();
        const bool started = _scanner->startScan(0);
        lock.lock();
        // The lock was open during the start command, so the job is looked up once more before its
        // phase is changed.
        if (!(j = find(uuid)) || j->phase != ScanJob::Phase::Waiting) {
            // Cancelled while the command went out: the scan stops at once.
            if (started)
                _abortDue = true;
            return;
        }
        if (started) {
            j->phase = ScanJob::Phase::Scanning;
            serverlog::writef("job %d: scanning", j->number);
            return;
        }
    }
    // An open at 0 ms sets _settledAt to 600, so an empty feeder or an error is believed only from
    // 1200 ms on. The time passed in was taken before any reopen, so a job that caused one is
    // never failed in the same round. A start that was refused with paper loaded ends up here too.
    if (now < _settledAt + kSettle)
        return; // the state may still change (a reopen for this job): looked at again shortly
    j->phase = ScanJob::Phase::Over;
    if (!j->pages.empty()) {
        // Only the pages taken over from the job before.
        endJob(*j, JobState::Completed, "JobCompletedSuccessfully");
    } else if (savrin::core::isError(state)) {
        _latchedError = state;
        failJob(*j, std::string("the scanner reports ") + savrin::core::stateText(state), 409);
    } else {
        failJob(*j, "the document feeder is empty", 409);
    }
    _cv.notify_all();
}

void ScanService::checkClients(Clock::time_point now)
{
    for (auto& job : _jobs) {
        // A client that asks for nothing for the idle time has gone: its
        // scan stops, the pages made are kept for it a while.
        const bool holds = !job->pages.empty() || (job->pdf && !job->pdfTaken);
        // Gone means that no request is open and none came for the idle time, while there is still
        // something to lose: a running job or pages not yet taken. The flag makes this happen once
        // per job.
        if (!job->clientGone && !job->cancelledByClient && job->asking == 0 && (job->active() || holds) &&
            now - job->lastAsked >= _config.idleTimeout) {
            job->clientGone = true;
            serverlog::writef("job %d: its client asked for nothing for %.1f s", job->number,
                              duration_cast<milliseconds>(now - job->lastAsked).count() / 1000.0);
            // A job whose scan is already over keeps the state it ended with; only its pages are
            // then kept for a while.
            if (job->state == JobState::Processing && job->active())
                endJob(*job, JobState::Canceled, "JobTimedOut");
            stopFeeding(*job, "its client has gone");
            keepPages(*job, now);
        }
        // Waits for the scan to be over as well, since a stopping scanner can still deliver sheets
        // that onSheet adds to this job.
        if (job->keeping && job->asking == 0 && now >= job->keepUntil && !job->active()) {
            job->keeping = false;
            dropPages(*job, job->cancelledByClient ? "the job was cancelled" : "its client did not come back");
            _cv.notify_all();
        }
    }
    trimJobs();
}

// Called with the lock held. Whatever the event was, the waiting threads are woken at the end to
// look at their jobs again.
void ScanService::handle(Event& e)
{
    switch (e.kind) {
    case Event::Kind::State:
        if (savrin::core::isError(e.state)) {
            serverlog::writef("scanner reports: %s", savrin::core::stateText(e.state));
            // An error state is only remembered here; the job's phase moves to Over when the scan
            // end arrives.
            if (ScanJob* job = current(); job && job->phase != ScanJob::Phase::Waiting)
                _latchedError = e.state;
        }
        break;
    case Event::Kind::Sheet:
        onSheet(e);
        break;
    case Event::Kind::SheetLost:
        serverlog::writef("sheet %d lost: %s", e.sheet, e.detail.c_str());
        if (ScanJob* job = current(); job && job->phase != ScanJob::Phase::Waiting) {
            failJob(*job, "sheet " + std::to_string(e.sheet) + " lost: " + e.detail, 409);
            stopFeeding(*job, "a sheet was lost");
        }
        break;
    case Event::Kind::ScanEnd:
        onScanEnd(e);
        break;
    case Event::Kind::DeviceLost:
        serverlog::writef("connection to the scanner lost: %s", e.detail.c_str());
        // Only noted: keepOpen closes the device in a later round, once no scan is under way.
        _deviceLost = true;
        break;
    }
    _cv.notify_all();
}

void ScanService::onSheet(Event& e)
{
    ScanJob* job = current();
    if (!job || job->phase == ScanJob::Phase::Waiting) {
        for (const savrin::core::PagePtr* p : {&e.front, &e.back})
            if (*p)
                serverlog::writef("sheet %d, %s page, not collected: no job asked for it", e.sheet, sideName(**p));
        return;
    }
    // Front before back, sheet by sheet: the order clients put pages in.
    for (savrin::core::PagePtr* p : {&e.front, &e.back}) {
        if (!*p)
            continue;
        // Counts sides, not sheets: a sheet with both pages adds two.
        ++job->imagesCompleted;
        if (job->pdf) {
            if (!job->pdf->add(**p))
                failJob(*job, "sheet " + std::to_string(e.sheet) + " could not be added to the document", 500);
            // Gives up the event's page as soon as the document has been handed it, because held
            // core memory keeps the scanner back.
            p->reset();
            continue;
        }
        HeldPage held;
        held.sheet = e.sheet;
        held.front = (*p)->side() == savrin::core::Side::Front;
        held.page = std::move(*p);
        // The client has gone, so nobody is emptying the queue; copying lets the remaining sheets
        // come out.
        if (job->keeping)
            held.keepCopy();
        job->pages.push_back(std::move(held));
    }
}

void ScanService::onScanEnd(const Event& e)
{
    ScanJob* job = current();
    if (!job || job->phase == ScanJob::Phase::Waiting)
        return;
    job->phase = ScanJob::Phase::Over;
    switch (e.end) {
    // These endings are no failure in themselves. A job still Processing is completed below, while
    // one that was given another state earlier keeps it.
    case ScanEndReason::Finished:
    case ScanEndReason::Aborted:
    case ScanEndReason::Closed:
        break;
    case ScanEndReason::Error:
        _latchedError = e.state;
        failJob(*job, std::string("the scan stopped: ") + savrin::core::stateText(e.state), 409);
        break;
    case ScanEndReason::NotStarted:
        // With pages already counted, the job is not failed and can complete with those.
        if (job->imagesCompleted == 0)
            failJob(*job, "the scanner did not start: the feeder is empty", 409);
        break;
    case ScanEndReason::DeviceLost:
        failJob(*job, "the connection to the scanner was lost", 503);
        break;
    case ScanEndReason::Stalled:
        failJob(*job, "the scanner stopped sending a sheet", 503);
        break;
    }
    if (job->state == JobState::Processing)
        endJob(*job, JobState::Completed, "JobCompletedSuccessfully");
    serverlog::writef("job %d: scan over (%s), %d page(s)", job->number, savrin::core::scanEndName(e.end),
                      job->imagesCompleted);
    // The feeder's state needs time again after a scan, so the next job does not take an early
    // reading for an empty feeder.
    _settledAt = Clock::now() + kSettle;
}

} // namespace savrinescl
