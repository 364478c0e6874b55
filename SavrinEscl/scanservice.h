#pragma once

// The scanner behind the server: one core, opened while the server runs (so
// that its sensors are live) and reopened when it comes back after a loss;
// one thread that makes every call on it and drains its events into the
// jobs. The HTTP handlers only look at and change the jobs under the lock;
// a client waiting for its next page waits on a condition, with a bound.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "deviceidentity.h"
#include "scanjob.h"
#include "scannercore.h"

namespace savrinescl {

class ScanService
{
public:
    struct Config {
        std::chrono::milliseconds idleTimeout{30000};
        std::chrono::milliseconds grace{120000};
        std::string makeAndModel = "Savrin S600 Duplex";
    };

    ScanService(const Config& config, PageEncoder& encoder);
    ~ScanService(); // stops the thread and closes the scanner
    ScanService(const ScanService&) = delete;
    ScanService& operator=(const ScanService&) = delete;

    // Starts the scanner's thread (a service never started reports no scanner).
    void start();
    void stop();

    enum class PostResult { Created, Busy, NoPaper, FeederError, NoScanner };
    PostResult createJob(const ScanRequest& request, std::string& uuid, std::string& why);

    struct Document {
        int status = 404; // 200 with a document, 404 no more, 409 a feeder error, 503 not now
        std::string contentType;
        std::string bytes;
        std::string why;
    };
    // The job's next document, waiting up to `wait` for a page still to come;
    // a client that closes its connection meanwhile (`clientClosed`, looked
    // at while waiting) stops waiting at once and counts as not asking.
    Document nextDocument(const std::string& uuid, std::chrono::milliseconds wait,
                          const std::function<bool()>& clientClosed = {});
    // Stops the job's scan; false when there is no such job.
    bool cancelJob(const std::string& uuid);

    struct JobView {
        std::string uuid;
        long ageSeconds = 0;
        int imagesCompleted = 0;
        int imagesToTransfer = 0;
        std::string state;
        std::string reason;
    };
    struct Status {
        std::string state;    // pwg:State
        std::string adfState; // scan:AdfState, empty when unknown
        std::vector<JobView> jobs;
    };
    Status status();
    // Who the scanner is: its serial number and bus path once it has been
    // opened (the uuid clients keep is made from them).
    DeviceIdentity identity();
    bool scannerOpen();

private:
    using Lock = std::unique_lock<std::mutex>;

    void run();
    std::chrono::milliseconds step(Lock& lock);
    void keepOpen(Lock& lock, Clock::time_point now);
    void closeScanner(Lock& lock, const char* why);
    bool reopenFor(Lock& lock, const savrin::core::ScanSettings& s);
    void startWaitingJob(Lock& lock, ScanJob& job, Clock::time_point now);
    void checkClients(Clock::time_point now);
    void handle(savrin::core::Event& e);
    void onSheet(savrin::core::Event& e);
    void onScanEnd(const savrin::core::Event& e);

    // Under the lock.
    ScanJob* find(const std::string& uuid);
    ScanJob* current();
    void stopFeeding(ScanJob& job, const char* why);
    void endJob(ScanJob& job, JobState state, const std::string& reason);
    void failJob(ScanJob& job, const std::string& text, int status);
    void dropPages(ScanJob& job, const char* why, int onlySheet = 0);
    void keepPages(ScanJob& job, Clock::time_point now);
    void trimJobs();

    Config _config;
    PageEncoder& _encoder;
    const std::unique_ptr<savrin::core::Scanner> _scanner;

    std::mutex _m;
    std::condition_variable _cv;
    std::thread _thread;
    bool _running = false;
    bool _stopping = false;

    // Under _m.
    DeviceIdentity _identity;
    bool _open = false;
    bool _deviceLost = false;
    bool _abortDue = false;
    bool _toldMissing = false;
    savrin::core::ScanSettings _openSettings;
    Clock::time_point _settledAt;
    Clock::time_point _retryOpenAt;
    savrin::core::DeviceState _latchedError = savrin::core::DeviceState::Standby; // a job's end, until the next job
    std::deque<std::unique_ptr<ScanJob>> _jobs;
    int _jobNumber = 0;
};

} // namespace savrinescl
