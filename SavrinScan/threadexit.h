#pragma once

#include <thread>

namespace savrin {

// A library thread's own note that its owner stopped it from a slot running
// on this very thread (CloseDevice or Release inside a directly connected
// slot). Such a thread cannot be joined by itself: when the slot returns, its
// loop leaves at once without touching the object that ran it, which may be
// gone by then. It still finishes the delivery of the signal, which reads
// the facade that sent it, so it is kept for the facade to join before the
// facade starts new threads or is destroyed.
namespace threadexit {
// Ends `thread` (null: none), a library thread of the facade `owner`, whose
// loop has been told to stop, and sets it to null: joins and deletes it, or,
// called on that very thread, notes the request for its loop and keeps it
// until joinKept.
void stop(const void* owner, std::thread*& thread);
// Checked by a thread loop after every signal it emits.
bool requested();
// Cleared when a thread loop starts.
void clear();

// Joins the threads kept for `owner`. The calling thread, when it is one of
// them (a slot that closes and opens again), stays kept; if `last`, the
// facade is going and it is let go instead.
void joinKept(const void* owner, bool last);
} // namespace threadexit

} // namespace savrin
