// savrin-scan's scan run under randomized faults, as the program runs it:
// the run waits for paper, starts, writes and ends on its own, while each
// round draws from its seed a tray, faults on the wire, a scanner error at
// one sheet, an unplug, a Ctrl-C while a sheet is written, a write that
// fails (a full disk) and a slow disk. Whatever happens, every sheet that
// left the tray is written or named in the program's output exactly once,
// the summary counts them all, and the status says whether all were kept.
// SAVRIN_FAULT_SEED (one seed or a list) replays rounds; SAVRIN_FAULT_VERBOSE
// prints what each round did.

#include "scanrun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "deviceconfig.h"
#include "interrupt.h"
#include "pagepool.h"
#include "scannercore.h"
#include "scannersim.h"
#include "scanoptions.h"
#include "sheetoutput.h"
#include "wirefaults.h"

using namespace savrin;
using wirefaults::Rng;

namespace {

const uint32_t kRounds = wirefaults::kSanitized ? 12 : 40;
// Short transfer time-outs, so that a faulted transfer costs little.
const int kTransferTimeoutMs = 400;

struct RunPlan {
    wirefaults::TrayTrouble tray;
    core::ScanSettings settings;
    int interruptAt = 0; // Ctrl-C while this sheet is written (0 never)
    int failWriteAt = 0; // writing this sheet fails (0 never)
    int writeMs = 0;     // a slow disk: each sheet takes this long to write

    std::string text() const
    {
        std::ostringstream o;
        o << tray.text() << "; type " << settings.imageType << ", side " << settings.scanSide;
        if (interruptAt)
            o << "; Ctrl-C while sheet " << interruptAt << " is written";
        if (failWriteAt)
            o << "; writing sheet " << failWriteAt << " fails";
        if (writeMs)
            o << "; " << writeMs << " ms to write a sheet";
        return o.str();
    }
};

RunPlan drawPlan(uint32_t seed)
{
    Rng r(seed);
    RunPlan p;
    p.tray.seed = seed;
    const int sheets = r.between(2, 7);
    p.settings.dpi = r.oneIn(2) ? 200 : 300;
    p.settings.imageType = r.below(3);
    p.settings.scanSide = r.below(3);
    p.tray.draw(r, sheets, p.settings.dpi, p.settings.imageType == 2);
    if (r.oneIn(4))
        p.interruptAt = r.between(1, sheets);
    if (r.oneIn(4))
        p.failWriteAt = r.between(1, sheets);
    if (r.oneIn(3))
        p.writeMs = r.between(20, 200);
    return p;
}

// Keeps the numbers of the sheets it is given, as a disk would, and does
// what the plan says a disk and an operator do meanwhile.
class FaultyOutput : public SheetOutput
{
public:
    explicit FaultyOutput(const RunPlan& plan)
        : _plan(plan)
    {
    }
    bool prepare(std::string&) override { return true; }
    bool addSheet(const DeliveredSheet& sheet, std::string& line, std::string& error) override
    {
        const int number = std::atoi(sheet.label.c_str() + std::string("sheet ").size());
        if (number == _plan.interruptAt)
            std::raise(SIGINT);
        if (_plan.writeMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(_plan.writeMs));
        if (number == _plan.failWriteAt) {
            error = "No space left on device";
            return false;
        }
        kept.push_back(number);
        pages += (sheet.front ? 1 : 0) + (sheet.back ? 1 : 0);
        line = "kept";
        return true;
    }
    bool finish(std::string&, const std::function<bool()>&) override { return true; }
    void cancel() override {}
    int pagesKept() const override { return pages; }
    long long bytesOnDisk() const override { return 0; }
    std::string where() const override { return "memory"; }
    std::string keptSummary() const override { return std::string(); }

    std::vector<int> kept;
    int pages = 0;

private:
    const RunPlan& _plan;
};

std::vector<int> numbersIn(const std::string& list)
{
    std::vector<int> out;
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ','))
        out.push_back(std::atoi(item.c_str()));
    return out;
}

void runRound(const RunPlan& plan)
{
    forgetSignals();
    plan.tray.loadTray();

    core::Scanner scanner;
    scanner.deviceConfig().Cmd_FeedbackTimeOut = kTransferTimeoutMs;
    scanner.deviceConfig().Image_DataTransferTimeOut = kTransferTimeoutMs;
    std::string why;
    ASSERT_TRUE(scanner.open(plan.settings, &why)) << why;
    plan.tray.injectFaults();

    ScanOptions opts;
    opts.paperWaitSeconds = 20;
    opts.timeoutSeconds = 20;
    FaultyOutput output(plan);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = ScanRun(opts, output, scanner).run();
    const std::string printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    SCOPED_TRACE("the program printed:\n" + printed);
    if (std::getenv("SAVRIN_FAULT_VERBOSE"))
        std::printf("%s\n  status %d, summary: %s\n", plan.text().c_str(), status,
                    printed.substr(std::min(printed.find("Summary:"), printed.size())).c_str());

    // Every sheet in one place only: written, lost, or scanned but not kept.
    std::map<int, int> named;
    for (int n : output.kept)
        ++named[n];
    const std::regex lostLine("(^|\n)sheet ([0-9]+) lost: ");
    for (auto it = std::sregex_iterator(printed.begin(), printed.end(), lostLine); it != std::sregex_iterator(); ++it)
        ++named[std::stoi((*it)[2])];
    std::smatch notKept;
    std::vector<int> notKeptSheets;
    if (std::regex_search(printed, notKept, std::regex("sheet\\(s\\) ([0-9, ]+) of scan 1 were scanned but not kept")))
        notKeptSheets = numbersIn(notKept[1]);
    for (int n : notKeptSheets)
        ++named[n];

    const int fed = scansim::sheetsFed();
    // A sheet stopped while it feeds stays in the scanner, read by no one.
    const bool stuck = plan.tray.mayStickOne(fed) && printed.find("scanner error: ") != std::string::npos;
    const int accounted = int(named.size());
    EXPECT_TRUE(accounted == fed || (stuck && accounted == fed - 1))
        << fed << " sheet(s) fed, " << accounted << " written or named";
    for (int n = 1; n <= accounted; ++n)
        EXPECT_EQ(named[n], 1) << "sheet " << n << " is named " << named[n] << " time(s)";
    EXPECT_NE(printed.find("page(s) kept from " + std::to_string(accounted) + " sheet(s)"), std::string::npos);
    EXPECT_EQ(printed.find("did not report the end of the scan"), std::string::npos) << "the core never ended the scan";

    const bool allKept = int(output.kept.size()) == plan.tray.sheets;
    if (plan.interruptAt && printed.find("SIGINT: stopping the scanner") != std::string::npos) {
        EXPECT_EQ(status, 128 + SIGINT);
    } else if (!allKept) {
        EXPECT_NE(status, 0) << "sheets were not kept, the status says all were";
    }
    if (status == 0) {
        EXPECT_TRUE(allKept);
        EXPECT_EQ(fed, plan.tray.sheets);
    }
    scanner.close();
    EXPECT_EQ(scanner.pagePool().bytesOut(), 0u);
    scanner.release();
    EXPECT_EQ(scansim::openHandles(), 0);
}

} // namespace

TEST(ScanRunFaults, EverySheetFedIsWrittenOrNamedOnce)
{
    installSignalHandlers();
    for (uint32_t seed : wirefaults::seeds(kRounds)) {
        const RunPlan plan = drawPlan(seed);
        SCOPED_TRACE(plan.text());
        runRound(plan);
        if (HasFatalFailure())
            return;
    }
    forgetSignals();
}
