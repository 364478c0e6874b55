// The scanner core on its own, as a consumer without Qt uses it: events
// drained in order, pages it owns, lost sheets named, back-pressure by page
// memory, a device list that opens nothing, a libusb context of its own.

#include <gtest/gtest.h>

#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "corelog.h"
#include "pagepool.h"
#include "scannercore.h"
#include "scannersim.h"
#include "testtime.h"

using namespace savrin::core;

namespace {

// Events as a line each, for comparing sequences and for failure messages.
std::string describe(const Event& e)
{
    switch (e.kind) {
    case Event::Kind::State:
        return std::string("state ") + stateName(e.state);
    case Event::Kind::Sheet:
        return "sheet " + std::to_string(e.sheet);
    case Event::Kind::SheetLost:
        return "lost " + std::to_string(e.sheet) + " (" + lossReasonName(e.loss) + ")";
    case Event::Kind::ScanEnd:
        return std::string("end ") + scanEndName(e.end);
    case Event::Kind::DeviceLost:
        return "device lost";
    }
    return "?";
}

class Core : public ::testing::Test
{
protected:
    void SetUp() override { scansim::reset(); }
    void TearDown() override { scanner.release(); }

    // The next event within the ceiling; false when none came.
    bool next(Event& e, int baseMs = 20000)
    {
        const auto until = std::chrono::steady_clock::now() + testtime::ceiling(baseMs);
        while (std::chrono::steady_clock::now() < until)
            if (scanner.nextEvent(e, std::chrono::milliseconds(100)))
                return true;
        return false;
    }
    bool waitForState(DeviceState state)
    {
        Event e;
        while (next(e)) {
            seen.push_back(describe(e));
            if (e.kind == Event::Kind::State && e.state == state)
                return true;
        }
        return false;
    }
    // Takes events until the end of the scan; the sheets' events are kept,
    // with their pages unless `keepPages` is false.
    bool scanToEnd(std::vector<Event>& sheets, bool keepPages = true)
    {
        Event e;
        while (next(e, 60000)) {
            seen.push_back(describe(e));
            if (e.kind == Event::Kind::ScanEnd) {
                end = std::move(e);
                return true;
            }
            if (!keepPages) {
                e.front.reset();
                e.back.reset();
            }
            if (e.kind == Event::Kind::Sheet || e.kind == Event::Kind::SheetLost)
                sheets.push_back(std::move(e));
            e = Event();
        }
        return false;
    }
    std::string timeline() const
    {
        std::ostringstream out;
        for (const std::string& s : seen)
            out << "  " << s << "\n";
        return out.str();
    }

    Scanner scanner;
    std::vector<std::string> seen;
    Event end;
};

} // namespace

// Every image type: the pages come in the scan's format and resolution,
// numbered by sheet, each side where the scan asked for it, then one end.
TEST_F(Core, PagesOfEveryImageTypeInOrderThenOneEnd)
{
    struct Case {
        int imageType, dpi, side;
        PixelFormat format;
    };
    const Case cases[] = {{0, 200, 0, PixelFormat::Bw1}, {1, 300, 1, PixelFormat::Grey8}, {2, 200, 2, PixelFormat::Bgr24}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.imageType);
        scansim::reset();
        seen.clear();
        scansim::addSheets(3, scansim::card());
        ScanSettings settings;
        settings.imageType = c.imageType;
        settings.dpi = c.dpi;
        settings.scanSide = c.side;
        ASSERT_TRUE(scanner.open(settings));
        ASSERT_TRUE(waitForState(DeviceState::PaperOn)) << timeline();
        ASSERT_TRUE(scanner.startScan(0));
        std::vector<Event> sheets;
        ASSERT_TRUE(scanToEnd(sheets)) << timeline();
        EXPECT_EQ(end.end, ScanEndReason::Finished);
        ASSERT_EQ(sheets.size(), 3u) << timeline();
        for (size_t i = 0; i < sheets.size(); ++i) {
            const Event& s = sheets[i];
            ASSERT_EQ(s.kind, Event::Kind::Sheet);
            EXPECT_EQ(s.sheet, int(i) + 1);
            EXPECT_EQ(s.front != nullptr, c.side != 2);
            EXPECT_EQ(s.back != nullptr, c.side != 1);
            for (const Page* p : {s.front.get(), s.back.get()}) {
                if (!p)
                    continue;
                EXPECT_EQ(p->format(), c.format);
                EXPECT_EQ(p->dpi(), c.dpi);
                EXPECT_EQ(p->sheet(), int(i) + 1);
                EXPECT_GE(size_t(p->stride()), p->rowBytes());
                // A card of 85.6 mm across, within a few pixels.
                EXPECT_NEAR(p->width(), 85.6 / 25.4 * c.dpi, 0.03 * c.dpi) << p->width();
            }
        }
        scanner.close();
    }
}

// A sheet read while the scanner reports a double feed is named lost, in
// its place; the error ends the scan after it.
TEST_F(Core, ADoubleFeedIsNamedLostAndEndsTheScan)
{
    std::vector<scansim::Sheet> tray(3, scansim::card());
    tray[1].errorBits = 0x40;
    tray[1].errorTiming = scansim::ErrorTiming::WithImageReady;
    scansim::loadTray(tray);
    ASSERT_TRUE(scanner.open(ScanSettings()));
    ASSERT_TRUE(waitForState(DeviceState::PaperOn)) << timeline();
    ASSERT_TRUE(scanner.startScan(0));
    std::vector<Event> sheets;
    ASSERT_TRUE(scanToEnd(sheets)) << timeline();
    ASSERT_EQ(sheets.size(), 2u) << timeline();
    EXPECT_EQ(sheets[0].kind, Event::Kind::Sheet);
    EXPECT_EQ(sheets[1].kind, Event::Kind::SheetLost);
    EXPECT_EQ(sheets[1].sheet, 2);
    EXPECT_EQ(sheets[1].loss, LossReason::DoubleFeed);
    EXPECT_FALSE(sheets[1].detail.empty());
    EXPECT_EQ(end.end, ScanEndReason::Error);
    EXPECT_EQ(end.state, DeviceState::DoubleFeed);
    EXPECT_EQ(scansim::sheetsFed(), 2);
}

// Pages the consumer keeps hold the worker once the page memory is used up,
// and the scanner keeps the sheets behind; dropping them lets the scan go on.
TEST_F(Core, PagesKeptByTheConsumerHoldTheScanner)
{
    scansim::addSheets(6, scansim::card());
    ASSERT_TRUE(scanner.open(ScanSettings()));
    scanner.setPageBytes(1);       // one sheet's pages at a time
    scanner.setRawQueueBytes(1);   // one raw sheet waiting
    ASSERT_TRUE(waitForState(DeviceState::PaperOn)) << timeline();
    ASSERT_TRUE(scanner.startScan(0));
    Event first;
    do
        ASSERT_TRUE(next(first)) << timeline();
    while (first.kind != Event::Kind::Sheet);
    // Sheet 1 kept and sheet 2 in the worker waiting for memory: with no
    // room in the queue the scanner holds sheet 3, poll after poll.
    const auto until = std::chrono::steady_clock::now() + testtime::ceiling(20000);
    while (scansim::sheetsDelivered() < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(scansim::sheetsDelivered(), 2);
    const int queries = scansim::stateQueries();
    while (scansim::stateQueries() < queries + 6 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(scansim::stateQueries(), queries + 6);
    EXPECT_EQ(scansim::sheetsDelivered(), 2);
    first = Event(); // the pages go back
    std::vector<Event> sheets;
    ASSERT_TRUE(scanToEnd(sheets, false)) << timeline();
    EXPECT_EQ(sheets.size(), 5u) << timeline();
    EXPECT_EQ(scansim::sheetsDelivered(), 6);
    sheets.clear();
    EXPECT_EQ(scanner.pagePool().bytesOut(), 0u);
}

// Pages stay valid after the core that made them is gone.
TEST_F(Core, PagesOutliveTheCore)
{
    scansim::addSheets(1, scansim::card());
    PagePtr kept;
    {
        Scanner own;
        ASSERT_TRUE(own.open(ScanSettings()));
        Event e;
        const auto until = std::chrono::steady_clock::now() + testtime::ceiling(20000);
        bool started = false;
        while (!kept && std::chrono::steady_clock::now() < until) {
            if (!own.nextEvent(e, std::chrono::milliseconds(100)))
                continue;
            if (!started && e.kind == Event::Kind::State && e.state == DeviceState::PaperOn)
                started = own.startScan(0);
            if (e.kind == Event::Kind::Sheet)
                kept = std::move(e.front);
        }
    }
    ASSERT_TRUE(kept);
    unsigned sum = 0;
    for (int y = 0; y < kept->height(); ++y)
        sum += kept->row(y)[kept->rowBytes() - 1];
    EXPECT_GT(sum, 0u);
}

// Listing touches nothing: no open, no command, not even a state query. The
// core's libusb is a context of its own; the default one stays the host's.
TEST_F(Core, PresenceOpensNothingAndTheDefaultContextIsLeftAlone)
{
    EXPECT_TRUE(scanner.present());
    EXPECT_FALSE(scansim::deviceOpen());
    EXPECT_EQ(scansim::openHandles(), 0);
    EXPECT_TRUE(scansim::commands().empty());
    EXPECT_EQ(scansim::libusbInits(), 0);
    EXPECT_EQ(scansim::libusbContexts(), 1);
    scansim::unplug();
    EXPECT_FALSE(scanner.present());
    scansim::plug();
    scanner.release();
    EXPECT_EQ(scansim::libusbContexts(), 0);
}

// Why an open fails is said.
TEST_F(Core, AFailedOpenSaysWhy)
{
    scansim::unplug();
    std::string why;
    EXPECT_FALSE(scanner.open(ScanSettings(), &why));
    EXPECT_EQ(why, "no scanner is attached");
    scansim::plug();
    scansim::injectFault(scansim::Fault::CommandWriteError, 1, 1);
    EXPECT_FALSE(scanner.open(ScanSettings(), &why));
    EXPECT_NE(why.find("image type"), std::string::npos) << why;
    EXPECT_FALSE(scanner.isOpen());
    EXPECT_FALSE(scansim::deviceOpen());
}

// The identity a network service derives its stable name from: the serial
// number the scanner gives, and its place on the bus.
TEST_F(Core, TheOpenedScannerIsKnownBySerialNumberAndBusPath)
{
    EXPECT_TRUE(scanner.identity().serial.empty());
    ASSERT_TRUE(scanner.open(ScanSettings()));
    EXPECT_EQ(scanner.identity().serial, "SIM0000001");
    EXPECT_EQ(scanner.identity().usbPath, "1-4.2");
    scanner.close();
    // A serial number is printable text only, however the device spells it.
    setenv("SCANSIM_SERIAL", "AB\x01 C\x7f""D", 1);
    ASSERT_TRUE(scanner.open(ScanSettings()));
    unsetenv("SCANSIM_SERIAL");
    EXPECT_EQ(scanner.identity().serial, "ABCD");
}
