#pragma once

// Back-pressure on the library's worker for a program that writes the sheets
// it is handed: the bytes of the BMP files handed over and not yet written
// are counted, and the worker (in a direct connection to ImageGenerated)
// waits before handing over the next sheet while they would pass a bound.
// The library then holds further sheets back and the scanner keeps them;
// nothing is dropped. Header only: the programs use it, the library does not.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace savrin {

class SheetBudget
{
public:
    static constexpr int kNoTimeLimit = -1;

    // maxWaitMs: how long one admit waits at most, or kNoTimeLimit.
    explicit SheetBudget(int64_t maxBytes, int maxWaitMs = kNoTimeLimit)
        : _maxBytes(maxBytes)
        , _maxWaitMs(maxWaitMs)
    {
    }
    SheetBudget(const SheetBudget&) = delete;
    SheetBudget& operator=(const SheetBudget&) = delete;

    // What one delivered sheet weighs: the sides that came, a length below 0 as 0.
    static int64_t bytesOf(const unsigned char* front, int frontLen, const unsigned char* back, int backLen)
    {
        return (front ? std::max(frontLen, 0) : 0) + int64_t(back ? std::max(backLen, 0) : 0);
    }

    // Waits while `bytes` more would pass the bound, then counts them. A
    // sheet always passes when nothing is on its way, however large; the
    // wait ends at its time limit or once the budget is opened.
    void admit(int64_t bytes)
    {
        std::unique_lock<std::mutex> lock(_m);
        const auto room = [&] { return _open || _inFlight == 0 || _inFlight + bytes <= _maxBytes; };
        if (_maxWaitMs == kNoTimeLimit)
            _room.wait(lock, room);
        else
            _room.wait_for(lock, std::chrono::milliseconds(_maxWaitMs), room);
        _inFlight += bytes;
    }
    // Bytes of admitted sheets that are written (or given up). A sheet
    // stored without admit never takes the count below zero.
    void written(int64_t bytes)
    {
        std::lock_guard<std::mutex> lock(_m);
        _inFlight = std::max<int64_t>(0, _inFlight - bytes);
        _room.notify_all();
    }
    // Nobody writes any more: from now on no admit waits, so that closing
    // the device (which waits for the worker) cannot wait for a writer that
    // is gone.
    void open()
    {
        std::lock_guard<std::mutex> lock(_m);
        _open = true;
        _room.notify_all();
    }
    int64_t inFlight() const
    {
        std::lock_guard<std::mutex> lock(_m);
        return _inFlight;
    }

private:
    const int64_t _maxBytes;
    const int _maxWaitMs;
    mutable std::mutex _m;
    std::condition_variable _room;
    int64_t _inFlight = 0;
    bool _open = false;
};

} // namespace savrin
