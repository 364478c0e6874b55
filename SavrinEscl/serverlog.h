#pragma once

// The server's log: one line per event worth a reader's attention (a job
// started or ended, a sheet not collected, the scanner lost), written to
// standard error (the journal under systemd) or to a receiver a test installs.
#include <functional>
#include <string>

namespace savrinescl {
namespace serverlog {

using Sink = std::function<void(const std::string&)>;

// Replaces the receiver (empty: standard error again).
void setSink(Sink sink);
void write(const std::string& line);
void writef(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace serverlog
} // namespace savrinescl
