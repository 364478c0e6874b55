/*
 * Passes each log line, under one mutex, to the installed receiver or else to standard error.
 */
#include "serverlog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace savrinescl {
namespace serverlog {

namespace {
std::mutex sinkLock;
Sink sink;
} // namespace

void setSink(Sink s)
{
    std::lock_guard<std::mutex> guard(sinkLock);
    sink = std::move(s);
}

void write(const std::string& line)
{
    std::lock_guard<std::mutex> guard(sinkLock);
    if (sink) {
        // The receiver runs with the lock held, so calling write or setSink from inside it would
        // deadlock.
        sink(line);
        return;
    }
    std::fprintf(stderr, "savrin-escl: %s\n", line.c_str());
    std::fflush(stderr);
}

void writef(const char* format, ...)
{
    char buf[1024];
    va_list args;
    va_start(args, format);
    // Text past 1023 characters is cut off.
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    write(buf);
}

} // namespace serverlog
} // namespace savrinescl
