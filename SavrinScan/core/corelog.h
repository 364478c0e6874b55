#pragma once

// The core's log: short English progress and error lines. Every line is
// discarded unless a receiver is installed (tests, diagnostics, the Qt
// facade's LogHelper, which installs its own receiver here).
#include <functional>
#include <string>

namespace savrin {
namespace corelog {

using Sink = std::function<void(const std::string&)>;

// Installs the receiver of every line (an empty function: lines are discarded).
void setSink(Sink sink);
// Whether a receiver is installed: a caller may skip composing a line.
bool enabled();
void write(const std::string& line);
// A line composed like printf.
void writef(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace corelog
} // namespace savrin
