// savrin-scan's sheet rules on the simulated scanner while the sheets are
// sorted on several threads: a sheet made slow to sort (the sorting hook
// holds it until later sheets are sorted) still reaches the output in its
// place, a separator ends its document where it stands, and a Ctrl-C or a
// failing write while sheets are being sorted leaves every fed sheet
// written or named once.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <unistd.h>

#include "interrupt.h"
#include "pagepool.h"
#include "rulesoutput.h"
#include "scannercore.h"
#include "scannersim.h"
#include "scanoptions.h"
#include "scanrun.h"
#include "sheetoutput.h"
#include "sheetsorters.h"
#include "testtime.h"

using namespace savrin;

namespace {

// The sheets each document got, by number ("1 2", "4 5"); writing sheet
// `failAt` fails as a full disk does.
struct Written {
    std::mutex lock;
    std::vector<std::vector<int>> documents;
    int failAt = 0;
};

class DocumentRecorder : public SheetOutput
{
public:
    DocumentRecorder(Written& written, int index)
        : _written(written), _index(index)
    {
    }
    bool prepare(std::string&) override
    {
        std::lock_guard<std::mutex> g(_written.lock);
        _written.documents.resize(std::max<size_t>(_written.documents.size(), _index + 1));
        return true;
    }
    bool addSheet(const DeliveredSheet& sheet, std::string& line, std::string& error) override
    {
        if (sheet.number == _written.failAt) {
            error = "No space left on device";
            return false;
        }
        std::lock_guard<std::mutex> g(_written.lock);
        _written.documents[_index].push_back(sheet.number);
        _pages += (sheet.front ? 1 : 0) + (sheet.back ? 1 : 0);
        line = "kept";
        return true;
    }
    bool finish(std::string&, const std::function<bool()>&) override { return true; }
    void cancel() override {}
    int pagesKept() const override { return _pages; }
    long long bytesOnDisk() const override { return 0; }
    std::string where() const override { return "memory"; }
    std::string keptSummary() const override { return "in memory"; }

private:
    Written& _written;
    int _index;
    int _pages = 0;
};

// Holds the sorting of one sheet until a later one has begun to be sorted
// (so the sheets between are sorted before it), when there are sorters
// enough to do so; a chosen sheet may also raise Ctrl-C as it is sorted.
struct SlowSheet {
    int slow = -1;      // place in the order, from 0
    int releasedBy = -1; // the place whose sorting lets it go on
    int interruptAt = -1;
    int holdMs = 20000; // how long the slow sheet waits at most
    std::mutex lock;
    std::condition_variable seen;
    std::vector<int> begun;
    bool overtaken = false;

    void operator()(int index)
    {
        if (index == interruptAt)
            std::raise(SIGINT);
        std::unique_lock<std::mutex> g(lock);
        begun.push_back(index);
        seen.notify_all();
        if (index != slow || SheetSorters::workersFor(false) < 2)
            return;
        overtaken = seen.wait_for(g, testtime::ceiling(holdMs), [&] {
            return std::find(begun.begin(), begun.end(), releasedBy) != begun.end();
        });
    }
};

std::string whitePage()
{
    static const std::string path = [] {
        char name[] = "/tmp/sortingtest-white-XXXXXX";
        const int fd = mkstemp(name);
        const std::string header = "P5 8 8 255\n";
        std::string pixels(64, char(255));
        EXPECT_EQ(write(fd, header.data(), header.size()), ssize_t(header.size()));
        EXPECT_EQ(write(fd, pixels.data(), pixels.size()), ssize_t(pixels.size()));
        close(fd);
        const std::string pgm = std::string(name) + ".pgm";
        std::rename(name, pgm.c_str());
        return pgm;
    }();
    return path;
}

// Cards; those named in `blank` are white on both sides.
std::vector<scansim::Sheet> tray(int sheets, const std::vector<int>& blank = {})
{
    std::vector<scansim::Sheet> out(sheets, scansim::card());
    for (int n : blank)
        out[n - 1].frontImage = out[n - 1].backImage = whitePage();
    return out;
}

class SheetSortingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        scansim::reset();
        forgetSignals();
        installSignalHandlers();
        opts.paperWaitSeconds = 20;
        opts.timeoutSeconds = 20;
    }
    void TearDown() override
    {
        setSheetSortingHookForTests({});
        setSheetSortingBoundForTests(0);
        forgetSignals();
    }

    void run(const std::vector<scansim::Sheet>& sheets)
    {
        scansim::loadTray(sheets);
        setSheetSortingHookForTests([this](int index) { hook(index); });
        core::Scanner scanner;
        ASSERT_TRUE(scanner.open(core::ScanSettings()));
        int documents = 0;
        std::unique_ptr<SheetOutput> output = withSheetRules(opts, [&](const ScanOptions&) {
            return std::make_unique<DocumentRecorder>(written, documents++);
        });
        std::string error;
        ASSERT_TRUE(output->prepare(error)) << error;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        status = ScanRun(opts, *output, scanner).run();
        printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        output.reset();
        fed = scansim::sheetsFed();
        scanner.close();
        EXPECT_EQ(scanner.pagePool().bytesOut(), 0u) << "scanner pages not given back";
        scanner.release();
    }

    // How often each sheet is named: written, or scanned but not kept.
    std::map<int, int> named()
    {
        std::map<int, int> n;
        for (const auto& doc : written.documents)
            for (int sheet : doc)
                ++n[sheet];
        std::smatch m;
        if (std::regex_search(printed, m, std::regex("sheet\\(s\\) ([0-9, ]+) of scan 1 were scanned but not kept"))) {
            const std::string list = m[1];
            const std::regex number("[0-9]+");
            for (auto it = std::sregex_iterator(list.begin(), list.end(), number);
                 it != std::sregex_iterator(); ++it)
                ++n[std::stoi(it->str())];
        }
        return n;
    }

    // The sheets' own lines, in the order printed.
    std::vector<int> linesInOrder() const
    {
        std::vector<int> order;
        const std::regex line("(^|\n)sheet ([0-9]+): ");
        for (auto it = std::sregex_iterator(printed.begin(), printed.end(), line); it != std::sregex_iterator(); ++it)
            order.push_back(std::stoi((*it)[2]));
        return order;
    }

    ScanOptions opts;
    Written written;
    SlowSheet hook;
    int status = -1;
    int fed = 0;
    std::string printed;
};

} // namespace

// Blank sheets split the run; the second sheet is held until the fourth
// begins to be sorted, and the fifth (a separator) until the sixth: the
// documents and the lines still follow the scanner's order.
TEST_F(SheetSortingTest, SheetsSortedOutOfOrderAreHandedOnInOrder)
{
    char folder[] = "/tmp/sortingtest-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    opts.split = ScanOptions::Split::Blank;
    opts.outputFile = std::string(folder) + "/doc-{n}.pdf";
    for (const auto& slow : {std::pair<int, int>{1, 3}, std::pair<int, int>{4, 5}}) {
        SCOPED_TRACE("sheet " + std::to_string(slow.first + 1) + " slow");
        scansim::reset();
        written.documents.clear();
        hook.begun.clear();
        hook.slow = slow.first;
        hook.releasedBy = slow.second;
        run(tray(7, {3, 5}));
        EXPECT_EQ(status, 0) << printed;
        EXPECT_EQ(written.documents, (std::vector<std::vector<int>>{{1, 2}, {4}, {6, 7}})) << printed;
        EXPECT_EQ(linesInOrder(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7})) << printed;
        EXPECT_NE(printed.find("sheet 5: separator sheet (blank), left out"), std::string::npos) << printed;
        if (SheetSorters::workersFor(false) >= 2) {
            EXPECT_TRUE(hook.overtaken) << "the later sheet was never sorted meanwhile";
        }
    }
    rmdir(folder);
}

// Ctrl-C while the first sheet is still being sorted (the second raises it), or a
// write that fails while the sheets after it are sorted already: each sheet
// fed is written, or named not kept, exactly once, and the status says so.
TEST_F(SheetSortingTest, InterruptAndFailedWriteWhileSorting)
{
    struct Case {
        const char* name;
        int interruptAt, failAt, slow, releasedBy;
    };
    const Case cases[] = {
        {"Ctrl-C", 1, 0, 0, 1},
        {"full disk", -1, 2, 1, 3},
    };
    opts.blankPages = ScanOptions::BlankPages::Skip;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scansim::reset();
        forgetSignals();
        written.documents.clear();
        written.failAt = c.failAt;
        hook.begun.clear();
        hook.interruptAt = c.interruptAt;
        hook.slow = c.slow;
        hook.releasedBy = c.releasedBy;
        run(tray(6));
        const std::map<int, int> n = named();
        EXPECT_EQ(int(n.size()), fed) << printed;
        for (const auto& [sheet, times] : n)
            EXPECT_EQ(times, 1) << "sheet " << sheet << "\n" << printed;
        EXPECT_NE(printed.find("kept from " + std::to_string(fed) + " sheet(s)"), std::string::npos) << printed;
        if (c.interruptAt >= 0) {
            EXPECT_EQ(status, 128 + SIGINT) << printed;
        } else {
            EXPECT_EQ(status, 1) << printed;
            EXPECT_EQ(written.documents.at(0), std::vector<int>{1}) << printed;
            EXPECT_NE(printed.find("sheet 2: No space left on device"), std::string::npos) << printed;
        }
    }
}

// With room for one sheet only, no later sheet is taken in while the held
// one is being sorted (a broken bound shows within moments; a loaded machine
// can only hide it); the sheets still all come, in order.
TEST_F(SheetSortingTest, AFullBoundHoldsTheNextSheet)
{
    setSheetSortingBoundForTests(1);
    opts.blankPages = ScanOptions::BlankPages::Skip;
    hook.slow = 1;
    hook.releasedBy = 2;
    hook.holdMs = 1000;
    run(tray(4));
    EXPECT_EQ(status, 0) << printed;
    EXPECT_FALSE(hook.overtaken) << "a sheet was sorted while the bound was full";
    EXPECT_EQ(written.documents, (std::vector<std::vector<int>>{{1, 2, 3, 4}})) << printed;
    EXPECT_EQ(hook.begun, (std::vector<int>{0, 1, 2, 3})) << printed;
}
