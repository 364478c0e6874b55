#pragma once

// Marks where a buffer passes from one thread to another through Qt's queued
// calls. Qt's event queue orders the two sides with a futex lock that
// ThreadSanitizer cannot see, so without these marks the receiver's first
// read of a buffer the sender wrote looks like a race. In every other build
// they are nothing.
#if defined(__SANITIZE_THREAD__)
#define SAVRIN_TSAN_HANDOVER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SAVRIN_TSAN_HANDOVER 1
#endif
#endif

#ifdef SAVRIN_TSAN_HANDOVER
#include <sanitizer/tsan_interface.h>
#endif

namespace savrin {

// The sending thread, after its last write and before it emits the signal.
inline void handOverRelease(const void* buffer)
{
#ifdef SAVRIN_TSAN_HANDOVER
    if (buffer)
        __tsan_release(const_cast<void*>(buffer));
#else
    (void)buffer;
#endif
}

// The receiving thread, in the slot, before the buffer is used.
inline void handOverAcquire(const void* buffer)
{
#ifdef SAVRIN_TSAN_HANDOVER
    if (buffer)
        __tsan_acquire(const_cast<void*>(buffer));
#else
    (void)buffer;
#endif
}

} // namespace savrin
