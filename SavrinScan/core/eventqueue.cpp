/*
 * Hands events from thread to thread in order of arrival, with one mutex over the queue and the
 * wake flag.
 */
#include "eventqueue.h"

namespace savrin {
namespace core {

void EventQueue::push(Event event)
{
    std::lock_guard<std::mutex> lock(_m);
    _events.push_back(std::move(event));
    _cv.notify_all();
}

bool EventQueue::take(Event& event, std::chrono::milliseconds wait)
{
    std::unique_lock<std::mutex> lock(_m);
    _cv.wait_for(lock, wait, [this] { return !_events.empty() || _woken; });
    // Cleared even when an event is returned, so that wake ends no later wait.
    _woken = false;
    if (_events.empty())
        return false;
    event = std::move(_events.front());
    _events.pop_front();
    return true;
}

void EventQueue::wake()
{
    std::lock_guard<std::mutex> lock(_m);
    _woken = true;
    _cv.notify_all();
}

size_t EventQueue::size() const
{
    std::lock_guard<std::mutex> lock(_m);
    return _events.size();
}

void EventQueue::clear()
{
    // Declared outside the locked block, so the events are destroyed after the lock is released.
    std::deque<Event> gone;
    {
        std::lock_guard<std::mutex> lock(_m);
        gone.swap(_events);
    }
}

} // namespace core
} // namespace savrin
