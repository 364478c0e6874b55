/*
 * Passes log lines to one replaceable receiver. It is called with the lock held, so lines from
 * several threads arrive one at a time, and a receiver that itself logs or calls setSink would
 * lock the same mutex twice.
 */
#include "corelog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace savrin {
namespace corelog {

namespace {
std::mutex& sinkLock()
{
    static std::mutex m;
    return m;
}
Sink& sink()
{
    static Sink s;
    return s;
}
// Lets the default, discarding path return without taking the lock.
std::atomic<bool> installed{false};
} // namespace

void setSink(Sink newSink)
{
    std::lock_guard<std::mutex> lock(sinkLock());
    sink() = std::move(newSink);
    installed.store(static_cast<bool>(sink()), std::memory_order_release);
}

bool enabled()
{
    return installed.load(std::memory_order_acquire);
}

void write(const std::string& line)
{
    if (!enabled())
        return;
    std::lock_guard<std::mutex> lock(sinkLock());
    // Checked again under the lock: setSink may have emptied the receiver since enabled() was
    // read.
    if (sink())
        sink()(line);
}

void writef(const char* format, ...)
{
    if (!enabled())
        return;
    char small[256];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    std::string line;
    if (n >= 0 && size_t(n) < sizeof small) {
        line.assign(small, size_t(n));
    } else if (n >= 0) {
        // Room for the terminator too: 300 characters need 301 bytes, and the line is then cut
        // back to 300.
        line.resize(size_t(n) + 1);
        std::vsnprintf(&line[0], line.size(), format, again);
        line.resize(size_t(n));
    }
    va_end(again);
    write(line);
}

} // namespace corelog
} // namespace savrin
