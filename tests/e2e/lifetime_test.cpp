// Who owns what, and calls from the library's own threads: the BMP buffers
// without a receiver, the facade destroyed without Release, and CloseDevice
// or Release called from slots that run directly on the polling thread or
// the worker (as programs do that connect lambdas without a context object).

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "recorder.h"
#include "savrinscan.h"
#include "scannersim.h"
#include "testtime.h"

using namespace savrin;

namespace {

// Waits for `pred`, at most the scaled ceiling of baseMs.
template <typename Pred>
bool eventually(Pred pred, int baseMs = 20000)
{
    const auto until = std::chrono::steady_clock::now() + testtime::ceiling(baseMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class Lifetime : public ::testing::Test
{
protected:
    void SetUp() override { scansim::reset(); }
    void TearDown() override
    {
        EXPECT_TRUE(eventually([] { return scansim::openHandles() == 0 || scansim::deviceOpen(); }));
    }
};

} // namespace

// Nothing connected to ImageGenerated: the library frees both BMPs of every
// sheet (the leak checker of the sanitizer build watches), and the scan
// still ends.
TEST_F(Lifetime, NoImageReceiverLeaksNothing)
{
    scansim::addSheets(2, scansim::card());
    SavrinScan dev;
    std::atomic<int> ends{0};
    std::atomic<int> infos{0};
    QObject::connect(&dev, &SavrinScan::ScanEnd, [&] { ++ends; });
    QObject::connect(&dev, &SavrinScan::InfoChanged, [&](eDeviceInfo i) {
        if (i == ePaperOn)
            ++infos;
    });
    ASSERT_TRUE(dev.Initialize());
    ASSERT_TRUE(dev.OpenDevice());
    ASSERT_TRUE(eventually([&] { return infos > 0; }));
    ASSERT_TRUE(dev.StartScan(0));
    ASSERT_TRUE(eventually([&] { return ends == 1; }));
    EXPECT_EQ(scansim::sheetsDelivered(), 2);
    dev.Release();
}

// A facade destroyed while open, scanning, without Release: the threads are
// stopped before the objects go, the device is closed, libusb shut down.
TEST_F(Lifetime, DestructorReleases)
{
    scansim::addSheets(3, scansim::card());
    auto dev = std::make_unique<SavrinScan>();
    std::atomic<int> images{0};
    std::atomic<bool> paper{false};
    QObject::connect(dev.get(), &SavrinScan::ImageGenerated, [&](uchar* f, int, uchar* b, int) {
        delete[] f;
        delete[] b;
        ++images;
    });
    QObject::connect(dev.get(), &SavrinScan::InfoChanged, [&](eDeviceInfo i) { paper = paper || i == ePaperOn; });
    ASSERT_TRUE(dev->Initialize());
    ASSERT_TRUE(dev->OpenDevice());
    ASSERT_TRUE(eventually([&] { return paper.load(); }));
    ASSERT_TRUE(dev->StartScan(0));
    ASSERT_TRUE(eventually([&] { return images >= 1; }));
    dev.reset();
    EXPECT_FALSE(scansim::deviceOpen());
    EXPECT_EQ(scansim::openHandles(), 0);
    EXPECT_EQ(scansim::libusbInits(), 0);
}

// CloseDevice and Release from slots on the library's threads: the thread
// that runs the slot is not joined with itself; it ends when the slot
// returns. The device is closed, and after a close it opens again.
TEST_F(Lifetime, CloseOrReleaseFromALibrarySlot)
{
    enum class Where { Disconnected, Scanning, Image, ScanEnd };
    struct Case {
        const char* name;
        Where where;
        bool release;
    };
    const Case cases[] = {
        {"close on eError_Disconnected", Where::Disconnected, false},
        {"close on eScanning", Where::Scanning, false},
        {"close inside ImageGenerated", Where::Image, false},
        {"release inside ImageGenerated", Where::Image, true},
        {"close on ScanEnd", Where::ScanEnd, false},
        {"release on eError_Disconnected", Where::Disconnected, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scansim::reset();
        scansim::addSheets(3, scansim::card());
        SavrinScan dev;
        std::atomic<bool> paper{false};
        std::atomic<bool> acted{false};
        std::atomic<bool> done{false};
        auto act = [&] {
            if (acted.exchange(true))
                return;
            if (c.release)
                dev.Release();
            else
                dev.CloseDevice();
            done = true;
        };
        QObject::connect(&dev, &SavrinScan::InfoChanged, [&](eDeviceInfo i) {
            paper = paper || i == ePaperOn;
            if ((c.where == Where::Disconnected && i == eError_Disconnected) ||
                (c.where == Where::Scanning && i == eScanning))
                act();
        });
        QObject::connect(&dev, &SavrinScan::ImageGenerated, [&](uchar* f, int, uchar* b, int) {
            delete[] f;
            delete[] b;
            if (c.where == Where::Image)
                act();
        });
        QObject::connect(&dev, &SavrinScan::ScanEnd, [&] {
            if (c.where == Where::ScanEnd)
                act();
        });
        ASSERT_TRUE(dev.Initialize());
        ASSERT_TRUE(dev.OpenDevice());
        ASSERT_TRUE(eventually([&] { return paper.load(); }));
        if (c.where == Where::Disconnected)
            scansim::unplug();
        else
            ASSERT_TRUE(dev.StartScan(2)); // a sheet stays in the tray for the reopen
        ASSERT_TRUE(eventually([&] { return done.load(); }));
        EXPECT_TRUE(eventually([] { return !scansim::deviceOpen() && scansim::openHandles() == 0; }));
        if (!c.release) {
            // Closed from the slot; the owner's thread can open it again.
            if (c.where == Where::Disconnected)
                scansim::plug();
            paper = false;
            ASSERT_TRUE(dev.OpenDevice());
            EXPECT_TRUE(eventually([&] { return paper.load(); }));
            dev.CloseDevice();
        } else {
            EXPECT_EQ(scansim::libusbContexts(), 0);
        }
        dev.Release();
    }
}

// A thread stopped from its own slot still finishes the delivery of the
// signal after the slot returns, which reads the facade: the next
// OpenDevice and the destructor wait for it. The slot lingers after its
// close, so an owner that did not wait would be through first.
TEST_F(Lifetime, AThreadClosedFromItsSlotIsWaitedFor)
{
    enum class Where { Scanning, Image };
    enum class Then { Reopen, Destroy };
    struct Case {
        const char* name;
        Where where;
        Then then;
    };
    const Case cases[] = {
        {"polling thread, reopen", Where::Scanning, Then::Reopen},
        {"polling thread, destroy", Where::Scanning, Then::Destroy},
        {"worker, reopen", Where::Image, Then::Reopen},
        {"worker, destroy", Where::Image, Then::Destroy},
    };
    // Outlive each case, whatever the thread does.
    static std::atomic<bool> acted{false}, returned{false}, paper{false};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scansim::reset();
        scansim::addSheets(3, scansim::card());
        acted = returned = paper = false;
        auto dev = std::make_unique<SavrinScan>();
        SavrinScan* raw = dev.get();
        auto act = [raw] {
            if (acted)
                return;
            raw->CloseDevice();
            acted = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            returned = true;
        };
        QObject::connect(raw, &SavrinScan::InfoChanged, [c, act](eDeviceInfo i) {
            paper = paper || i == ePaperOn;
            if (c.where == Where::Scanning && i == eScanning)
                act();
        });
        QObject::connect(raw, &SavrinScan::ImageGenerated, [c, act](uchar* f, int, uchar* b, int) {
            delete[] f;
            delete[] b;
            if (c.where == Where::Image)
                act();
        });
        ASSERT_TRUE(dev->Initialize());
        ASSERT_TRUE(dev->OpenDevice());
        ASSERT_TRUE(eventually([] { return paper.load(); }));
        ASSERT_TRUE(dev->StartScan(2));
        ASSERT_TRUE(eventually([] { return acted.load(); }));
        if (c.then == Then::Reopen) {
            paper = false;
            ASSERT_TRUE(dev->OpenDevice());
            EXPECT_TRUE(returned.load());
            EXPECT_TRUE(eventually([] { return paper.load(); }));
            dev->CloseDevice();
        }
        dev.reset();
        EXPECT_TRUE(returned.load());
        EXPECT_FALSE(scansim::deviceOpen());
    }
}
