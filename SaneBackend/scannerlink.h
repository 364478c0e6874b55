#pragma once

// The backend's connection to the scanner: one thread of its own that owns
// the library's facade and makes every call on it, and the bounded queue of
// finished pages that the library's signals fill. The host's threads only
// post requests and wait for them, always with a deadline; the library's
// threads only hand over what they report (direct connections, no event
// loop needed), they never call the facade.

#include <sane/sane.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "saneframe.h"

namespace savrin {
class SavrinScan;
}

namespace savrinsane {

// The settings of one scan, in the library's codes.
struct ScanSettings {
    int dpi = 200;        // 200, 300, 600
    int imageType = 1;    // 0 black-and-white, 1 grey, 2 colour
    int scanSide = 0;     // 0 both, 1 front, 2 back
    int threshold = 128;  // 1..254, or -1 automatic
    int light = 7;        // lamp mask: 1 red, 2 green, 4 blue, 7 white
    bool doubleCheck = true;

    // The library takes every setting when the device is opened: the
    // scanner gets resolution, colour, lamp and double-feed check, and each
    // sheet of that open is processed with the sides, type and threshold of
    // that moment.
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
    // At most this many sheets of finished pages are held; the scanner is
    // not fed further until the frontend has read some of them.
    static constexpr int kMaxHeldSheets = 4;

    ScannerLink();
    ~ScannerLink(); // closes the device and ends the thread

    ScannerLink(const ScannerLink&) = delete;
    ScannerLink& operator=(const ScannerLink&) = delete;

    // True when a scanner is attached (found by opening and closing it,
    // unless it is open already).
    bool probe();
    // Opens the scanner with these settings.
    SANE_Status open(const ScanSettings& settings);
    // Stops a running scan and closes the scanner.
    void close();
    bool isOpen();

    // Paper in the tray, as last reported.
    bool paperLoaded();

    // The next page of the scan, starting the scan when none runs. GOOD
    // with a complete page; NO_DOCS when the tray is empty and nothing is
    // left; the scan's error once its completed pages have all been taken;
    // CANCELLED when a cancel arrives while waiting.
    SANE_Status nextPage(const ScanSettings& settings, Page& page);
    // The page handed out last is no longer needed.
    void releasePage();

    // Stops the scan and drops what it has not handed out. Safe in a signal
    // handler: it only counts the request, the link's thread acts on it.
    void requestCancel() { _cancelRequests.fetch_add(1, std::memory_order_relaxed); }
    unsigned cancelRequests() const { return _cancelRequests.load(std::memory_order_relaxed); }

private:
    enum class Phase {
        Closed,    // no device open
        Idle,      // open, no scan
        Starting,  // a frontend asked for a scan; (re)open and settings pending
        WaitPaper, // waiting for paper ready to feed the next sheets
        Running,   // the library scans sheets
        Paused,    // enough pages held; feeding resumes when some are read
        Draining,  // cancelled: the scan is winding down, its pages are dropped
        Ended,     // the scan is over; its status waits for the frontend
    };
    enum class Request { None, Probe, Open, Close, Shutdown };
    struct Event {
        enum Kind { Info, Sheet, End } kind;
        int info = 0;
        std::vector<Page> pages;
    };
    using Clock = std::chrono::steady_clock;

    SANE_Status call(Request request, const ScanSettings* settings, int timeoutMs);
    void ensureThread();
    void run();
    // The steps of the link's thread; called with the lock held, they drop
    // it around facade calls.
    SANE_Status doOpen(std::unique_lock<std::mutex>& lock, const ScanSettings& s);
    void doClose(std::unique_lock<std::mutex>& lock);
    bool doProbe(std::unique_lock<std::mutex>& lock);
    void handleEvent(std::unique_lock<std::mutex>& lock, Event& e);
    void drive(std::unique_lock<std::mutex>& lock);
    void handleCancel(std::unique_lock<std::mutex>& lock);
    void endScan(SANE_Status status);
    int roomInSheets() const;
    void onSheet(unsigned char* front, int frontLen, unsigned char* back, int backLen);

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
    unsigned _cancelsHandled = 0;

    // Owned and used by the link's thread only.
    std::unique_ptr<savrin::SavrinScan> _dev;

    // Shared state, under _m.
    Phase _phase = Phase::Closed;
    ScanSettings _openSettings;  // sent to the scanner at the last open
    ScanSettings _scanSettings;  // of the scan asked for
    std::atomic<int> _frameMode{int(FrameMode::Gray)};
    int _info = 0;               // last eDeviceInfo reported
    Clock::time_point _settledAt; // the reported state is trustworthy from here
    Clock::time_point _waitUntil;  // end of the wait for paper
    Clock::time_point _lastEvent;  // last report of the library
    Clock::time_point _chunkStart;
    bool _chunkSawScanning = false;
    SANE_Status _chunkError = SANE_STATUS_GOOD;
    bool _disconnected = false;
    bool _anyPageThisScan = false;
    SANE_Status _endStatus = SANE_STATUS_GOOD;
    std::deque<Page> _pages;
    bool _holdingPage = false; // the frontend reads a page taken from _pages
    std::vector<Event> _events;
};

} // namespace savrinsane
