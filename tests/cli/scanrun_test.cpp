// savrin-scan's scan run on the simulated scanner, set up through the
// simulator's control interface: every sheet the scanner fed is either
// written or named lost with its reason (and the status is then 1), and a
// scan ends only with the core's end of it, however long the worker takes.

#include "scanrun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "page.h"
#include "pagepool.h"
#include "scannercore.h"
#include "scannersim.h"
#include "scanoptions.h"
#include "sheetoutput.h"
#include "testtime.h"

using namespace savrin;

namespace {

// Keeps the labels of the sheets handed to it; writes nothing.
class RecordingOutput : public SheetOutput
{
public:
    bool prepare(std::string&) override { return true; }
    bool addSheet(const DeliveredSheet& sheet, std::string& line, std::string&) override
    {
        kept.push_back(sheet.label);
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

    std::vector<std::string> kept;
    int pages = 0;
};

class ScanRunTest : public ::testing::Test
{
protected:
    void SetUp() override { scansim::reset(); }
    void TearDown() override { scanner.release(); }

    // Runs the scan on a thread of its own; `whileRunning` runs beside it.
    void run(const std::function<void()>& whileRunning = {})
    {
        ASSERT_TRUE(scanner.open(core::ScanSettings()));
        testing::internal::CaptureStdout();
        std::thread t([&] {
            ScanRun r(opts, output, scanner);
            status = r.run();
            done = true;
        });
        if (whileRunning)
            whileRunning();
        t.join();
        printed = testing::internal::GetCapturedStdout();
    }

    ScanOptions opts;
    RecordingOutput output;
    core::Scanner scanner;
    std::atomic<bool> done{false};
    int status = -1;
    std::string printed;
};

bool eventually(const std::function<bool()>& cond, int baseMs = 20000)
{
    const auto until = std::chrono::steady_clock::now() + testtime::ceiling(baseMs);
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= until)
            return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace

// A sheet lost in the middle of a scan is named in its place and in the
// summary; the scan goes on, and the status is 1 although every other sheet
// was kept.
TEST_F(ScanRunTest, ALostSheetIsNamedAndMakesTheStatusOne)
{
    struct Case {
        const char* name;
        void (*spoil)(scansim::Sheet&);
        std::vector<std::string> kept;
        const char* lost;
    };
    const Case cases[] = {
        {"too short", [](scansim::Sheet& s) { s.rawLength = 1000; }, {"sheet 1", "sheet 3"}, "sheet 2 lost: "},
        {"double feed read whole",
         [](scansim::Sheet& s) {
             s.errorBits = 0x40;
             s.errorTiming = scansim::ErrorTiming::WithImageReady;
         },
         {"sheet 1"},
         "sheet 2 lost: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scansim::reset();
        output = RecordingOutput();
        std::vector<scansim::Sheet> tray(3, scansim::card());
        c.spoil(tray[1]);
        scansim::loadTray(tray);
        run();
        scanner.close();
        EXPECT_EQ(status, 1) << printed;
        EXPECT_EQ(output.kept, c.kept) << printed;
        // Once on its own line, once in the summary.
        const std::string summary = printed.substr(std::min(printed.find("Summary:"), printed.size()));
        EXPECT_NE(printed.find(std::string("\n") + c.lost), std::string::npos) << printed;
        EXPECT_NE(summary.find(std::string("; ") + c.lost), std::string::npos) << printed;
        EXPECT_NE(summary.find("from " + std::to_string(c.kept.size() + 1) + " sheet(s)"), std::string::npos)
            << printed;
    }
}

// The worker cannot make the first sheet's pages until well after the
// scanner has reported the jam at the second: the run waits for the core's
// end of the scan, and the sheet read whole is still written.
TEST_F(ScanRunTest, ASheetStillInTheWorkerAfterAnErrorIsWritten)
{
    std::vector<scansim::Sheet> tray(2, scansim::card());
    tray[1].errorBits = 0x04; // jam, while the second sheet feeds
    scansim::loadTray(tray);
    scanner.setPageBytes(1);
    auto held = scanner.pagePool().acquire({1}); // the worker waits while this is out
    ASSERT_EQ(held.size(), 1u);
    run([&] {
        ASSERT_TRUE(eventually([&] { return scanner.state() == core::DeviceState::Jam; }));
        ASSERT_TRUE(eventually([&] { return scanner.eventsQueued() == 0; })); // the run has taken the error
        // Well past any short grace after an error: the run must still be waiting.
        std::this_thread::sleep_for(std::chrono::seconds(6));
        EXPECT_FALSE(done.load());
        held.clear();
    });
    EXPECT_EQ(status, 1) << printed;
    EXPECT_EQ(output.kept, std::vector<std::string>{"sheet 1"}) << printed;
    EXPECT_NE(printed.find("Summary: 2 page(s) kept from 1 sheet(s)"), std::string::npos) << printed;
}
