// Randomized faults against the scanner core, driven as an owner drives it:
// open, wait for paper, start, take events until the scan's end, close.
// Each round draws from its seed a tray, faults on the wire, a scanner error
// at one sheet, an unplug, an owner that stops the scan and a slow consumer
// with little page memory, and checks the rule every consumer relies on:
// each sheet that left the tray is delivered whole or named lost, in order,
// and the scan ends once, after them, for a reason the round allows.
// The seeds are fixed, so that every run is the same; SAVRIN_FAULT_SEED
// (one seed or a list, "17" or "17,40") replays rounds, or runs others.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "corelog.h"
#include "deviceconfig.h"
#include "pagepool.h"
#include "scannercore.h"
#include "scannersim.h"
#include "testtime.h"
#include "wirefaults.h"

using namespace savrin;
using Clock = std::chrono::steady_clock;
using scansim::ErrorTiming;
using scansim::Fault;

namespace {

const uint32_t kRounds = wirefaults::kSanitized ? 24 : 80;

// Short time-outs, so that a faulted transfer costs little time. The
// simulated scanner answers at once when nothing is faulted: no transfer
// waits near them otherwise.
const int kTransferTimeoutMs = 400;
// Replies of an error before the scanner recovers: more than the replies
// the wire faults of one round can take away, so that every error is seen.
const int kErrorReplies = 8;

// Bounds of the waits on a quiet machine (scaled by testtime): they never
// measure speed.
const int kPaperOnBaseMs = 10000;
const int kNextEventBaseMs = 20000; // since the last event of the scan

using wirefaults::FaultKind;
using wirefaults::kFaultKinds;
using wirefaults::Rng;
using wirefaults::WireFault;

// Raw bytes the scanner sends for one sheet of the tray at the settings.
long long rawSheetBytes(bool a4, int dpi, bool colour)
{
    static std::map<std::tuple<bool, int, bool>, long long> known;
    const auto key = std::make_tuple(a4, dpi, colour);
    auto it = known.find(key);
    if (it == known.end()) {
        const scansim::Sheet sheet = a4 ? scansim::a4() : scansim::card();
        it = known.emplace(key, (long long)scansim::encodeSheet(sheet, dpi, colour).size()).first;
    }
    return it->second;
}

core::DeviceState stateOfErrorBits(uint8_t bits)
{
    switch (bits) {
    case 0x02:
        return core::DeviceState::CoverOpen;
    case 0x04:
        return core::DeviceState::Jam;
    case 0x40:
        return core::DeviceState::DoubleFeed;
    }
    return core::DeviceState::Fpga;
}

// What one round does, drawn from its seed.
struct Plan {
    uint32_t seed = 0; // 0: a fixed case, not drawn
    bool a4 = false;   // else cards
    int sheets = 0;
    core::ScanSettings settings;
    int pageLimit = 0;
    std::vector<WireFault> faults;
    // The scanner reports an error at this sheet (from 1; 0 none).
    int errorSheet = 0;
    uint8_t errorBits = 0;
    ErrorTiming errorTiming = ErrorTiming::WhileFeeding;
    // The scanner vanishes in this sheet's data after unplugBytes of it
    // (Sheet::unplugAfterBytes), or after unplugBytes of the scan's data
    // (unplugInScan).
    int unplugSheet = 0;
    bool unplugInScan = false;
    long long unplugBytes = -1;
    // The owner stops the scan after this many events of the scan (0 never).
    int abortAfter = 0;
    // The consumer keeps each sheet's pages this long (0: drops them at once).
    int holdMs = 0;
    int sleepMsPerSheet = 0;
    size_t pageBytes = 0;      // 0: the core's bound
    int64_t rawQueueBytes = 0; // 0: the core's bound
    long long sheetBytes = 0;  // raw bytes of one sheet
    // A fault placed by what the core does: injected when the core first
    // logs a line starting with faultAtLogLine (on the core's thread, before
    // its next transfer).
    std::string faultAtLogLine;
    WireFault faultAtLog{nullptr, 0, 0};
    int nextEventBaseMs = kNextEventBaseMs;

    bool colour() const { return settings.imageType == 2; }
    int feedable() const { return pageLimit > 0 ? std::min(pageLimit, sheets) : sheets; }
    bool errorReported() const
    {
        // With the check off a double feed scans as a normal sheet.
        return errorSheet > 0 && errorSheet <= feedable() && !(errorBits == 0x40 && !settings.doubleCheck);
    }
    bool hasFault(Fault f) const
    {
        return (faultAtLog.kind && faultAtLog.kind->fault == f) ||
               std::any_of(faults.begin(), faults.end(), [f](const WireFault& w) { return w.kind->fault == f; });
    }
    int faultCount(Fault f) const
    {
        int n = faultAtLog.kind && faultAtLog.kind->fault == f ? faultAtLog.count : 0;
        for (const WireFault& w : faults)
            n += w.kind->fault == f ? w.count : 0;
        return n;
    }
    // The sheet in whose data the scanner vanishes, going by the sizes (0 none).
    int unplugAt() const
    {
        if (unplugBytes < 0)
            return 0;
        if (!unplugInScan)
            return unplugSheet <= feedable() ? unplugSheet : 0;
        long long sum = 0;
        for (int s = 1; s <= feedable(); ++s) {
            // A sheet stopped while it feeds sends no data.
            if (!(s == errorSheet && errorReported() && errorTiming == ErrorTiming::WhileFeeding))
                sum += sheetBytes;
            if (sum >= unplugBytes)
                return s;
        }
        return 0;
    }
    // Whether the round may lose a sheet: its data dropped, cut off, read
    // in a double feed, or given up by the core after a stall that came
    // again after its clear inside the sheet.
    bool losesData() const
    {
        const bool stallsAgain = faultCount(Fault::ImageReadStall) >= 2 ||
                                 (hasFault(Fault::ImageReadStall) && hasFault(Fault::ImageReadStallAfterPart));
        return hasFault(Fault::ImageReadTimeout) || stallsAgain || unplugAt() > 0 ||
               (errorReported() && errorBits == 0x40 && errorTiming == ErrorTiming::WithImageReady);
    }

    // How the scan may end (after an abort the owner sent: abortSent).
    std::set<core::ScanEndReason> allowedEnds(bool abortSent) const
    {
        using R = core::ScanEndReason;
        std::set<R> ends;
        const int e = errorReported() ? errorSheet : 0;
        const int u = unplugAt();
        if (e && (!u || e < u))
            ends.insert(R::Error);
        if (u && (!e || u < e))
            ends.insert(R::DeviceLost);
        if (e && e == u) {
            // The scanner vanishes in the data of the sheet whose reply
            // carries the error: either may end the scan first.
            ends.insert(R::Error);
            ends.insert(R::DeviceLost);
        }
        if (!e && !u)
            ends.insert(R::Finished);
        // A sheet whose data the time-out dropped takes its bytes with it:
        // the unplug then comes in a later sheet, or never.
        if (u && hasFault(Fault::ImageReadTimeout))
            ends.insert(e > u ? R::Error : R::Finished);
        if (abortSent) {
            // Stopped before the cause came, or after the scan had ended.
            ends.insert(R::Aborted);
        }
        return ends;
    }

    std::string text() const
    {
        std::ostringstream o;
        if (seed)
            o << "seed " << seed << " (replay: SAVRIN_FAULT_SEED=" << seed << "): ";
        o << sheets << (a4 ? " A4" : " card") << " sheet(s) of " << sheetBytes << " bytes, " << settings.dpi
          << " dpi, type " << settings.imageType << ", side " << settings.scanSide << ", double-feed check "
          << (settings.doubleCheck ? "on" : "off") << ", threshold " << settings.threshold;
        if (pageLimit)
            o << "; page limit " << pageLimit;
        for (const WireFault& f : faults)
            o << "; " << f.kind->name << " after " << f.skip << " x" << f.count;
        if (errorSheet)
            o << "; error 0x" << std::hex << int(errorBits) << std::dec << " at sheet " << errorSheet
              << (errorTiming == ErrorTiming::WhileFeeding ? " while feeding" : " with its image ready");
        if (unplugBytes >= 0) {
            if (unplugInScan)
                o << "; unplug after " << unplugBytes << " bytes of the scan (in sheet " << unplugAt() << ")";
            else
                o << "; unplug after " << unplugBytes << " bytes of sheet " << unplugSheet;
        }
        if (faultAtLog.kind)
            o << "; " << faultAtLog.kind->name << " after " << faultAtLog.skip << " x" << faultAtLog.count
              << " once the core logs \"" << faultAtLogLine << "\"";
        if (abortAfter)
            o << "; abort after event " << abortAfter;
        if (holdMs || pageBytes || rawQueueBytes)
            o << "; consumer keeps pages " << holdMs << " ms (+" << sleepMsPerSheet << " ms a sheet), page bytes "
              << pageBytes << ", raw queue bytes " << rawQueueBytes;
        return o.str();
    }
};

void drawWireFaults(Rng& r, Plan& p, int readsPerSheet)
{
    for (const FaultKind& k : kFaultKinds) {
        if (!r.oneIn(4))
            continue;
        WireFault f{&k, 0, r.between(1, k.maxCount)};
        if (k.imageRead)
            f.skip = r.between(0, p.sheets * readsPerSheet);
        else
            f.skip = r.between(0, 3 * p.sheets + 4);
        p.faults.push_back(f);
    }
}

Plan drawPlan(uint32_t seed)
{
    Rng r(seed);
    Plan p;
    p.seed = seed;
    p.a4 = r.oneIn(5);
    if (p.a4) {
        // A few A4 sheets at 200 dpi grey: three reads each.
        p.sheets = r.between(2, 3);
        p.settings.dpi = 200;
        p.settings.imageType = 1;
    } else {
        p.sheets = r.between(2, 8);
        p.settings.dpi = r.oneIn(2) ? 200 : 300;
        p.settings.imageType = r.below(3);
    }
    p.settings.scanSide = r.below(3);
    p.settings.doubleCheck = !r.oneIn(3);
    p.settings.threshold = p.settings.imageType == 0 && r.oneIn(2) ? -1 : 128;
    p.sheetBytes = rawSheetBytes(p.a4, p.settings.dpi, p.colour());
    const int readsPerSheet = int(p.sheetBytes / wirefaults::kImageReadBytes) + 1;

    if (p.sheets >= 3 && r.oneIn(8))
        p.pageLimit = r.between(1, p.sheets - 1);
    drawWireFaults(r, p, readsPerSheet);
    if (r.oneIn(3)) {
        static const uint8_t bits[] = {0x04, 0x40, 0x02};
        // Mostly after a sheet or more, so that the round scans before the error.
        p.errorSheet = r.oneIn(4) ? 1 : r.between(2, p.sheets);
        p.errorBits = bits[r.below(3)];
        p.errorTiming = r.oneIn(2) ? ErrorTiming::WhileFeeding : ErrorTiming::WithImageReady;
    }
    if (r.oneIn(5)) {
        p.unplugInScan = r.oneIn(3);
        if (p.unplugInScan) {
            p.unplugBytes = r.between64(1000, p.sheetBytes * p.feedable());
        } else {
            p.unplugSheet = r.between(1, p.sheets);
            if (p.unplugSheet == p.errorSheet)
                p.unplugSheet = p.unplugSheet % p.sheets + 1;
            p.unplugBytes = r.between64(1000, p.sheetBytes - 1);
        }
    }
    if (r.oneIn(5))
        p.abortAfter = r.between(1, 2 * p.sheets + 2);
    if (r.oneIn(3)) {
        p.holdMs = r.between(10, 200);
        p.sleepMsPerSheet = r.between(0, 5);
        p.pageBytes = r.oneIn(2) ? 1 : size_t(r.between(1, 8)) << 20;
        const int raw = r.below(3);
        p.rawQueueBytes = raw == 0 ? 0 : raw == 1 ? 1 : int64_t(6) << 20;
    }
    return p;
}

// Events and log lines of a round in arrival order, for a failing check.
class Timeline
{
public:
    Timeline()
        : _start(Clock::now())
    {
        corelog::setSink([this](const std::string& line) {
            note("log: " + line);
            std::function<void()> action;
            {
                std::lock_guard<std::mutex> lock(_m);
                if (_action && line.compare(0, _prefix.size(), _prefix) == 0)
                    action.swap(_action);
            }
            if (action)
                action();
        });
    }
    // Runs `action` on the core's thread when it first logs a line starting
    // with `prefix`.
    void onLogLine(const std::string& prefix, std::function<void()> action)
    {
        std::lock_guard<std::mutex> lock(_m);
        _prefix = prefix;
        _action = std::move(action);
    }
    ~Timeline() { corelog::setSink({}); }
    void note(const std::string& what)
    {
        const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - _start).count();
        std::lock_guard<std::mutex> lock(_m);
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%7lld ms  ", ms);
        _lines.push_back(stamp + what);
        if (_lines.size() > 400)
            _lines.pop_front();
    }
    std::string dump()
    {
        std::lock_guard<std::mutex> lock(_m);
        std::string out;
        for (const std::string& l : _lines)
            out += l + "\n";
        return out;
    }

private:
    Clock::time_point _start;
    std::mutex _m;
    std::deque<std::string> _lines;
    std::string _prefix;
    std::function<void()> _action;
};

std::string describe(const core::Event& e)
{
    using K = core::Event::Kind;
    std::ostringstream o;
    auto page = [&](const core::PagePtr& p) {
        if (!p) {
            o << "none";
            return;
        }
        o << p->width() << "x" << p->height() << " format " << int(p->format()) << " " << p->dpi() << " dpi sheet "
          << p->sheet();
    };
    switch (e.kind) {
    case K::State:
        o << "event State " << core::stateName(e.state);
        break;
    case K::Sheet:
        o << "event Sheet " << e.sheet << " front ";
        page(e.front);
        o << ", back ";
        page(e.back);
        break;
    case K::SheetLost:
        o << "event SheetLost " << e.sheet << " " << core::lossReasonName(e.loss) << ": " << e.detail;
        break;
    case K::ScanEnd:
        o << "event ScanEnd " << core::scanEndName(e.end) << " (" << core::stateText(e.state) << ")";
        break;
    case K::DeviceLost:
        o << "event DeviceLost: " << e.detail;
        break;
    }
    return o.str();
}

core::PixelFormat formatOf(int imageType)
{
    return imageType == 0   ? core::PixelFormat::Bw1
           : imageType == 2 ? core::PixelFormat::Bgr24
                            : core::PixelFormat::Grey8;
}

// A page as the simulator's chart reader takes it: grey, or colour in RGB.
scansim::Image toImage(const core::Page& page)
{
    scansim::Image out;
    out.width = page.width();
    out.height = page.height();
    out.channels = page.format() == core::PixelFormat::Bgr24 ? 3 : 1;
    out.pixels.resize(size_t(out.width) * size_t(out.height) * size_t(out.channels));
    for (int y = 0; y < out.height; ++y) {
        const uchar* src = page.row(y);
        uint8_t* dst = out.pixels.data() + size_t(y) * size_t(out.width) * size_t(out.channels);
        for (int x = 0; x < out.width; ++x) {
            switch (page.format()) {
            case core::PixelFormat::Bw1:
                dst[x] = (src[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
                break;
            case core::PixelFormat::Grey8:
                dst[x] = src[x];
                break;
            case core::PixelFormat::Bgr24:
                dst[3 * x] = src[3 * x + 2];
                dst[3 * x + 1] = src[3 * x + 1];
                dst[3 * x + 2] = src[3 * x];
                break;
            }
        }
    }
    return out;
}

// One side of a delivered sheet: there exactly when asked for, in the
// round's format and resolution, the size of the sheet within a few pixels,
// and showing the chart of the sheet that left the tray in its place (the
// n-th Sheet or SheetLost event is the n-th sheet fed). A black-and-white
// page with an automatic threshold may not keep the chart's code.
void checkPage(const Plan& plan, const core::PagePtr& page, core::Side side, int sheet)
{
    const bool wanted = plan.settings.scanSide == 0 || plan.settings.scanSide == (side == core::Side::Front ? 1 : 2);
    const char* name = side == core::Side::Front ? "front" : "back";
    if (!wanted) {
        EXPECT_FALSE(page) << name << " of sheet " << sheet << " was not asked for";
        return;
    }
    ASSERT_TRUE(page) << name << " of sheet " << sheet << " is missing";
    EXPECT_EQ(page->format(), formatOf(plan.settings.imageType)) << name << " of sheet " << sheet;
    EXPECT_EQ(page->dpi(), plan.settings.dpi) << name << " of sheet " << sheet;
    EXPECT_EQ(page->side(), side) << name << " of sheet " << sheet;
    EXPECT_EQ(page->sheet(), sheet) << name << " of sheet " << sheet;
    const scansim::Sheet proto = plan.a4 ? scansim::a4() : scansim::card();
    const int tolerance = 2 + plan.settings.dpi / 100;
    EXPECT_NEAR(page->width(), std::lround(proto.widthMm * plan.settings.dpi / 25.4), tolerance) << name;
    EXPECT_NEAR(page->height(), std::lround(proto.heightMm * plan.settings.dpi / 25.4), tolerance) << name;
    EXPECT_GE(size_t(page->stride()), page->rowBytes()) << name;
    if (plan.settings.imageType == 0 && plan.settings.threshold < 0)
        return;
    int number = 0;
    scansim::Side printed = scansim::Side::Front;
    ASSERT_TRUE(scansim::readChartCode(toImage(*page), number, printed))
        << "no chart on the " << name << " of sheet " << sheet;
    EXPECT_EQ(number, sheet) << "the " << name << " of sheet " << sheet << " shows sheet " << number;
    EXPECT_EQ(printed == scansim::Side::Front, side == core::Side::Front) << name << " of sheet " << sheet;
}

// What the scan delivered, as the owner saw it.
struct Outcome {
    int sheets = 0; // Sheet events
    int lost = 0;   // SheetLost events
    int scanEnds = 0;
    core::Event end; // the first ScanEnd
    bool deviceLostBeforeEnd = false;
    std::vector<core::DeviceState> statesBeforeEnd;
    bool abortSent = false;
};

void runRound(const Plan& plan, Timeline& timeline)
{
    scansim::reset();
    scansim::setErrorDuration(kErrorReplies);
    std::vector<scansim::Sheet> tray(size_t(plan.sheets), plan.a4 ? scansim::a4() : scansim::card());
    if (plan.errorSheet) {
        tray[size_t(plan.errorSheet - 1)].errorBits = plan.errorBits;
        tray[size_t(plan.errorSheet - 1)].errorTiming = plan.errorTiming;
    }
    if (plan.unplugBytes >= 0 && !plan.unplugInScan)
        tray[size_t(plan.unplugSheet - 1)].unplugAfterBytes = plan.unplugBytes;
    scansim::loadTray(tray);

    core::Scanner scanner;
    scanner.deviceConfig().Cmd_FeedbackTimeOut = kTransferTimeoutMs;
    scanner.deviceConfig().Image_DataTransferTimeOut = kTransferTimeoutMs;
    if (plan.pageBytes)
        scanner.setPageBytes(plan.pageBytes);
    if (plan.rawQueueBytes)
        scanner.setRawQueueBytes(plan.rawQueueBytes);
    std::string why;
    ASSERT_TRUE(scanner.open(plan.settings, &why)) << why;

    core::Event e;
    for (const auto until = Clock::now() + testtime::ceiling(kPaperOnBaseMs);;) {
        ASSERT_LT(Clock::now(), until) << "no paper ready after the open";
        if (!scanner.nextEvent(e, std::chrono::milliseconds(50)))
            continue;
        timeline.note(describe(e));
        ASSERT_EQ(e.kind, core::Event::Kind::State) << "before the scan: " << describe(e);
        if (e.state == core::DeviceState::PaperOn)
            break;
    }

    // Faults count their operations from the start of the scan.
    for (const WireFault& f : plan.faults)
        scansim::injectFault(f.kind->fault, f.skip, f.count);
    if (plan.unplugInScan)
        scansim::unplugAfterImageBytes(plan.unplugBytes);
    ASSERT_EQ(scansim::sheetsFed(), 0);
    if (plan.faultAtLog.kind) {
        const WireFault f = plan.faultAtLog;
        timeline.onLogLine(plan.faultAtLogLine, [f] { scansim::injectFault(f.kind->fault, f.skip, f.count); });
    }
    ASSERT_TRUE(scanner.startScan(uint16_t(plan.pageLimit)));
    timeline.note("scan started");

    Outcome out;
    struct Held {
        Clock::time_point dropAt;
        core::PagePtr front, back;
    };
    std::deque<Held> held;
    int events = 0;
    int nextSheet = 1; // sheets and losses are numbered 1, 2, 3, ... in order
    auto lastEvent = Clock::now();
    while (out.scanEnds == 0) {
        const auto now = Clock::now();
        while (!held.empty() && held.front().dropAt <= now)
            held.pop_front();
        ASSERT_LT(now - lastEvent, testtime::ceiling(plan.nextEventBaseMs)) << "the scan stopped without its end";
        auto wait = std::chrono::milliseconds(100);
        if (!held.empty())
            wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(held.front().dropAt - now) +
                                      std::chrono::milliseconds(1));
        if (!scanner.nextEvent(e, wait))
            continue;
        lastEvent = Clock::now();
        ++events;
        timeline.note(describe(e));
        switch (e.kind) {
        case core::Event::Kind::State:
            out.statesBeforeEnd.push_back(e.state);
            break;
        case core::Event::Kind::DeviceLost:
            out.deviceLostBeforeEnd = true;
            break;
        case core::Event::Kind::Sheet:
        case core::Event::Kind::SheetLost:
            EXPECT_EQ(e.sheet, nextSheet) << describe(e);
            nextSheet = e.sheet + 1;
            if (e.kind == core::Event::Kind::SheetLost) {
                ++out.lost;
                break;
            }
            ++out.sheets;
            checkPage(plan, e.front, core::Side::Front, e.sheet);
            checkPage(plan, e.back, core::Side::Back, e.sheet);
            if (plan.holdMs) {
                held.push_back(
                    {Clock::now() + std::chrono::milliseconds(plan.holdMs), std::move(e.front), std::move(e.back)});
                // A consumer that takes its time over each sheet: load, not a wait.
                std::this_thread::sleep_for(std::chrono::milliseconds(plan.sleepMsPerSheet));
            }
            break;
        case core::Event::Kind::ScanEnd:
            ++out.scanEnds;
            out.end = std::move(e);
            break;
        }
        if (plan.abortAfter && events == plan.abortAfter && out.scanEnds == 0) {
            timeline.note("abort");
            scanner.abortScan();
            out.abortSent = true;
        }
    }
    held.clear();
    EXPECT_EQ(scanner.pagePool().bytesOut(), 0u) << "page memory out after every page was dropped";

    const int fed = scansim::sheetsFed();
    const bool stoppedWhileFeeding = out.end.end == core::ScanEndReason::Error && plan.errorReported() &&
                                     plan.errorTiming == ErrorTiming::WhileFeeding;
    EXPECT_EQ(fed, out.sheets + out.lost + (stoppedWhileFeeding ? 1 : 0))
        << "sheets fed " << fed << ", delivered " << out.sheets << ", named lost " << out.lost;
    EXPECT_LE(fed, plan.feedable());

    const std::set<core::ScanEndReason> allowed = plan.allowedEnds(out.abortSent);
    std::string allowedText;
    for (core::ScanEndReason r : allowed)
        allowedText += std::string(" ") + core::scanEndName(r);
    EXPECT_TRUE(allowed.count(out.end.end))
        << "the scan ended " << core::scanEndName(out.end.end) << ", the round allows" << allowedText;
    switch (out.end.end) {
    case core::ScanEndReason::Error: {
        const core::DeviceState error = stateOfErrorBits(plan.errorBits);
        EXPECT_EQ(out.end.state, error) << core::stateText(out.end.state);
        EXPECT_NE(std::find(out.statesBeforeEnd.begin(), out.statesBeforeEnd.end(), error), out.statesBeforeEnd.end())
            << "the error that ended the scan was not reported before its end";
        break;
    }
    case core::ScanEndReason::DeviceLost:
        EXPECT_TRUE(out.deviceLostBeforeEnd) << "the scan ended with the device lost before the loss was reported";
        break;
    case core::ScanEndReason::Finished:
        // A scan that ran out of paper (or reached its limit) fed every sheet it could.
        EXPECT_EQ(fed, plan.feedable());
        break;
    default:
        break;
    }
    // Sheets are lost only where the round takes their data away.
    if (!plan.losesData()) {
        EXPECT_EQ(out.lost, 0) << "sheets lost without a cause in the round";
    }

    scanner.close();
    // After the scan's end: nothing more of it, and no second end.
    while (scanner.nextEvent(e, std::chrono::milliseconds(0))) {
        timeline.note(describe(e) + " (after the end)");
        EXPECT_TRUE(e.kind == core::Event::Kind::State || e.kind == core::Event::Kind::DeviceLost)
            << "after the scan's end: " << describe(e);
    }
    EXPECT_EQ(scanner.pagePool().bytesOut(), 0u);
    scanner.release();
    EXPECT_EQ(scansim::openHandles(), 0);
}

// A round of grey cards at 200 dpi, both sides, without faults.
Plan casePlan(int sheets)
{
    Plan p;
    p.sheets = sheets;
    p.sheetBytes = rawSheetBytes(false, p.settings.dpi, p.colour());
    // A round that hangs fails sooner.
    p.nextEventBaseMs = 10000;
    return p;
}

const FaultKind& kindOf(Fault f)
{
    return *std::find_if(std::begin(kFaultKinds), std::end(kFaultKinds),
                         [f](const FaultKind& k) { return k.fault == f; });
}

// A round, with what it did printed when it failed (E2E_DUMP: always).
void runCase(const Plan& plan)
{
    SCOPED_TRACE(plan.text());
    Timeline timeline;
    runRound(plan, timeline);
    if (::testing::Test::HasFailure() || std::getenv("E2E_DUMP"))
        std::fprintf(stderr, "%s\n%s\n", plan.text().c_str(), timeline.dump().c_str());
}

class CoreFaults : public ::testing::TestWithParam<uint32_t>
{
};

} // namespace

TEST_P(CoreFaults, EverySheetFedIsDeliveredOrNamedLost)
{
    runCase(drawPlan(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Seeds, CoreFaults, ::testing::ValuesIn(wirefaults::seeds(kRounds)),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                             return "seed" + std::to_string(info.param);
                         });

// Faults of the core that the rounds found, each in its smallest round.

// The first read of a sheet times out before any byte came and the scanner
// drops the sheet: its next reply feeds the following sheet. The dropped
// sheet is named lost, and the following one is sheet 2.
TEST(CoreFaultCases, SheetDroppedAtItsFirstReadIsNamedLost)
{
    Plan p = casePlan(2);
    p.faults.push_back({&kindOf(Fault::ImageReadTimeout), 0, 1});
    runCase(p);
}

// The state reply that shows the next sheet feeding is lost; the reply after
// it, that sheet's data ready, has the same bytes as the reply that offered
// the sheet before. It is still read: a lost reply may have been the change.
TEST(CoreFaultCases, SheetAfterALostReplyIsRead)
{
    Plan p = casePlan(3);
    p.faultAtLogLine = "image data total len"; // the first sheet is read
    p.faultAtLog = {&kindOf(Fault::StateReplyStall), 0, 1};
    runCase(p);
}

// The first read of a sheet stalls, and the read after the clear stalls
// again: the scanner still holds the sheet and keeps offering it. The
// endpoint is cleared and the sheet read, not left offered for ever.
TEST(CoreFaultCases, SheetStillOfferedAfterARepeatedStallIsRead)
{
    Plan p = casePlan(2);
    p.faults.push_back({&kindOf(Fault::ImageReadStall), 0, 2});
    runCase(p);
}

// A jam is reported in the reply that offers the jammed sheet's image while
// the queue is full (the consumer keeps its pages, the worker waits for page
// memory, the scanner holds the sheet). The scanner drops that sheet when it
// recovers: the core reads it at once and reports the jam.
TEST(CoreFaultCases, ErrorWithImageWhileTheQueueIsFullIsReported)
{
    Plan p = casePlan(4);
    p.errorSheet = 3;
    p.errorBits = 0x04;
    p.errorTiming = ErrorTiming::WithImageReady;
    p.holdMs = 1500;
    p.pageBytes = 1;
    p.rawQueueBytes = 1;
    runCase(p);
}

// The first read of sheet 2 times out and the scanner drops the sheet, then
// the reply that shows sheet 3 feeding is lost. The next reply offers sheet
// 3's data, which cannot be told from sheet 2's offered again: sheet 2 is
// named lost, and what comes is sheet 3.
TEST(CoreFaultCases, NextSheetAfterADroppedSheetAndALostReplyIsNotTheDroppedOne)
{
    Plan p = casePlan(3);
    p.faults.push_back({&kindOf(Fault::ImageReadTimeout), 1, 1}); // the first read of sheet 2
    p.faultAtLogLine = "libusb_bulk_transfer error: LIBUSB_ERROR_TIMEOUT";
    p.faultAtLog = {&kindOf(Fault::StateReplyStall), 0, 1};
    runCase(p);
}
