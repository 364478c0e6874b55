#pragma once

// What the library reports, handed from its threads to the program's main
// thread, with a bound on the BMP files waiting to be written.

#include "savrinscan.h"
#include "sheetbudget.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

struct Event {
    enum Kind { Info, Image, End } kind;
    savrin::eDeviceInfo info = savrin::eStandby;
    uchar* front = nullptr;
    int frontLen = 0;
    uchar* back = nullptr;
    int backLen = 0;

    long long imageBytes() const { return savrin::SheetBudget::bytesOf(front, frontLen, back, backLen); }
};

class EventQueue
{
public:
    // BMP files handed over and not yet written: beyond this the worker
    // waits in push before handing over the next sheet, so that a scanner
    // faster than the disk cannot fill memory with BMP files. The library
    // then holds further sheets back and the scanner keeps them; nothing is
    // dropped. One sheet is always let through, whatever its size.
    static constexpr long long maxImageBytes = 128LL * 1024 * 1024;

    void push(Event e)
    {
        if (e.kind == Event::Image)
            _budget.admit(e.imageBytes());
        std::lock_guard<std::mutex> lock(_m);
        _events.push_back(e);
        _cv.notify_one();
    }
    // Waits up to `ms` for the next event; false on time-out.
    bool pop(Event& e, long long ms)
    {
        std::unique_lock<std::mutex> lock(_m);
        if (!_cv.wait_for(lock, std::chrono::milliseconds(std::max(0LL, ms)), [&] { return !_events.empty(); }))
            return false;
        e = _events.front();
        _events.pop_front();
        return true;
    }
    // The sheet of an Image event popped earlier has been written (or given up).
    void imageDone(const Event& e) { _budget.written(e.imageBytes()); }
    // Nobody writes sheets any more: the worker is no longer held back, so
    // that closing the device (which waits for the worker) cannot wait for
    // a writer that is gone. Sheets still handed over are released here.
    void close() { _budget.open(); }
    ~EventQueue()
    {
        for (Event& e : _events) {
            delete[] e.front;
            delete[] e.back;
        }
    }

private:
    std::mutex _m;
    std::condition_variable _cv;
    std::deque<Event> _events;
    savrin::SheetBudget _budget{maxImageBytes};
};
