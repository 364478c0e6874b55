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
#include "recorder.h"
#include "savrinconfig.h"
#include "savrinscan.h"
#include "scannercore.h"
#include "scannersim.h"
#include "wirefaults.h"

namespace savrin {
class SavrinScanTestAccess
{
public:
    static core::Scanner& core(SavrinScan& s) { return *s._core; }
};
} // namespace savrin

using namespace savrin;
using wirefaults::Rng;
using wirefaults::WireFault;

namespace {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
const uint32_t kRounds = 10;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
const uint32_t kRounds = 10;
#else
const uint32_t kRounds = 30;
#endif
#else
const uint32_t kRounds = 30;
#endif

const int kTransferTimeoutMs = 400;
const int kErrorReplies = 8;

struct Round {
    uint32_t seed = 0;
    int sheets = 0;
    int dpi = 200;
    int type = 1;
    int side = 0;
    std::vector<WireFault> faults;
    int errorSheet = 0;
    uint8_t errorBits = 0;
    scansim::ErrorTiming errorTiming = scansim::ErrorTiming::WhileFeeding;
    int unplugSheet = 0;
    long long unplugBytes = 0;
    int stopAfter = 0; // the operator presses stop after this many images or losses (0 never)

    std::string text() const
    {
        std::ostringstream o;
        o << "seed " << seed << " (replay: SAVRIN_FAULT_SEED=" << seed << "): " << sheets << " card(s), " << dpi
          << " dpi, type " << type << ", side " << side;
        for (const WireFault& f : faults)
            o << "; " << f.kind->name << " after " << f.skip << " x" << f.count;
        if (errorSheet)
            o << "; error 0x" << std::hex << int(errorBits) << std::dec << " at sheet " << errorSheet;
        if (unplugSheet)
            o << "; unplug after " << unplugBytes << " bytes of sheet " << unplugSheet;
        if (stopAfter)
            o << "; stop after " << stopAfter << " sheet(s)";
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
    p.type = r.below(3);
    p.side = r.below(3);
    const long long sheetBytes = (long long)scansim::encodeSheet(scansim::card(), p.dpi, p.type == 2).size();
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
    if (r.oneIn(4))
        p.stopAfter = r.between(1, p.sheets);
    return p;
}

void runRound(const Round& p)
{
    scansim::reset();
    scansim::setErrorDuration(kErrorReplies);
    std::vector<scansim::Sheet> tray(size_t(p.sheets), scansim::card());
    if (p.errorSheet) {
        tray[size_t(p.errorSheet - 1)].errorBits = p.errorBits;
        tray[size_t(p.errorSheet - 1)].errorTiming = p.errorTiming;
    }
    if (p.unplugSheet)
        tray[size_t(p.unplugSheet - 1)].unplugAfterBytes = p.unplugBytes;
    scansim::loadTray(tray);

    SavrinScan dev;
    e2e::Recorder rec(dev);
    ASSERT_TRUE(dev.Initialize());
    SavrinConfig* cfg = dev.GetSavrinCfg();
    cfg->setDPI(ushort(p.dpi));
    cfg->setImageType(uchar(p.type));
    cfg->setScanSide(uchar(p.side));
    DeviceConfig& wire = SavrinScanTestAccess::core(dev).deviceConfig();
    wire.Cmd_FeedbackTimeOut = kTransferTimeoutMs;
    wire.Image_DataTransferTimeOut = kTransferTimeoutMs;

    ASSERT_TRUE(dev.OpenDevice());
    ASSERT_TRUE(rec.waitForInfo(ePaperOn)) << rec.timeline();
    for (const WireFault& f : p.faults)
        scansim::injectFault(f.kind->fault, f.skip, f.count);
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
    const bool stuck = p.errorSheet && p.errorTiming == scansim::ErrorTiming::WhileFeeding && fed >= p.errorSheet;
    EXPECT_TRUE(accounted == fed || (stuck && accounted == fed - 1))
        << fed << " sheet(s) fed, " << accounted << " delivered or named lost\n"
        << rec.timeline();
    dev.Release();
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

} // namespace

TEST(FacadeFaults, EverySheetFedComesAsAnImageOrANamedLoss)
{
    for (uint32_t seed : seeds()) {
        const Round round = drawRound(seed);
        SCOPED_TRACE(round.text());
        runRound(round);
        if (HasFatalFailure())
            return;
    }
}
