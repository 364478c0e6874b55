#pragma once

// Ctrl-C, SIGTERM and SIGHUP for savrin-scan: the handler only notes the
// signal; the scan loop looks at it between events. The first signal stops
// the scanner and keeps what is complete, a second one stops waiting.

// Installs the handlers (and makes a file-size limit fail a write instead of
// ending the program).
void installSignalHandlers();
// The first signal received, 0 while none came.
int pendingSignal();
// How many signals came.
int signalCount();
// Forgets the signals received, for a run of scans after one that was
// interrupted.
void forgetSignals();
// "SIGINT", "SIGTERM", "SIGHUP".
const char* signalName(int sig);
