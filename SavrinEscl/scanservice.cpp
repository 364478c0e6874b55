#include "scanservice.h"

#include <pthread.h>

#include <algorithm>

#include "deviceconfig.h"
#include "serverlog.h"

namespace savrinescl {

using savrin::core::DeviceState;
using savrin::core::Event;
using savrin::core::ScanEndReason;
using namespace std::chrono;

namespace {

// After an open the scanner needs a few polling cycles (50 ms each) before
// its reported state says whether paper is ready.
constexpr milliseconds kSettle{600};
// How often a missing scanner is looked for.
constexpr milliseconds kRetryOpen{2000};
// The thread looks at jobs and clients this often while anything is going on.
constexpr milliseconds kLook{50};
constexpr milliseconds kIdleLook{500};
// The longest a new job waits for the end of a cancelled one.
constexpr milliseconds kStoppingWait{15000};
// Ended jobs shown in the status.
constexpr size_t kJobsShown = 8;

// The page memory the server holds at most: two sheets at the job's
// settings (A4, a little more for a straightened page), never more than two
// 600 dpi colour pages. While it is reached the core's worker waits and the
// scanner keeps the sheets behind.
size_t pageBytesBound(const savrin::core::ScanSettings& s)
{
    const double w = 8.5 * s.dpi;
    const double h = 11.8 * s.dpi;
    const double perPixel = s.imageType == 2 ? 3.0 : s.imageType == 1 ? 1.0 : 0.125;
    const size_t page = size_t(w * h * perPixel);
    const size_t colour600 = size_t(8.5 * 600 * 11.8 * 600 * 3);
    const size_t sides = s.scanSide == 0 ? 2 : 1;
    return std::min(2 * sides * page, 2 * colour600) + page / 2;
}

bool sameForDevice(const savrin::core::ScanSettings& a, const savrin::core::ScanSettings& b)
{
    return a.dpi == b.dpi && a.imageType == b.imageType && a.scanSide == b.scanSide && a.threshold == b.threshold &&
           a.light == b.light && a.doubleCheck == b.doubleCheck;
}

const char* adfStateFor(DeviceState s)
{
    switch (s) {
    case DeviceState::PaperOn:
        return "ScannerAdfLoaded";
    case DeviceState::Standby:
    case DeviceState::TrayClosed:
        return "ScannerAdfEmpty";
    case DeviceState::Scanning:
        return "ScannerAdfProcessing";
    case DeviceState::Jam:
    case DeviceState::PaperFeed:
    case DeviceState::Lift:
        return "ScannerAdfJam";
    case DeviceState::DoubleFeed:
        return "ScannerAdfMultipickDetected";
    case DeviceState::CoverOpen:
        return "ScannerAdfDoorOpen";
    case DeviceState::Fpga:
    case DeviceState::Disconnected:
        break;
    }
    return "";
}

const char* sideName(const savrin::core::Page& p)
{
    return p.side() == savrin::core::Side::Front ? "front" : "back";
}

} // namespace

ScanService::ScanService(const Config& config, PageEncoder& encoder)
    : _config(config)
    , _encoder(encoder)
    , _scanner(std::make_unique<savrin::core::Scanner>())
{
    _identity.makeAndModel = config.makeAndModel;
    _identity.vid = _scanner->deviceConfig().USB_VID;
    _identity.pid = _scanner->deviceConfig().USB_PID;
    _openSettings.dpi = 300;
    _openSettings.imageType = 1;
    _openSettings.scanSide = 0;
}

ScanService::~ScanService()
{
    stop();
}

void ScanService::start()
{
    Lock lock(_m);
    if (_running)
        return;
    _running = true;
    _stopping = false;
    _thread = std::thread([this] { run(); });
}

void ScanService::stop()
{
    {
        Lock lock(_m);
        if (!_running)
            return;
        _stopping = true;
        _cv.notify_all(); // clients waiting for a page are answered
    }
    _scanner->wakeEventWait();
    _thread.join();
    Lock lock(_m);
    _running = false;
    for (auto& job : _jobs)
        dropPages(*job, "the server stopped");
    _cv.notify_all();
}

DeviceIdentity ScanService::identity()
{
    Lock lock(_m);
    return _identity;
}

bool ScanService::scannerOpen()
{
    Lock lock(_m);
    return _open;
}

// ------------------------------------------------------------ handlers' side

ScanJob* ScanService::find(const std::string& uuid)
{
    for (auto& job : _jobs)
        if (job->uuid == uuid)
            return job.get();
    return nullptr;
}

ScanJob* ScanService::current()
{
    for (auto& job : _jobs)
        if (job->active())
            return job.get();
    return nullptr;
}

ScanService::PostResult ScanService::createJob(const ScanRequest& request, std::string& uuid, std::string& why)
{
    Lock lock(_m);
    const DeviceState live = _scanner->state();
    if (!_open || _deviceLost || live == DeviceState::Disconnected || live == DeviceState::Fpga) {
        why = "no scanner is ready";
        return PostResult::NoScanner;
    }
    // A job that was cancelled, or whose client went away, still lets the
    // sheets in the scanner come out: a new job waits for that (clients
    // start the next scan right after a cancel), not for a job that runs.
    const auto until = Clock::now() + kStoppingWait;
    while (ScanJob* job = current()) {
        const bool ending = job->phase == ScanJob::Phase::Stopping && (job->cancelledByClient || job->clientGone);
        if (!ending || _stopping || _cv.wait_until(lock, until) == std::cv_status::timeout) {
            why = "the scanner is busy with another job";
            return PostResult::Busy;
        }
    }
    const DeviceState state = _scanner->state();
    if (state == DeviceState::Scanning) {
        why = "the scanner is busy";
        return PostResult::Busy;
    }
    if (savrin::core::isError(state)) {
        why = std::string("the scanner reports ") + savrin::core::stateText(state);
        return PostResult::FeederError;
    }
    // Pages of a job that was cancelled or whose client went away: taken
    // over by a job that asks for the same, else named and dropped.
    std::deque<HeldPage> carried;
    for (auto& old : _jobs) {
        if (old->pages.empty())
            continue;
        if (old->keeping && sameForDevice(old->request.settings, request.settings) && !request.concatenate &&
            old->request.format == request.format && carried.empty()) {
            serverlog::writef("job %d: takes the %zu page(s) job %d left, before the feeder's",
                              _jobNumber + 1, old->pages.size(), old->number);
            carried = std::move(old->pages);
            old->pages.clear();
        } else {
            dropPages(*old, "a new job started");
        }
    }
    if (state != DeviceState::PaperOn && carried.empty()) {
        why = "the document feeder is empty";
        return PostResult::NoPaper;
    }
    auto job = std::make_unique<ScanJob>();
    job->number = ++_jobNumber;
    job->uuid = randomUuid();
    job->request = request;
    job->created = job->lastAsked = Clock::now();
    job->pages = std::move(carried);
    if (request.concatenate) {
        std::string error;
        job->pdf = _encoder.startPdf(error);
        if (!job->pdf) {
            why = "cannot start the document: " + error;
            return PostResult::NoScanner;
        }
    }
    uuid = job->uuid;
    serverlog::writef("job %d: %d dpi, %s, %s, %s%s", job->number, request.settings.dpi, request.colorMode.c_str(),
                      request.settings.scanSide == 0 ? "both sides" : "front side", mimeType(request.format),
                      request.concatenate ? ", one document" : "");
    _jobs.push_back(std::move(job));
    _latchedError = DeviceState::Standby;
    trimJobs();
    lock.unlock();
    _scanner->wakeEventWait();
    return PostResult::Created;
}

ScanService::Document ScanService::nextDocument(const std::string& uuid, milliseconds wait)
{
    Document doc;
    Lock lock(_m);
    ScanJob* job = find(uuid);
    if (!job || job->cancelledByClient) {
        doc.why = "no such job";
        return doc;
    }
    const std::string jobId = job->uuid;
    ++job->asking;
    job->lastAsked = Clock::now();
    if (job->clientGone && job->keeping) {
        serverlog::writef("job %d: its client is back", job->number);
        job->clientGone = false;
    }
    const auto deadline = Clock::now() + wait;
    for (;;) {
        // A cancel or the end of the server may have dropped the job.
        job = find(jobId);
        if (!job || job->cancelledByClient) {
            if (job) {
                --job->asking;
                job->lastAsked = Clock::now();
            }
            doc.why = "no such job";
            return doc;
        }
        if (_stopping) {
            --job->asking;
            doc.status = 503;
            doc.why = "the server stops";
            return doc;
        }
        if (job->pdf && !job->pdfTaken && !job->active() && job->pdf->pages() > 0) {
            job->pdfTaken = true;
            std::unique_ptr<PageEncoder::Pdf> pdf = std::move(job->pdf);
            const int pages = pdf->pages();
            lock.unlock();
            const bool ok = pdf->finish(doc.bytes, doc.why);
            pdf.reset();
            lock.lock();
            if ((job = find(jobId))) {
                job->imagesTransferred += pages;
                --job->asking;
                job->lastAsked = Clock::now();
            }
            doc.status = ok ? 200 : 500;
            doc.contentType = mimeType(DocFormat::Pdf);
            return doc;
        }
        if (!job->pages.empty()) {
            HeldPage held = std::move(job->pages.front());
            job->pages.pop_front();
            job->lastSheetTaken = held.sheet;
            const DocFormat format = job->request.format;
            const int number = job->number;
            lock.unlock();
            const bool ok = held.page ? _encoder.encode(*held.page, format, doc.bytes, doc.why)
                                      : _encoder.encode(held.copy, format, doc.bytes, doc.why);
            if (!ok)
                serverlog::writef("job %d: sheet %d, %s page, could not be encoded: %s", number, held.sheet,
                                  held.sideName(), doc.why.c_str());
            held = HeldPage(); // its memory back to the core: the next sheet may come
            lock.lock();
            if ((job = find(jobId))) {
                ++job->imagesTransferred;
                --job->asking;
                job->lastAsked = Clock::now();
            }
            doc.status = ok ? 200 : 500;
            doc.contentType = mimeType(format);
            return doc;
        }
        if (!job->active()) {
            --job->asking;
            job->lastAsked = Clock::now();
            if (job->state == JobState::Aborted && !job->errorTold) {
                job->errorTold = true;
                doc.status = job->errorStatus;
                doc.why = job->errorText;
            } else {
                doc.why = "the job has no more pages";
            }
            return doc;
        }
        if (Clock::now() >= deadline) {
            --job->asking;
            job->lastAsked = Clock::now();
            doc.status = 503;
            doc.why = "the next page is not scanned yet";
            return doc;
        }
        _cv.wait_until(lock, deadline);
    }
}

bool ScanService::cancelJob(const std::string& uuid)
{
    Lock lock(_m);
    ScanJob* job = find(uuid);
    if (!job)
        return false;
    if (job->cancelledByClient)
        return true;
    job->cancelledByClient = true;
    serverlog::writef("job %d: cancelled by its client", job->number);
    // The sheet the client has begun to take goes with the cancel; the
    // sheets behind it are kept for the next job.
    if (job->lastSheetTaken > 0)
        dropPages(*job, "the job was cancelled", job->lastSheetTaken);
    if (job->state == JobState::Processing)
        endJob(*job, JobState::Canceled, "JobCanceledByUser");
    stopFeeding(*job, "the job was cancelled");
    keepPages(*job, Clock::now());
    _cv.notify_all();
    lock.unlock();
    _scanner->wakeEventWait();
    return true;
}

ScanService::Status ScanService::status()
{
    Lock lock(_m);
    Status st;
    const DeviceState live = _scanner->state();
    if (!_open || live == DeviceState::Fpga || live == DeviceState::Disconnected)
        st.state = "Stopped";
    else if (current())
        st.state = "Processing";
    else
        st.state = "Idle";
    if (_open) {
        // A feeder error that ended the last job stays shown until the next
        // job: the scanner itself clears it after a moment.
        const DeviceState shown = savrin::core::isError(_latchedError) && !current() ? _latchedError : live;
        st.adfState = adfStateFor(shown);
        if (current() && st.adfState != "ScannerAdfJam" && st.adfState != "ScannerAdfDoorOpen" &&
            st.adfState != "ScannerAdfMultipickDetected")
            st.adfState = "ScannerAdfProcessing";
    }
    const auto now = Clock::now();
    for (auto it = _jobs.rbegin(); it != _jobs.rend(); ++it) {
        const ScanJob& j = **it;
        JobView v;
        v.uuid = j.uuid;
        v.ageSeconds = long(duration_cast<seconds>(now - j.created).count());
        v.imagesCompleted = j.imagesCompleted;
        v.imagesToTransfer = j.toTransfer();
        v.state = jobStateName(j.state);
        v.reason = j.reason;
        st.jobs.push_back(v);
    }
    return st;
}

// ------------------------------------------------------------ either side

void ScanService::stopFeeding(ScanJob& job, const char* why)
{
    if (job.phase == ScanJob::Phase::Waiting) {
        job.phase = ScanJob::Phase::Over;
        return;
    }
    if (job.phase != ScanJob::Phase::Scanning)
        return;
    serverlog::writef("job %d: %s: the feeder stops", job.number, why);
    job.phase = ScanJob::Phase::Stopping;
    _abortDue = true;
}

void ScanService::endJob(ScanJob& job, JobState state, const std::string& reason)
{
    job.state = state;
    job.reason = reason;
}

void ScanService::failJob(ScanJob& job, const std::string& text, int status)
{
    if (job.state != JobState::Processing)
        return;
    serverlog::writef("job %d: %s", job.number, text.c_str());
    endJob(job, JobState::Aborted, "AbortedBySystem");
    job.errorText = text;
    job.errorStatus = status;
}

void ScanService::dropPages(ScanJob& job, const char* why, int onlySheet)
{
    for (auto it = job.pages.begin(); it != job.pages.end();) {
        if (onlySheet && it->sheet != onlySheet) {
            ++it;
            continue;
        }
        serverlog::writef("job %d: sheet %d, %s page, not collected: %s", job.number, it->sheet, it->sideName(),
                          why);
        it = job.pages.erase(it);
    }
    if (!onlySheet && job.pdf && !job.pdfTaken && job.pdf->pages() > 0) {
        serverlog::writef("job %d: its document of %d page(s) not collected: %s", job.number, job.pdf->pages(), why);
        job.pdf.reset();
    }
}

void ScanService::keepPages(ScanJob& job, Clock::time_point now)
{
    if (job.keeping)
        return;
    job.keeping = true;
    job.keepUntil = now + _config.grace;
    // Nobody takes pages now: the core's memory must not hold back the
    // sheets still to come out of the scanner.
    for (HeldPage& p : job.pages)
        p.keepCopy();
}

void ScanService::trimJobs()
{
    while (_jobs.size() > kJobsShown) {
        auto it = std::find_if(_jobs.begin(), _jobs.end(), [](const std::unique_ptr<ScanJob>& j) {
            return !j->active() && j->pages.empty() && !j->pdf && j->asking == 0;
        });
        if (it == _jobs.end())
            return;
        _jobs.erase(it);
    }
}

// ------------------------------------------------------------ scanner thread

void ScanService::run()
{
    pthread_setname_np(pthread_self(), "savrin-escl");
    Lock lock(_m);
    while (!_stopping) {
        const milliseconds wait = step(lock);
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

milliseconds ScanService::step(Lock& lock)
{
    const auto now = Clock::now();
    keepOpen(lock, now);
    if (ScanJob* job = current()) {
        if (job->phase == ScanJob::Phase::Waiting)
            startWaitingJob(lock, *job, Clock::now());
    }
    if (_abortDue) {
        _abortDue = false;
        lock.unlock();
        _scanner->abortScan();
        lock.lock();
    }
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
    _retryOpenAt = now + kRetryOpen;
    const savrin::core::ScanSettings s = _openSettings;
    lock.unlock();
    bool ok = false;
    std::string why = "no scanner is attached";
    if (_scanner->present()) {
        _scanner->setRawQueueBytes(0);
        _scanner->setPageBytes(pageBytesBound(s));
        ok = _scanner->open(s, &why);
    }
    lock.lock();
    if (!ok) {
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

void ScanService::closeScanner(Lock& lock, const char* why)
{
    if (!_open)
        return;
    lock.unlock();
    _scanner->close();
    lock.lock();
    _open = false;
    serverlog::writef("scanner closed: %s", why);
    _retryOpenAt = Clock::now();
}

bool ScanService::reopenFor(Lock& lock, const savrin::core::ScanSettings& s)
{
    if (_open && sameForDevice(_openSettings, s))
        return true;
    // The scanner takes its settings when it is opened.
    closeScanner(lock, "the next job has other settings");
    _openSettings = s;
    _retryOpenAt = Clock::time_point();
    keepOpen(lock, Clock::now());
    return _open;
}

void ScanService::startWaitingJob(Lock& lock, ScanJob& job, Clock::time_point now)
{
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
    if (now < _settledAt + kSettle)
        return; // the state may still change: looked at again shortly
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
        if (!job->clientGone && !job->cancelledByClient && job->asking == 0 && (job->active() || holds) &&
            now - job->lastAsked >= _config.idleTimeout) {
            job->clientGone = true;
            serverlog::writef("job %d: its client asked for nothing for %.1f s", job->number,
                              duration_cast<milliseconds>(now - job->lastAsked).count() / 1000.0);
            if (job->state == JobState::Processing && job->active())
                endJob(*job, JobState::Canceled, "JobTimedOut");
            stopFeeding(*job, "its client has gone");
            keepPages(*job, now);
        }
        if (job->keeping && job->asking == 0 && now >= job->keepUntil && !job->active()) {
            job->keeping = false;
            dropPages(*job, job->cancelledByClient ? "the job was cancelled" : "its client did not come back");
            _cv.notify_all();
        }
    }
    trimJobs();
}

void ScanService::handle(Event& e)
{
    switch (e.kind) {
    case Event::Kind::State:
        if (savrin::core::isError(e.state)) {
            serverlog::writef("scanner reports: %s", savrin::core::stateText(e.state));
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
        ++job->imagesCompleted;
        if (job->pdf) {
            if (!job->pdf->add(**p))
                failJob(*job, "sheet " + std::to_string(e.sheet) + " could not be added to the document", 500);
            p->reset();
            continue;
        }
        HeldPage held;
        held.sheet = e.sheet;
        held.front = (*p)->side() == savrin::core::Side::Front;
        held.page = std::move(*p);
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
    case ScanEndReason::Finished:
    case ScanEndReason::Aborted:
    case ScanEndReason::Closed:
        break;
    case ScanEndReason::Error:
        _latchedError = e.state;
        failJob(*job, std::string("the scan stopped: ") + savrin::core::stateText(e.state), 409);
        break;
    case ScanEndReason::NotStarted:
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
    _settledAt = Clock::now();
}

} // namespace savrinescl
