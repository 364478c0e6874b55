#pragma once

namespace savrin {

// A library thread's own note that its owner stopped it from a slot running
// on this very thread (CloseDevice or Release inside a directly connected
// slot). Such a thread cannot be joined by itself: it is let go instead, and
// when the slot returns, its loop leaves at once without touching the object
// that ran it, which may be gone by then.
namespace threadexit {
// Called by stopThread on the thread that is being stopped.
void request();
// Checked by a thread loop after every signal it emits.
bool requested();
// Cleared when a thread loop starts.
void clear();
} // namespace threadexit

} // namespace savrin
