// The backend's link to the core, with the backend's code linked into the
// test: a cancel at the exact moment the start command goes out, and the
// link's thread asleep while nothing is to be done.

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <thread>

#include "sanetest.h"
#include "scannerlink.h"
#include "testtime.h"

using namespace sanetest;

namespace {

// Wake-ups of the backend's own thread so far (the context switches of the
// thread named "savrin-sane"); -1 when it is not running.
long long linkThreadWakeUps()
{
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir)
        return -1;
    long long total = -1;
    while (dirent* entry = ::readdir(dir)) {
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(task + "/comm");
        std::string name;
        if (!std::getline(comm, name) || name != "savrin-sane")
            continue;
        std::ifstream status(task + "/status");
        std::string key;
        long long value = 0;
        total = 0;
        while (status >> key) {
            if (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") {
                status >> value;
                total += value;
            }
        }
    }
    ::closedir(dir);
    return total;
}

bool isStart(const std::vector<uint8_t>& c)
{
    return c.size() == 5 && c[0] == 0x1A && c[1] == 0x40;
}

bool isAbort(const std::vector<uint8_t>& c)
{
    return c == std::vector<uint8_t>{0x1A, 0x1B, 0x41, 0x01};
}

} // namespace

class Link : public SaneFixture
{
};

// A frontend's signal handler cancels while the start command is on its way
// (after the link's last look at the cancel count): sane_start says
// cancelled, the scanner is stopped at once, and no sheet is lost.
TEST_F(Link, ACancelWhileTheStartCommandGoesOutStopsTheScan)
{
    scansim::addSheets(4);
    openBackend();
    // Left in place until sane_exit: the link's thread may still be in it
    // when sane_start returns.
    auto fired = std::make_shared<std::atomic<bool>>(false);
    SANE_Handle handle = h;
    savrinsane::activeLink()->beforeStartCommand = [handle, fired] {
        if (!fired->exchange(true))
            sane_savrin_cancel(handle);
    };
    scansim::clearCommands();
    EXPECT_EQ(sane_savrin_start(h), SANE_STATUS_CANCELLED);
    ASSERT_TRUE(fired->load());
    SANE_Byte b[16];
    SANE_Int len = 0;
    EXPECT_EQ(sane_savrin_read(h, b, sizeof b, &len), SANE_STATUS_CANCELLED);

    // The start went out, and the stop right behind it.
    const auto until = std::chrono::steady_clock::now() + testtime::ceiling(10000);
    auto stopped = [] {
        const auto sent = scansim::commandsExceptQueries();
        auto start = std::find_if(sent.begin(), sent.end(), isStart);
        return start != sent.end() && std::find_if(start, sent.end(), isAbort) != sent.end();
    };
    while (!stopped() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(stopped()) << "the scan the cancelled sane_start began was not stopped";

    // Every sheet comes, in order, from the first: a sheet the scanner had
    // drawn in before it stopped comes first.
    std::vector<Frame> frames;
    EXPECT_EQ(readBatch(frames), SANE_STATUS_NO_DOCS);
    ASSERT_EQ(frames.size(), 8u);
    for (size_t i = 0; i < frames.size(); ++i) {
        scansim::Side side;
        EXPECT_EQ(sheetNumber(frames[i], &side), int(i / 2) + 1) << i;
        EXPECT_EQ(side, i % 2 ? scansim::Side::Back : scansim::Side::Front) << i;
    }
}

// With no device open the backend's thread waits for a request without a
// tick; with a handle open and no scan it waits for the core's next event.
TEST_F(Link, TheLinksThreadSleepsWhileThereIsNothingToDo)
{
    scansim::addSheets(1);
    const SANE_Device** list = nullptr;
    ASSERT_EQ(sane_savrin_get_devices(&list, SANE_FALSE), SANE_STATUS_GOOD);
    ASSERT_NE(list[0], nullptr);
    long long before = linkThreadWakeUps();
    ASSERT_GE(before, 0) << "the backend's thread is not found";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_LE(linkThreadWakeUps() - before, 2) << "with no device open";

    openBackend();
    EXPECT_EQ(getWord(SANE_NAME_PAGE_LOADED), SANE_TRUE); // the scanner has settled
    before = linkThreadWakeUps();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_LE(linkThreadWakeUps() - before, 4) << "with a handle open";
}

// A frontend that calls nothing more while its scan runs (a network daemon
// whose client died while the daemon waited for it): the feeder stops, then
// the scanner is closed, so that another program can open it. A frontend
// that comes back after all reads its page and scans the sheets left.
TEST_F(Link, AFrontendThatFallsSilentHasTheFeederStoppedThenTheScannerClosed)
{
    scansim::addSheets(12);
    // Set before the link's thread starts, at the open.
    savrinsane::activeLink()->silentStop = std::chrono::milliseconds(1000);
    savrinsane::activeLink()->silentClose = std::chrono::milliseconds(3000);
    openBackend();
    ASSERT_EQ(setString(SANE_NAME_SCAN_SOURCE, "ADF Front"), SANE_STATUS_GOOD);
    scansim::clearCommands();
    ASSERT_EQ(sane_savrin_start(h), SANE_STATUS_GOOD);

    auto waitFor = [](auto done) {
        const auto until = std::chrono::steady_clock::now() + testtime::ceiling(20000);
        while (!done() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return done();
    };
    EXPECT_TRUE(waitFor([] {
        const auto sent = scansim::commandsExceptQueries();
        return std::find_if(sent.begin(), sent.end(), isAbort) != sent.end();
    })) << "the feeder was not stopped";
    EXPECT_TRUE(waitFor([] { return !scansim::deviceOpen(); })) << "the scanner was not closed";
    EXPECT_GT(scansim::traySheets(), 0);

    Frame held;
    std::vector<uint8_t> buf(65536);
    SANE_Int len = 0;
    SANE_Status st;
    while ((st = sane_savrin_read(h, buf.data(), SANE_Int(buf.size()), &len)) == SANE_STATUS_GOOD)
        held.data.insert(held.data.end(), buf.begin(), buf.begin() + len);
    EXPECT_EQ(st, SANE_STATUS_EOF);
    EXPECT_FALSE(held.data.empty());
    const int left = scansim::traySheets();
    std::vector<Frame> frames;
    EXPECT_EQ(readBatch(frames), SANE_STATUS_NO_DOCS);
    EXPECT_EQ(int(frames.size()), left);
    EXPECT_TRUE(scansim::deviceOpen());
}
