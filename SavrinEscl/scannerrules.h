#pragma once

// What the scan service decides from the scanner's settings and state: the
// page memory it holds at most, whether two settings need a reopen, and the
// feeder's state as clients read it.
#include <chrono>
#include <cstddef>

#include "events.h"
#include "scannercore.h"

namespace savrinescl {

// After an open or the end of a scan the scanner needs a few polling
// cycles (50 ms each) before its reported state says whether paper is ready.
constexpr std::chrono::milliseconds kSettle{600};

// Two sheets at the job's settings (A4, a little more for a straightened
// page), never more than two 600 dpi colour pages: while it is reached the
// core's worker waits and the scanner keeps the sheets behind.
size_t pageBytesBound(const savrin::core::ScanSettings& s);
// The scanner takes its settings when it is opened: other settings need a reopen.
bool sameForDevice(const savrin::core::ScanSettings& a, const savrin::core::ScanSettings& b);
// scan:AdfState for a state of the scanner ("" when it says nothing of the feeder).
const char* adfStateFor(savrin::core::DeviceState s);

} // namespace savrinescl
