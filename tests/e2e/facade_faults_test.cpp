// The Qt facade, as the desktop program uses it, under randomized faults:
// each round draws a tray, faults on the wire, a scanner error at one
// sheet, an unplug and an operator who presses stop, then scans through the
// facade's signals. Every sheet that left the tray comes as an image or as
// a named loss, in sheet order, and the scan's one end comes after them.
// SAVRIN_FAULT_SEED (one seed or a list) replays rounds.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "deviceconfig.h"
#include "facadeaccess.h"
#include "recorder.h"
#include "savrinconfig.h"
#include "savrinscan.h"
#include "scannercore.h"
#include "scannersim.h"
#include "wirefaults.h"

using namespace savrin;
using wirefaults::Rng;

namespace {

const uint32_t kRounds = wirefaults::kSanitized ? 10 : 30;
const int kTransferTimeoutMs = 400;

struct Round {
    wirefaults::TrayTrouble tray;
    int type = 1;
    int side = 0;
    int stopAfter = 0; // the operator presses stop after this many images or losses (0 never)

    std::string text() const
    {
        std::ostringstream o;
        o << tray.text() << "; type " << type << ", side " << side;
        if (stopAfter)
            o << "; stop after " << stopAfter << " sheet(s)";
        return o.str();
    }
};

Round drawRound(uint32_t seed)
{
    Rng r(seed);
    Round p;
    p.tray.seed = seed;
    const int sheets = r.between(2, 6);
    const int dpi = r.oneIn(2) ? 200 : 300;
    p.type = r.below(3);
    p.side = r.below(3);
    p.tray.draw(r, sheets, dpi, p.type == 2);
    if (r.oneIn(4))
        p.stopAfter = r.between(1, sheets);
    return p;
}

void runRound(const Round& p)
{
    p.tray.loadTray();

    SavrinScan dev;
    e2e::Recorder rec(dev);
    ASSERT_TRUE(dev.Initialize());
    SavrinConfig* cfg = dev.GetSavrinCfg();
    cfg->setDPI(ushort(p.tray.dpi));
    cfg->setImageType(uchar(p.type));
    cfg->setScanSide(uchar(p.side));
    DeviceConfig& wire = SavrinScanTestAccess::core(dev).deviceConfig();
    wire.Cmd_FeedbackTimeOut = kTransferTimeoutMs;
    wire.Image_DataTransferTimeOut = kTransferTimeoutMs;

    ASSERT_TRUE(dev.OpenDevice());
    ASSERT_TRUE(rec.waitForInfo(ePaperOn)) << rec.timeline();
    p.tray.injectFaults();
    ASSERT_TRUE(dev.StartScan(0)) << rec.timeline();
    auto sheetEvents = [&rec] {
        QStringList out;
        for (const QString& e : rec.events())
            if (!e.startsWith("info"))
                out << e;
        return out;
    };
    if (p.stopAfter) {
        // The recorder's own wait holds its lock: this one asks it for copies.
        const auto until = std::chrono::steady_clock::now() + testtime::ceiling(20000);
        while (std::chrono::steady_clock::now() < until) {
            const QStringList ev = sheetEvents();
            if (ev.size() >= p.stopAfter || ev.contains("scanend"))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        dev.AbortScan();
    }
    ASSERT_TRUE(rec.waitForScanEnds(1)) << rec.timeline();
    // The pages still on their way after the end would come before it:
    // nothing of the scan may follow.
    dev.CloseDevice();

    const QStringList ev = sheetEvents();
    ASSERT_FALSE(ev.isEmpty());
    EXPECT_EQ(ev.last(), "scanend") << ev.join(", ").toStdString();
    EXPECT_EQ(ev.count("scanend"), 1) << ev.join(", ").toStdString();
    // Sheet N is the N-th image or loss.
    for (int i = 0; i < ev.size() - 1; ++i) {
        if (ev[i] != "image") {
            EXPECT_EQ(ev[i], QString("lost %1").arg(i + 1)) << rec.timeline();
        }
    }
    const int accounted = ev.size() - 1;
    const int fed = scansim::sheetsFed();
    const bool stuck = p.tray.mayStickOne(fed);
    EXPECT_TRUE(accounted == fed || (stuck && accounted == fed - 1))
        << fed << " sheet(s) fed, " << accounted << " delivered or named lost\n"
        << rec.timeline();
    dev.Release();
}

} // namespace

TEST(FacadeFaults, EverySheetFedComesAsAnImageOrANamedLoss)
{
    for (uint32_t seed : wirefaults::seeds(kRounds)) {
        const Round round = drawRound(seed);
        SCOPED_TRACE(round.text());
        runRound(round);
        if (HasFatalFailure())
            return;
    }
}
