#pragma once

// The facade's core, for tests that set the wire's time-outs or look at the
// core's page memory beside what the facade reports.

#include "savrinscan.h"
#include "scannercore.h"

namespace savrin {
class SavrinScanTestAccess
{
public:
    static core::Scanner& core(SavrinScan& s) { return *s._core; }
};
} // namespace savrin
