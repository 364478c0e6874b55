#pragma once

// What the randomized fault tests draw from: a seeded generator whose draws
// are the same with every standard library, and the wire faults of the
// simulated scanner with how often a round may inject each.

#include <cstdint>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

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

// The sanitizer builds run fewer rounds: each round is the same hand-over
// between the threads, only under other faults.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The seeds of SAVRIN_FAULT_SEED ("17" or "17,40"), else 1 .. rounds.
inline std::vector<uint32_t> seeds(uint32_t rounds)
{
    std::vector<uint32_t> out;
    if (const char* text = std::getenv("SAVRIN_FAULT_SEED")) {
        std::stringstream in(text);
        std::string item;
        while (std::getline(in, item, ','))
            if (!item.empty())
                out.push_back(uint32_t(std::strtoul(item.c_str(), nullptr, 0)));
    }
    if (out.empty())
        for (uint32_t s = 1; s <= rounds; ++s)
            out.push_back(s);
    return out;
}

// A tray of cards and what goes wrong while a program scans it: faults on
// the wire, a scanner error at one sheet, an unplug in one sheet's data.
struct TrayTrouble {
    uint32_t seed = 0;
    int sheets = 0;
    int dpi = 200;
    bool colour = false;
    std::vector<WireFault> faults;
    int errorSheet = 0; // from 1; 0 none
    uint8_t errorBits = 0;
    scansim::ErrorTiming errorTiming = scansim::ErrorTiming::WhileFeeding;
    int unplugSheet = 0; // 0 never
    long long unplugBytes = 0;

    // Draws the trouble for `sheets` cards at `dpi`.
    void draw(Rng& r, int sheetCount, int atDpi, bool inColour)
    {
        sheets = sheetCount;
        dpi = atDpi;
        colour = inColour;
        const long long sheetBytes = (long long)scansim::encodeSheet(scansim::card(), dpi, colour).size();
        const int readsPerSheet = int(sheetBytes / kImageReadBytes) + 1;
        for (const FaultKind& k : kFaultKinds) {
            if (!r.oneIn(5))
                continue;
            const int skip = k.imageRead ? r.between(0, sheets * readsPerSheet) : r.between(0, 3 * sheets + 4);
            faults.push_back({&k, skip, r.between(1, k.maxCount)});
        }
        if (r.oneIn(3)) {
            static const uint8_t bits[] = {0x04, 0x40, 0x02}; // jam, double feed, cover open
            errorSheet = r.between(1, sheets);
            errorBits = bits[r.below(3)];
            errorTiming = r.oneIn(2) ? scansim::ErrorTiming::WhileFeeding : scansim::ErrorTiming::WithImageReady;
        }
        if (r.oneIn(5)) {
            unplugSheet = r.between(1, sheets);
            unplugBytes = r.between64(0, sheetBytes);
        }
    }
    // Resets the simulator and loads the tray (the wire faults come later:
    // injectFaults).
    void loadTray() const
    {
        scansim::reset();
        // More replies of an error than the wire faults can take away.
        scansim::setErrorDuration(8);
        std::vector<scansim::Sheet> tray(size_t(sheets), scansim::card());
        if (errorSheet) {
            tray[size_t(errorSheet - 1)].errorBits = errorBits;
            tray[size_t(errorSheet - 1)].errorTiming = errorTiming;
        }
        if (unplugSheet)
            tray[size_t(unplugSheet - 1)].unplugAfterBytes = unplugBytes;
        scansim::loadTray(tray);
    }
    void injectFaults() const
    {
        for (const WireFault& f : faults)
            scansim::injectFault(f.kind->fault, f.skip, f.count);
    }
    // A sheet that the error stopped while it fed stays in the scanner:
    // no program can deliver or name it as lost.
    bool mayStickOne(int fed) const
    {
        return errorSheet && errorTiming == scansim::ErrorTiming::WhileFeeding && fed >= errorSheet;
    }
    std::string text() const
    {
        std::ostringstream o;
        o << "seed " << seed << " (replay: SAVRIN_FAULT_SEED=" << seed << "): " << sheets << " card(s), " << dpi
          << " dpi" << (colour ? ", colour" : "");
        for (const WireFault& f : faults)
            o << "; " << f.kind->name << " after " << f.skip << " x" << f.count;
        if (errorSheet)
            o << "; error 0x" << std::hex << int(errorBits) << std::dec << " at sheet " << errorSheet
              << (errorTiming == scansim::ErrorTiming::WhileFeeding ? " while feeding" : " with its image ready");
        if (unplugSheet)
            o << "; unplug after " << unplugBytes << " bytes of sheet " << unplugSheet;
        return o.str();
    }
};

} // namespace wirefaults
