// The backend under randomized faults, as a frontend's batch scan drives it
// (sane_start and reads until sane_start says the batch is over): each
// round draws a tray, faults on the wire, a scanner error at one sheet and
// an unplug. Whatever happens, the frames are the tray's sheets in order,
// each whole, and a sheet that left the tray without becoming frames ends
// the batch with an error status, never with the empty tray's NO_DOCS.
// SAVRIN_FAULT_SEED (one seed or a list) replays rounds; SAVRIN_FAULT_VERBOSE
// prints what each round did.

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "sanedebug.h"
#include "sanetest.h"
#include "wirefaults.h"

using wirefaults::Rng;
using wirefaults::WireFault;

namespace {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__) || defined(SAVRIN_THREAD_SANITIZER)
const uint32_t kRounds = 8;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
const uint32_t kRounds = 8;
#else
const uint32_t kRounds = 24;
#endif
#else
const uint32_t kRounds = 24;
#endif

struct Round {
    uint32_t seed = 0;
    int sheets = 0;
    int dpi = 200;
    const char* mode = SANE_VALUE_SCAN_MODE_GRAY;
    const char* source = "ADF Duplex";
    int sides = 2;
    std::vector<WireFault> faults;
    int errorSheet = 0;
    uint8_t errorBits = 0;
    scansim::ErrorTiming errorTiming = scansim::ErrorTiming::WhileFeeding;
    int unplugSheet = 0;
    long long unplugBytes = 0;

    std::string text() const
    {
        std::ostringstream o;
        o << "seed " << seed << " (replay: SAVRIN_FAULT_SEED=" << seed << "): " << sheets << " card(s), " << dpi
          << " dpi, " << mode << ", " << source;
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

Round drawRound(uint32_t seed)
{
    Rng r(seed);
    Round p;
    p.seed = seed;
    p.sheets = r.between(2, 6);
    p.dpi = r.oneIn(2) ? 200 : 300;
    // Grey and colour pages show their sheet's number; that is checked.
    const bool colour = r.oneIn(2);
    p.mode = colour ? SANE_VALUE_SCAN_MODE_COLOR : SANE_VALUE_SCAN_MODE_GRAY;
    static const char* sources[] = {"ADF Duplex", "ADF Front", "ADF Back"};
    const int s = r.below(3);
    p.source = sources[s];
    p.sides = s == 0 ? 2 : 1;
    const long long sheetBytes = (long long)scansim::encodeSheet(scansim::card(), p.dpi, colour).size();
    const int readsPerSheet = int(sheetBytes / wirefaults::kImageReadBytes) + 1;
    for (const wirefaults::FaultKind& k : wirefaults::kFaultKinds) {
        if (!r.oneIn(5))
            continue;
        const int skip = k.imageRead ? r.between(0, p.sheets * readsPerSheet) : r.between(0, 3 * p.sheets + 4);
        p.faults.push_back({&k, skip, r.between(1, k.maxCount)});
    }
    if (r.oneIn(3)) {
        static const uint8_t bits[] = {0x04, 0x40, 0x02};
        p.errorSheet = r.between(1, p.sheets);
        p.errorBits = bits[r.below(3)];
        p.errorTiming = r.oneIn(2) ? scansim::ErrorTiming::WhileFeeding : scansim::ErrorTiming::WithImageReady;
    }
    if (r.oneIn(5)) {
        p.unplugSheet = r.between(1, p.sheets);
        p.unplugBytes = r.between64(0, sheetBytes);
    }
    return p;
}

std::vector<uint32_t> seeds()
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
        for (uint32_t s = 1; s <= kRounds; ++s)
            out.push_back(s);
    return out;
}

class SaneFaults : public sanetest::SaneFixture
{
protected:
    void runRound(const Round& p)
    {
        if (h)
            sane_savrin_close(h);
        h = nullptr;
        sane_savrin_exit();
        scansim::reset();
        scansim::setErrorDuration(8);
        std::vector<scansim::Sheet> tray(size_t(p.sheets), scansim::card());
        if (p.errorSheet) {
            tray[size_t(p.errorSheet - 1)].errorBits = p.errorBits;
            tray[size_t(p.errorSheet - 1)].errorTiming = p.errorTiming;
        }
        if (p.unplugSheet)
            tray[size_t(p.unplugSheet - 1)].unplugAfterBytes = p.unplugBytes;
        scansim::loadTray(tray);
        ASSERT_EQ(sane_savrin_init(nullptr, nullptr), SANE_STATUS_GOOD);
        openBackend();
        ASSERT_EQ(setString(SANE_NAME_SCAN_MODE, p.mode), SANE_STATUS_GOOD);
        ASSERT_EQ(setString(SANE_NAME_SCAN_SOURCE, p.source), SANE_STATUS_GOOD);
        ASSERT_EQ(setWord(SANE_NAME_SCAN_RESOLUTION, p.dpi), SANE_STATUS_GOOD);
        for (const WireFault& f : p.faults)
            scansim::injectFault(f.kind->fault, f.skip, f.count);

        std::vector<sanetest::Frame> frames;
        const SANE_Status end = readBatch(frames, 4 * p.sheets + 4);
        sane_savrin_cancel(h);

        // readPage checked that every frame is whole; here: in order.
        for (size_t i = 0; i < frames.size(); ++i)
            EXPECT_EQ(sanetest::sheetNumber(frames[i]), int(i) / p.sides + 1) << "frame " << i;
        EXPECT_EQ(frames.size() % size_t(p.sides), 0u) << "a sheet came with one side of " << p.sides;
        const int delivered = int(frames.size()) / p.sides;
        const int fed = scansim::sheetsFed();
        if (std::getenv("SAVRIN_FAULT_VERBOSE"))
            std::printf("%s\n  %d of %d sheet(s) fed became frames; the batch ended: %s\n", p.text().c_str(), delivered,
                        fed, savrinsane::statusText(end));
        EXPECT_LE(delivered, fed);
        if (end == SANE_STATUS_NO_DOCS) {
            EXPECT_EQ(delivered, fed) << "a sheet that was fed is missing, and the batch ended as if all were there";
            EXPECT_EQ(fed, p.sheets) << "the batch ended as if the tray were empty";
        } else {
            EXPECT_NE(end, SANE_STATUS_GOOD);
        }
        sane_savrin_close(h);
        h = nullptr;
    }
};

} // namespace

TEST_F(SaneFaults, FramesAreTheFedSheetsInOrderOrTheBatchEndsInAnError)
{
    for (uint32_t seed : seeds()) {
        const Round round = drawRound(seed);
        SCOPED_TRACE(round.text());
        runRound(round);
        if (HasFatalFailure())
            return;
    }
}
