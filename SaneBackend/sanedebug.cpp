/*
 * Gives SANE status codes their English text and prints the backend's log lines to standard error.
 * debugInit sets one shared atomic level from the environment and debugPrint tests each line
 * against it, so until debugInit has run the level is 0 and lines of level 1 and up are dropped.
 */
#include "sanedebug.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace savrinsane {

namespace {
std::atomic<int> g_level{0};
}

const char* statusText(SANE_Status status)
{
    switch (status) {
    case SANE_STATUS_GOOD: return "Success";
    case SANE_STATUS_UNSUPPORTED: return "Operation not supported";
    case SANE_STATUS_CANCELLED: return "Operation was cancelled";
    case SANE_STATUS_DEVICE_BUSY: return "Device busy";
    case SANE_STATUS_INVAL: return "Invalid argument";
    case SANE_STATUS_EOF: return "End of file reached";
    case SANE_STATUS_JAMMED: return "Document feeder jammed";
    case SANE_STATUS_NO_DOCS: return "Document feeder out of documents";
    case SANE_STATUS_COVER_OPEN: return "Scanner cover is open";
    case SANE_STATUS_IO_ERROR: return "Error during device I/O";
    case SANE_STATUS_NO_MEM: return "Out of memory";
    case SANE_STATUS_ACCESS_DENIED: return "Access to resource has been denied";
    }
    return "Unknown SANE status code";
}

void debugInit()
{
    const char* text = std::getenv("SANE_DEBUG_SAVRIN");
    int level = 0;
    if (text && *text) {
        char* end = nullptr;
        const long v = std::strtol(text, &end, 10);
        // With no digits strtol leaves end at the start, so "abc" gives level 0; "5x" gives 5 and
        // "1000" is capped at 255.
        if (end != text && v > 0)
            level = v > 255 ? 255 : int(v);
    }
    g_level = level;
}

int debugLevel()
{
    return g_level.load(std::memory_order_relaxed);
}

void debugPrint(int level, const char* format, ...)
{
    if (level > debugLevel())
        return;
    // One write per line, so lines of several threads do not interleave.
    char line[1024];
    // The prefix takes 9 characters, which leaves the message 1024 - 9 - 1 = 1014 bytes with its
    // terminator; longer text is cut.
    const int prefix = std::snprintf(line, sizeof line, "[savrin] ");
    va_list args;
    va_start(args, format);
    std::vsnprintf(line + prefix, sizeof line - prefix - 1, format, args);
    va_end(args);
    std::fprintf(stderr, "%s\n", line);
}

} // namespace savrinsane
