#pragma once

// What the randomized fault tests draw from: a seeded generator whose draws
// are the same with every standard library, and the wire faults of the
// simulated scanner with how often a round may inject each.

#include <cstdint>
#include <random>

#include "scannersim.h"

namespace wirefaults {

class Rng
{
public:
    explicit Rng(uint32_t seed)
        : _g(seed)
    {
    }
    // 0 .. n-1
    int below(int n) { return n <= 1 ? 0 : int(_g() % uint32_t(n)); }
    int between(int lo, int hi) { return lo + below(hi - lo + 1); }
    long long between64(long long lo, long long hi)
    {
        const uint64_t v = (uint64_t(_g()) << 32) | _g();
        return lo + (long long)(v % uint64_t(hi - lo + 1));
    }
    bool oneIn(int n) { return below(n) == 0; }

private:
    std::mt19937 _g;
};

struct FaultKind {
    scansim::Fault fault;
    const char* name;
    bool imageRead; // counted in image reads, else in state exchanges
    int maxCount;
};
// At most four state replies of a round are lost (a stall, a time-out and
// two short replies): a scanner error, reported for more replies than that,
// is always seen.
const FaultKind kFaultKinds[] = {
    {scansim::Fault::ImageReadTimeout, "image read time-out", true, 1},
    {scansim::Fault::ImageReadStall, "image read stall", true, 2},
    {scansim::Fault::ImageReadTimeoutAfterPart, "time-out after part of a read", true, 2},
    {scansim::Fault::ImageReadStallAfterPart, "stall after part of a read", true, 1},
    {scansim::Fault::StateReplyTimeout, "state reply time-out", false, 1},
    {scansim::Fault::QueryWriteError, "query write error", false, 1},
    {scansim::Fault::StateReplyShort, "short state reply", false, 2},
    {scansim::Fault::StateReplyLong, "long state reply", false, 3},
    {scansim::Fault::StateReplyStall, "state reply stall", false, 1},
};

// Raw bytes of one read of the image endpoint.
const long long kImageReadBytes = 3981312;

struct WireFault {
    const FaultKind* kind;
    int skip;
    int count;
};

} // namespace wirefaults
