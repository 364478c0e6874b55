// The scan service as the HTTP handlers see it: jobs made, their pages
// handed out, cancelled, and the status; under the lock, never waiting long.
#include "scanservice.h"

#include <algorithm>

#include "deviceconfig.h"
#include "scannerrules.h"
#include "serverlog.h"

namespace savrinescl {

using savrin::core::DeviceState;
using namespace std::chrono;

namespace {

// The longest a new job waits for the end of a cancelled one.
constexpr milliseconds kStoppingWait{15000};
// How often a client waiting for its page is looked at: has it gone?
constexpr milliseconds kLookAtClient{200};
// Ended jobs shown in the status.
constexpr size_t kJobsShown = 8;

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
    // Right after an open or a scan's end the state may still change: the
    // answer waits for it to settle (well under a second).
    const auto until = Clock::now() + kStoppingWait;
    for (;;) {
        if (_stopping) {
            why = "the server stops";
            return PostResult::NoScanner;
        }
        ScanJob* job = current();
        const bool ending =
            job && job->phase == ScanJob::Phase::Stopping && (job->cancelledByClient || job->clientGone);
        const auto now = Clock::now();
        if ((job && !ending) || now >= until) {
            why = "the scanner is busy with another job";
            return PostResult::Busy;
        }
        if (!job && now >= _settledAt)
            break;
        _cv.wait_until(lock, job ? until : std::min(until, _settledAt));
    }
    if (!_open) {
        why = "no scanner is ready";
        return PostResult::NoScanner;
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

ScanService::Document ScanService::nextDocument(const std::string& uuid, milliseconds wait,
                                               const std::function<bool()>& clientClosed)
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
        const bool closed = clientClosed && clientClosed();
        if (closed || Clock::now() >= deadline) {
            --job->asking;
            job->lastAsked = Clock::now();
            doc.status = 503;
            doc.why = closed ? "the client has gone" : "the next page is not scanned yet";
            return doc;
        }
        _cv.wait_until(lock, std::min(deadline, Clock::now() + kLookAtClient));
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

} // namespace savrinescl
