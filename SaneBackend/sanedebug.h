#pragma once

// Debug output of the backend, as SANE backends give it: to standard error,
// at the level set by the environment variable SANE_DEBUG_SAVRIN (0 = only
// errors are silent too; 1 errors, 3 scan progress, 5 every call, 20 the
// library's own log lines).

#include <sane/sane.h>

namespace savrinsane {

// English text of a status, for log lines and sane_savrin_strstatus.
const char* statusText(SANE_Status status);

// Reads SANE_DEBUG_SAVRIN; called by sane_init.
void debugInit();
int debugLevel();

void debugPrint(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

} // namespace savrinsane

#define DBG(level, ...) ::savrinsane::debugPrint(level, __VA_ARGS__)
