#pragma once

// The backend's connection to the scanner: one thread of its own that owns
// the scanner core, makes every call on it and drains its events in order,
// and the queue of finished pages those events fill, bounded in bytes. The
// host's threads only post requests and take pages, always with a deadline;
// a cancel only counts a request, so that a signal handler may make it.

#include <sane/sane.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "events.h"
#include "saneframe.h"
#include "scannercore.h"

namespace savrinsane {

// The settings of one scan, in the core's codes (resolution, image type,
// sides, threshold, lamp, double-feed check), with what the backend derives
// from them.
struct ScanSettings : savrin::core::ScanSettings {
    // The core takes every setting when the device is opened: the scanner
    // gets resolution, colour, lamp and double-feed check, and each sheet of
    // that open is processed with its sides, type and threshold.
    bool sameForDevice(const ScanSettings& o) const
    {
        return dpi == o.dpi && imageType == o.imageType && scanSide == o.scanSide && threshold == o.threshold &&
               light == o.light && doubleCheck == o.doubleCheck;
    }
    FrameMode frameMode() const
    {
        return imageType == 0 ? FrameMode::Lineart : imageType == 2 ? FrameMode::Color : FrameMode::Gray;
    }
    int pagesPerSheet() const { return scanSide == 0 ? 2 : 1; }
};

class ScannerLink
{
public:
    // The bytes of pages the backend holds at most, the page being read
    // included: two sheets at the scan's settings, but never more than two
    // pages of a 600 dpi colour sheet. The bound of the core's page memory
    // and of the link's own queue: while it is reached the core's worker
    // waits and the scanner keeps the sheets behind.
    static size_t heldBytesBound(const ScanSettings& settings);

    ScannerLink();
    ~ScannerLink(); // closes the device and ends the thread

    ScannerLink(const ScannerLink&) = delete;
    ScannerLink& operator=(const ScannerLink&) = delete;

    // Whether a scanner is attached; reads the device list only.
    bool present();
    // Opens the scanner with these settings.
    SANE_Status open(const ScanSettings& settings);
    // Stops a running scan and closes the scanner; pages not handed out are
    // named in the log as not delivered.
    void close();

    // The scanner's state as last reported (paper loaded, cover open, ...),
    // read without starting a scan; Standby while the device is not open.
    savrin::core::DeviceState sensorState();

    // The next page, starting a scan when none runs. GOOD with a complete
    // page; NO_DOCS when the tray is empty and nothing is left; the status
    // of a lost sheet or of the error that ended the scan once the pages
    // before it have been taken; CANCELLED when a cancel comes after
    // `cancelsAtStart` (the count when sane_start began).
    SANE_Status nextPage(const ScanSettings& settings, unsigned cancelsAtStart, Frame& frame);
    // The page handed out last is no longer held.
    void releasePage();

    // Stops the scan: the rest of the sheet being read is dropped, the
    // feeder stops, and the sheets already in the scanner are kept for the
    // next scan. Safe in a signal handler: it only counts the request; the
    // link acts on it at its next look, or at once after noticeCancel.
    void requestCancel() { _cancelRequests.fetch_add(1, std::memory_order_relaxed); }
    unsigned cancelRequests() const { return _cancelRequests.load(std::memory_order_relaxed); }
    // Has the link act on a cancel now (not from a signal handler).
    void noticeCancel();

    // What the backend holds: the bytes of the queued pages and of the page
    // handed out, the bound of this open, and the core's page memory out.
    size_t heldBytes();
    size_t heldBound();
    size_t pageMemoryOut();

    // The frontend called in (a read): it is still there.
    void noteHost();

    // A frontend that calls nothing while a scan runs or its pages wait, for
    // `silentStop`, has the feeder stopped (nothing is lost: the sheets fed
    // come out and wait, the rest stay in the tray); for `silentClose`, it is
    // taken for gone and the scanner is closed, its pages named as not
    // delivered, so that another program can open it (a network daemon
    // whose client died while it waited for that client's data connection
    // never calls again). Test seams; set before the scan.
    std::chrono::milliseconds silentStop{60000};
    std::chrono::milliseconds silentClose{300000};

    // A test seam: run on the link's thread just before a start command
    // goes out, after the last look at the cancel count (empty in use).
    std::function<void()> beforeStartCommand;

private:
    enum class Request { None, Present, Open, Close, Shutdown };
    // The scan the link runs: none, feeding, or told to stop and not yet over.
    enum class ScanPhase { None, Running, Stopping };
    // One entry of the queue: a page, or a status the frontend gets in its
    // place (a lost sheet, the error that ended the scan).
    struct Item {
        Frame frame;
        SANE_Status status = SANE_STATUS_GOOD;
        unsigned scan = 0; // the link's number of the scan it belongs to
        int sheet = 0;
    };
    using Clock = std::chrono::steady_clock;

    SANE_Status call(Request request, const ScanSettings* settings);
    void ensureThread();
    void wakeLink();
    void run();
    // The steps of the link's thread; called with the lock held, they drop
    // it around calls on the core.
    SANE_Status doOpen(std::unique_lock<std::mutex>& lock, const ScanSettings& s);
    // Closes the device. A close of the frontend's (`dropPages`) names and
    // drops every page not handed out; after a lost connection the pages
    // read before it are still delivered.
    void doClose(std::unique_lock<std::mutex>& lock, const char* why, bool dropPages = true);
    void tryStart(std::unique_lock<std::mutex>& lock);
    void sendAbort(std::unique_lock<std::mutex>& lock);
    void handleEvent(savrin::core::Event& e);
    void onSheet(savrin::core::Event& e);
    void onScanEnd(const savrin::core::Event& e);
    void checkProgress();
    void checkHost(std::unique_lock<std::mutex>& lock);
    Clock::duration waitTime() const;

    // Under the lock, on either side.
    void applyCancel();
    void stopScan(const char* why);
    void pushStatus(SANE_Status status);
    void dropQueue(const char* why);
    void report(const Item& item, const char* why) const;
    void reportSheet(const savrin::core::Event& e, const char* why) const;
    bool roomInQueue() const { return _queuedBytes + _handedBytes < _bound; }

    std::mutex _m;
    std::condition_variable _cv;
    std::thread _thread;
    bool _threadRunning = false;

    // Requests of the host's threads, answered by the link's thread.
    Request _request = Request::None;
    ScanSettings _requestSettings;
    unsigned _requestSeq = 0;
    unsigned _answerSeq = 0;
    SANE_Status _answer = SANE_STATUS_GOOD;

    std::atomic<unsigned> _cancelRequests{0};
    std::atomic<int64_t> _hostSeen{0}; // the frontend's last call, steady clock ticks
    unsigned _cancelsApplied = 0;

    // Made once; only the link's thread calls it (state() aside, an atomic read).
    const std::unique_ptr<savrin::core::Scanner> _scanner;

    // Shared state, under _m.
    bool _open = false;
    bool _deviceLost = false;     // the core lost the device; it is closed once its scan is over
    ScanSettings _openSettings;   // sent to the scanner at the last open
    size_t _bound = 0;            // heldBytesBound of the open
    Clock::time_point _settledAt; // the reported state is trustworthy from here
    // A frontend waits in sane_start for a page: the settings and cancel
    // count it asked with, and since when.
    bool _wanted = false;
    ScanSettings _wantedSettings;
    unsigned _wantedCancels = 0;
    Clock::time_point _wantedSince;
    Clock::time_point _retryAt; // when a start that could not go out yet looks again
    ScanPhase _scan = ScanPhase::None;
    unsigned _scanNumber = 0;  // of the scan running or last run
    unsigned _scanCancels = 0; // the cancel count the scan was started under
    bool _abortDue = false;    // the link's thread is to send the stop command
    bool _statusGiven = false; // a status of this scan is queued behind its last page
    int _abandonedScans = 0;   // closed before their end; their events still come
    Clock::time_point _lastProgress;
    int64_t _bytesSeen = 0;
    std::deque<Item> _queue;
    size_t _queuedBytes = 0;
    size_t _handedBytes = 0;  // the page the frontend reads
    unsigned _handedScan = 0; // which sheet that page belongs to (scan 0: none)
    int _handedSheet = 0;
};

// The link between sane_init and sane_exit (null outside), for tests that
// drive the backend's code in their own process.
ScannerLink* activeLink();

} // namespace savrinsane
