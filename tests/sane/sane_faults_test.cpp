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

namespace {

const uint32_t kRounds = wirefaults::kSanitized ? 8 : 24;

struct Round {
    wirefaults::TrayTrouble tray;
    const char* mode = SANE_VALUE_SCAN_MODE_GRAY;
    const char* source = "ADF Duplex";
    int sides = 2;

    std::string text() const { return tray.text() + "; " + mode + ", " + source; }
};

Round drawRound(uint32_t seed)
{
    Rng r(seed);
    Round p;
    p.tray.seed = seed;
    const int sheets = r.between(2, 6);
    const int dpi = r.oneIn(2) ? 200 : 300;
    // Grey and colour pages show their sheet's number; that is checked.
    const bool colour = r.oneIn(2);
    p.mode = colour ? SANE_VALUE_SCAN_MODE_COLOR : SANE_VALUE_SCAN_MODE_GRAY;
    static const char* sources[] = {"ADF Duplex", "ADF Front", "ADF Back"};
    const int s = r.below(3);
    p.source = sources[s];
    p.sides = s == 0 ? 2 : 1;
    p.tray.draw(r, sheets, dpi, colour);
    return p;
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
        p.tray.loadTray();
        ASSERT_EQ(sane_savrin_init(nullptr, nullptr), SANE_STATUS_GOOD);
        openBackend();
        ASSERT_EQ(setString(SANE_NAME_SCAN_MODE, p.mode), SANE_STATUS_GOOD);
        ASSERT_EQ(setString(SANE_NAME_SCAN_SOURCE, p.source), SANE_STATUS_GOOD);
        ASSERT_EQ(setWord(SANE_NAME_SCAN_RESOLUTION, p.tray.dpi), SANE_STATUS_GOOD);
        p.tray.injectFaults();

        std::vector<sanetest::Frame> frames;
        const SANE_Status end = readBatch(frames, 4 * p.tray.sheets + 4);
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
            EXPECT_EQ(fed, p.tray.sheets) << "the batch ended as if the tray were empty";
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
    for (uint32_t seed : wirefaults::seeds(kRounds)) {
        const Round round = drawRound(seed);
        SCOPED_TRACE(round.text());
        runRound(round);
        if (HasFatalFailure())
            return;
    }
}
