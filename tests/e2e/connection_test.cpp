// The facade's connection to the scanner, through the simulated bus.

#include <gtest/gtest.h>
#include <libusb.h>

#include "recorder.h"
#include "savrinscan.h"
#include "scannersim.h"

using namespace savrin;
using Bytes = std::vector<uint8_t>;

namespace {

const Bytes kDpi200{0x1A, 0x52, 0xC8, 0x00, 0xC8, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
const Bytes kTypeDefault{0x1A, 0x53, 0x01, 0x00, 0x08, 0x07, 0x1A};
const Bytes kCheckOn{0x1A, 0x5D, 0x01, 0x01, 0, 0, 0, 0, 0, 0};

class Connection : public ::testing::Test
{
protected:
    void SetUp() override { scansim::reset(); }
    void TearDown() override
    {
        dev.Release();
        EXPECT_EQ(scansim::openHandles(), 0);
        EXPECT_EQ(scansim::deviceListsOutstanding(), 0);
    }

    SavrinScan dev;
};

} // namespace

TEST_F(Connection, NoScannerOnTheBus)
{
    scansim::unplug();
    scansim::setOtherDevices({{0x1d6b, 0x0002, false}}, {{0x046d, 0xc52b, false}});
    e2e::Recorder rec(dev);
    ASSERT_TRUE(dev.Initialize());
    EXPECT_FALSE(dev.OpenDevice());
    EXPECT_FALSE(dev.OpenDevice());
    EXPECT_EQ(scansim::deviceListsOutstanding(), 0);
    EXPECT_TRUE(rec.log().isEmpty());
    // Plugged in later: found by the next attempt.
    scansim::plug();
    EXPECT_TRUE(dev.OpenDevice());
    EXPECT_TRUE(scansim::interfaceClaimed());
}

TEST_F(Connection, UnreadableDescriptorsBeforeTheScanner)
{
    scansim::setOtherDevices({{0x1111, 0x2222, true}, {0x3333, 0x4444, false}, {0x5555, 0x6666, true}}, {});
    e2e::Recorder rec(dev);
    ASSERT_TRUE(dev.Initialize());
    EXPECT_TRUE(dev.OpenDevice());
    EXPECT_EQ(rec.log().count("libusb_get_device_descriptor error: LIBUSB_ERROR_IO"), 2);
    EXPECT_EQ(scansim::deviceListsOutstanding(), 0);
}

TEST_F(Connection, OpenAndClaimFailures)
{
    struct Case {
        scansim::Call call;
        int error;
        const char* logLine;
    };
    const Case cases[] = {
        {scansim::Call::GetDeviceList, LIBUSB_ERROR_NO_MEM, "libusb_get_device_list count = LIBUSB_ERROR_NO_MEM"},
        {scansim::Call::Open, LIBUSB_ERROR_ACCESS, "libusb_open error: LIBUSB_ERROR_ACCESS"},
        {scansim::Call::ClaimInterface, LIBUSB_ERROR_BUSY, "libusb_claim_interface error: LIBUSB_ERROR_BUSY"},
    };
    ASSERT_TRUE(dev.Initialize());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logLine);
        e2e::Recorder rec(dev);
        scansim::failCall(c.call, c.error);
        EXPECT_FALSE(dev.OpenDevice());
        EXPECT_EQ(rec.log(), QStringList{c.logLine});
        EXPECT_EQ(scansim::openHandles(), 0); // handle closed again
        EXPECT_EQ(scansim::deviceListsOutstanding(), 0);
        EXPECT_FALSE(scansim::interfaceClaimed());
        EXPECT_TRUE(scansim::commands().empty());
        // The same object opens once the fault is gone.
        scansim::failCall(c.call, 0);
        EXPECT_TRUE(dev.OpenDevice());
        dev.CloseDevice();
        scansim::clearCommands();
    }
}

// The kernel driver detached at open gets its interface back at the close,
// and after an open that fails once it was detached.
TEST_F(Connection, KernelDriverIsDetachedAndReattached)
{
    scansim::setKernelDriverActive(true);
    ASSERT_TRUE(dev.Initialize());
    ASSERT_TRUE(dev.OpenDevice());
    EXPECT_TRUE(scansim::kernelDriverDetached());
    EXPECT_TRUE(scansim::interfaceClaimed());
    dev.CloseDevice();
    EXPECT_TRUE(scansim::kernelDriverActive());
    EXPECT_FALSE(scansim::kernelDriverDetached());

    scansim::failCall(scansim::Call::ClaimInterface, LIBUSB_ERROR_ACCESS);
    EXPECT_FALSE(dev.OpenDevice());
    EXPECT_TRUE(scansim::kernelDriverActive());
    scansim::failCall(scansim::Call::ClaimInterface, 0);
    // Without a driver to detach there is nothing to give back.
    scansim::setKernelDriverActive(false);
    ASSERT_TRUE(dev.OpenDevice());
    dev.CloseDevice();
    EXPECT_FALSE(scansim::kernelDriverActive());
}

// The three settings commands go out first, in order, with the bytes the
// settings have patched in; changes while open wait for the next open.
TEST_F(Connection, SettingsCommandsAtOpen)
{
    ASSERT_TRUE(dev.Initialize());
    ASSERT_TRUE(dev.OpenDevice());
    auto sent = scansim::commands();
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(sent[0], kDpi200);
    EXPECT_EQ(sent[1], kTypeDefault);
    EXPECT_EQ(sent[2], kCheckOn);
    EXPECT_EQ(sent[3], (Bytes{0x1A, 0x1B, 0x43})); // the drain's first state query

    SavrinConfig* cfg = dev.GetSavrinCfg();
    cfg->setDPI(600);
    cfg->setImageType(2);
    cfg->setLightColor(4);
    cfg->setDoublePaperCheck(false);
    scansim::clearCommands();
    // Nothing reaches the scanner while it is open...
    EXPECT_TRUE(scansim::commandsExceptQueries().empty());
    EXPECT_EQ(scansim::settings().dpi, 200);

    dev.CloseDevice();
    ASSERT_TRUE(dev.OpenDevice());
    auto reopened = scansim::commandsExceptQueries();
    ASSERT_EQ(reopened.size(), 3u);
    EXPECT_EQ(reopened[0], (Bytes{0x1A, 0x52, 0x58, 0x02, 0x58, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(reopened[1], (Bytes{0x1A, 0x53, 0x01, 0x01, 0x08, 0x04, 0x1A}));
    EXPECT_EQ(reopened[2], (Bytes{0x1A, 0x5D, 0x00, 0x01, 0, 0, 0, 0, 0, 0}));
    scansim::DeviceSettings s = scansim::settings();
    EXPECT_EQ(s.dpi, 600);
    EXPECT_TRUE(s.colour);
    EXPECT_EQ(s.light, 4);
    EXPECT_FALSE(s.doubleCheck);
}

// A settings command that the scanner did not take leaves it scanning with
// other settings than the library's (grey data read as colour): the device
// is not opened, says why, and holds nothing; the next open works.
TEST_F(Connection, FailingSettingsWriteDoesNotOpen)
{
    struct Case {
        const char* name;
        scansim::Fault fault;
        int skip; // settings commands before the failing one
        const char* logged;
    };
    const Case cases[] = {
        {"resolution fails", scansim::Fault::CommandWriteError, 0, "resolution setting (LIBUSB_ERROR_IO"},
        {"image type fails", scansim::Fault::CommandWriteError, 1, "image type setting (LIBUSB_ERROR_IO"},
        {"double-feed check short", scansim::Fault::CommandWriteShort, 2, "double-feed check setting (short write"},
    };
    ASSERT_TRUE(dev.Initialize());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::Recorder rec(dev);
        scansim::injectFault(c.fault, c.skip, 1);
        EXPECT_FALSE(dev.OpenDevice());
        EXPECT_TRUE(rec.log().join('\n').contains(c.logged)) << rec.log().join('\n').toStdString();
        EXPECT_FALSE(scansim::interfaceClaimed());
        EXPECT_EQ(scansim::openHandles(), 0);
        ASSERT_TRUE(dev.OpenDevice());
        dev.CloseDevice();
    }
}

TEST_F(Connection, CloseReleasesAndClosesAndReopens)
{
    ASSERT_TRUE(dev.Initialize());
    ASSERT_TRUE(dev.OpenDevice());
    EXPECT_FALSE(dev.OpenDevice()); // already open: refused, nothing opened twice
    EXPECT_EQ(scansim::openHandles(), 1);
    dev.CloseDevice();
    EXPECT_FALSE(scansim::interfaceClaimed());
    EXPECT_FALSE(scansim::deviceOpen());
    dev.CloseDevice(); // a second close does nothing
    ASSERT_TRUE(dev.OpenDevice());
    EXPECT_TRUE(scansim::interfaceClaimed());
}

TEST_F(Connection, ReleaseClosesFirstAndIsIdempotent)
{
    ASSERT_TRUE(dev.Initialize());
    ASSERT_TRUE(dev.OpenDevice());
    dev.Release();
    EXPECT_FALSE(scansim::deviceOpen());
    EXPECT_FALSE(scansim::interfaceClaimed());
    dev.Release();
    EXPECT_FALSE(dev.OpenDevice());
    // A released facade can be brought up again.
    ASSERT_TRUE(dev.Initialize());
    EXPECT_TRUE(dev.OpenDevice());
}

TEST_F(Connection, InitializeFailureAndCallsBeforeInitialize)
{
    // Before Initialize every operation refuses without touching the bus.
    EXPECT_FALSE(dev.OpenDevice());
    EXPECT_FALSE(dev.StartScan(0));
    dev.AbortScan();
    dev.CloseDevice();
    dev.Release();
    EXPECT_TRUE(scansim::commands().empty());
    EXPECT_NE(dev.GetSavrinCfg(), nullptr);

    // Brought up on a libusb context of its own with warnings as the message
    // level, shut down by Release; the default context, which a host
    // program may use, is never touched.
    ASSERT_TRUE(dev.Initialize());
    EXPECT_EQ(scansim::libusbContexts(), 1);
    EXPECT_EQ(scansim::libusbContextLogLevel(), LIBUSB_LOG_LEVEL_WARNING);
    EXPECT_EQ(scansim::libusbInits(), 0);
    EXPECT_EQ(scansim::libusbLogLevel(), -1);
    dev.Release();
    EXPECT_EQ(scansim::libusbContexts(), 0);
    EXPECT_EQ(scansim::libusbInits(), 0);

    scansim::failCall(scansim::Call::Init, LIBUSB_ERROR_OTHER);
    EXPECT_FALSE(dev.Initialize());
    EXPECT_FALSE(dev.OpenDevice());
    dev.Release(); // does nothing
    scansim::failCall(scansim::Call::Init, 0);
    EXPECT_TRUE(dev.Initialize());
}

// The start command carries the page limit, written anew before every send,
// and goes out only while the scanner reports paper ready.
TEST_F(Connection, StartCommandPageLimits)
{
    e2e::Recorder rec(dev);
    ASSERT_TRUE(dev.Initialize());
    ASSERT_TRUE(dev.OpenDevice());
    EXPECT_FALSE(dev.StartScan(0)); // standby, empty tray
    dev.AbortScan();

    const std::pair<int, Bytes> cases[] = {
        {0, {0x1A, 0x40, 0x00, 0x00, 0x00}},
        {300, {0x1A, 0x40, 0x2C, 0x01, 0x00}},
        {0, {0x1A, 0x40, 0x00, 0x00, 0x00}},
    };
    int round = 0;
    for (const auto& [limit, expected] : cases) {
        SCOPED_TRACE(limit);
        scansim::clearCommands();
        scansim::addSheets(1, [] {
            scansim::Sheet s;
            s.rawLength = 200000;
            return s;
        }());
        ASSERT_TRUE(rec.waitFor([&] { return rec.infosLocked().size() > 0 && rec.infosLocked().back() == ePaperOn; }));
        rec.clear();
        EXPECT_TRUE(dev.StartScan(ushort(limit)));
        auto sent = scansim::commandsExceptQueries();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], expected);
        // While the scan runs a further start is refused and sends nothing.
        ASSERT_TRUE(rec.waitForInfo(eScanning));
        EXPECT_FALSE(dev.StartScan(0));
        ASSERT_TRUE(rec.waitForScanEnds(1));
        EXPECT_EQ(scansim::commandsExceptQueries().size(), 1u);
        ++round;
    }
    EXPECT_EQ(scansim::sheetsDelivered(), round);
    EXPECT_EQ(scansim::commands().front(), (Bytes{0x1A, 0x1B, 0x43}));
}

TEST_F(Connection, StartAndAbortWriteFailures)
{
    e2e::Recorder rec(dev);
    scansim::addSheets(2);
    ASSERT_TRUE(dev.Initialize());
    ASSERT_TRUE(dev.OpenDevice());
    ASSERT_TRUE(rec.waitForInfo(ePaperOn));

    scansim::injectFault(scansim::Fault::CommandWriteError);
    EXPECT_FALSE(dev.StartScan(0));
    EXPECT_TRUE(rec.log().contains("libusb_bulk_transfer error: LIBUSB_ERROR_IO"));
    scansim::injectFault(scansim::Fault::CommandWriteShort);
    EXPECT_FALSE(dev.StartScan(0));
    scansim::injectFault(scansim::Fault::CommandWriteError);
    rec.clear();
    dev.AbortScan();
    EXPECT_TRUE(rec.log().contains("libusb_bulk_transfer error: LIBUSB_ERROR_IO"));
    EXPECT_EQ(scansim::traySheets(), 2);
}

TEST_F(Connection, AbortCommandBytes)
{
    ASSERT_TRUE(dev.Initialize());
    ASSERT_TRUE(dev.OpenDevice());
    scansim::clearCommands();
    dev.AbortScan();
    EXPECT_EQ(scansim::commandsExceptQueries(), (std::vector<Bytes>{{0x1A, 0x1B, 0x41, 0x01}}));
}
