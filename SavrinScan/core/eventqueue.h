#pragma once

// The one channel from the core's threads to its owner: events are put in
// by the polling thread and the worker and taken out by the owner, on its
// own thread and at its own pace; nothing in the core ever calls the owner.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "events.h"

namespace savrin {
namespace core {

class EventQueue
{
public:
    void push(Event event);
    // The next event, waiting up to `wait` for one; false when none came
    // or the wait was woken by wake().
    bool take(Event& event, std::chrono::milliseconds wait);
    bool tryTake(Event& event) { return take(event, std::chrono::milliseconds(0)); }
    // Ends the current and the next wait of take early.
    void wake();
    size_t size() const;
    void clear();

private:
    mutable std::mutex _m;
    std::condition_variable _cv;
    std::deque<Event> _events;
    bool _woken = false;
};

} // namespace core
} // namespace savrin
