// Whole scans through the shipped library and the simulated scanner, driven
// as the program drives them: connect the signals, wait for paper, start,
// collect the pages.

#include <gtest/gtest.h>

#include <QImage>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "pagecheck.h"
#include "facadeaccess.h"
#include "recorder.h"
#include "savrinscan.h"
#include "scannercore.h"
#include "scannersim.h"

using namespace savrin;

namespace {

const int kChunk = 3981312;

// Sheets of the long run. The ThreadSanitizer build runs fewer: every sheet
// takes the same hand-over between the polling thread and the worker, and a
// race of that hand-over shows within the first few.
#ifdef E2E_THREAD_CHECK_SUBSET
const int kManySheets = 30;
#else
const int kManySheets = 100;
#endif

struct Config {
    const char* name;
    int dpi;
    int type;      // 0 bw, 1 grey, 2 colour
    int threshold; // for bw
    int side;      // 0 both, 1 front, 2 back, 3 invalid
    double tilt;
};

scansim::Sheet cardSheet()
{
    return scansim::card();
}

class Scan : public e2e::DeviceTest
{
protected:
    void apply(const Config& c)
    {
        SavrinConfig* cfg = dev.GetSavrinCfg();
        cfg->setDPI(ushort(c.dpi));
        cfg->setImageType(uchar(c.type));
        cfg->setWhiteBlackThreshold(c.threshold);
        cfg->setScanSide(uchar(c.side));
    }
    // Opens, waits for paper, starts and waits for the end of the scan
    // (baseMs: the ceiling on a quiet machine, scaled by the recorder).
    void scan(int baseMs = 120000)
    {
        ASSERT_TRUE(dev.OpenDevice());
        ASSERT_TRUE(rec->waitForInfo(ePaperOn)) << rec->timeline();
        ASSERT_TRUE(dev.StartScan(0));
        ASSERT_TRUE(rec->waitForScanEnds(1, baseMs)) << rec->timeline();
    }
    // Every image arrived before the one ScanEnd, which is last; `lost`:
    // the sheets named lost after them ("lost N").
    void expectOneScanEndLast(int images, const QStringList& lost = {})
    {
        QStringList ev;
        for (const QString& e : rec->events()) {
            if (!e.startsWith("info"))
                ev << e;
        }
        QStringList expected;
        for (int i = 0; i < images; ++i)
            expected << "image";
        expected << lost << "scanend";
        EXPECT_EQ(ev, expected);
    }

};

// The front of every delivered grey sheet shows the chart of sheet 1, 2, 3, ...
void expectSheetNumbersInOrder(const std::vector<e2e::Sheet>& sheets)
{
    for (size_t i = 0; i < sheets.size(); ++i) {
        QImage img;
        ASSERT_TRUE(img.loadFromData(sheets[i].front.data(), int(sheets[i].front.size()), "BMP"));
        int number = 0;
        scansim::Side side;
        ASSERT_TRUE(scansim::readChartCode(e2e::toImage(img, false), number, side)) << i;
        EXPECT_EQ(number, int(i) + 1);
    }
}

// Checks one delivered side against the printed sheet.
void checkPage(const std::vector<uchar>& bmp, const scansim::Sheet& sheet, scansim::Side side, const Config& c,
               int position)
{
    const bool colour = c.type == 2;
    e2e::BmpInfo info = e2e::bmpInfo(bmp);
    ASSERT_EQ(info.fileSize, int(bmp.size()));
    EXPECT_EQ(info.bitCount, colour ? 24 : 8);
    EXPECT_EQ(info.offBits, colour ? 54 : 1078);
    QImage img;
    ASSERT_TRUE(img.loadFromData(bmp.data(), int(bmp.size()), "BMP"));

    scansim::Image expected = scansim::renderSheetSide(sheet, side, c.dpi, colour, position);
    // Straightened and cropped to the sheet: within a few pixels of its size.
    const int tolerance = 2 + c.dpi / 100;
    EXPECT_NEAR(img.width(), expected.width, tolerance);
    EXPECT_NEAR(img.height(), expected.height, tolerance);

    scansim::Image got = e2e::toImage(img, colour);
    int number = 0;
    scansim::Side readSide = scansim::Side::Front;
    if (c.type != 0 || c.threshold > 0) {
        ASSERT_TRUE(scansim::readChartCode(got, number, readSide));
        EXPECT_EQ(number, position);
        EXPECT_EQ(readSide, side);
    }
    if (c.type == 0) {
        for (uchar v : got.pixels)
            ASSERT_TRUE(v == 0 || v == 255) << int(v);
        return;
    }
    // Block means of 8 x 8 pixels take out the one-pixel shifts of the crop
    // and the nearest-pixel resampling of the rotation; what is left is the
    // residual slant of a corrected sheet (at most about two pixels over its
    // height) and, for colour, the rounding of the 4:2:2 conversion. Good
    // pages measure 1 to 6 here; a mirrored or swapped side measures tens.
    double diff = e2e::blockDifference(got, expected, 8);
    EXPECT_LT(diff, colour ? 10.0 : 8.0) << c.name;
}

} // namespace

class ScanConfigs : public Scan, public ::testing::WithParamInterface<Config>
{
};

TEST_P(ScanConfigs, PagesMatchTheSheets)
{
    const Config c = GetParam();
    apply(c);
    // A4 fits the 219 mm scan line only up to about 1.8 degrees of slant; the
    // larger slants go onto the narrower A5 sheet.
    scansim::Sheet first = scansim::a4();
    first.tiltDeg = std::max(-1.5, std::min(1.5, c.tilt));
    scansim::Sheet second = scansim::letter();
    if (c.tilt != 0) {
        second.widthMm = 148;
        second.heightMm = 210;
        second.tiltDeg = -c.tilt;
    }
    scansim::loadTray({first, second});
    scan();

    std::vector<e2e::Sheet> sheets = rec->sheets();
    ASSERT_EQ(sheets.size(), 2u);
    expectOneScanEndLast(2);
    const scansim::Sheet printed[] = {first, second};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const bool wantFront = c.side == 0 || c.side == 1;
        const bool wantBack = c.side == 0 || c.side == 2;
        EXPECT_EQ(!sheets[i].frontNull, wantFront);
        EXPECT_EQ(!sheets[i].backNull, wantBack);
        if (wantFront)
            checkPage(sheets[i].front, printed[i], scansim::Side::Front, c, i + 1);
        if (wantBack)
            checkPage(sheets[i].back, printed[i], scansim::Side::Back, c, i + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ScanConfigs,
    ::testing::Values(Config{"grey200both", 200, 1, 128, 0, 3.0}, Config{"colour300both", 300, 2, 128, 0, -2.0},
                      Config{"grey600front", 600, 1, 128, 1, 1.5}, Config{"colour600back", 600, 2, 128, 2, 0.0},
                      Config{"bwfixed200both", 200, 0, 128, 0, 2.0}, Config{"bwauto300front", 300, 0, -1, 1, -4.0},
                      Config{"colour200back", 200, 2, 128, 2, 5.0}, Config{"grey300both", 300, 1, 128, 0, 0.0}),
    [](const ::testing::TestParamInfo<Config>& info) { return std::string(info.param.name); });

// Settings changed while the device is open (mid-scan) do not reach the
// sheets of this open: they are split, straightened and wrapped as scanned.
TEST_F(Scan, SettingsChangedWhileOpenDoNotSpoilTheScan)
{
    const Config c{"grey200both", 200, 1, 128, 0, 0.0};
    apply(c);
    scansim::loadTray({scansim::a4(), scansim::a4()});
    ASSERT_TRUE(dev.OpenDevice());
    ASSERT_TRUE(rec->waitForInfo(ePaperOn));
    ASSERT_TRUE(dev.StartScan(0));
    apply({"bw300front", 300, 0, 100, 1, 0.0});
    ASSERT_TRUE(rec->waitForScanEnds(1));
    std::vector<e2e::Sheet> sheets = rec->sheets();
    ASSERT_EQ(sheets.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_FALSE(sheets[i].frontNull);
        ASSERT_FALSE(sheets[i].backNull);
        checkPage(sheets[i].front, scansim::a4(), scansim::Side::Front, c, i + 1);
        checkPage(sheets[i].back, scansim::a4(), scansim::Side::Back, c, i + 1);
    }
}

TEST_F(Scan, InvalidScanSideStillReportsEverySheet)
{
    apply({"side3", 200, 1, 128, 3, 0.0});
    scansim::loadTray({cardSheet(), cardSheet(), cardSheet()});
    scan();
    std::vector<e2e::Sheet> sheets = rec->sheets();
    ASSERT_EQ(sheets.size(), 3u);
    for (const e2e::Sheet& s : sheets) {
        EXPECT_TRUE(s.frontNull);
        EXPECT_TRUE(s.backNull);
    }
    expectOneScanEndLast(3);
}

TEST_F(Scan, HundredSheetsNothingLost)
{
    scansim::addSheets(kManySheets, cardSheet());
    scan(300000);
    std::vector<e2e::Sheet> sheets = rec->sheets();
    ASSERT_EQ(int(sheets.size()), kManySheets);
    expectOneScanEndLast(kManySheets);
    expectSheetNumbersInOrder(sheets);
}

TEST_F(Scan, PageLimit)
{
    scansim::addSheets(5, cardSheet());
    ASSERT_TRUE(dev.OpenDevice());
    ASSERT_TRUE(rec->waitForInfo(ePaperOn));
    ASSERT_TRUE(dev.StartScan(3));
    ASSERT_TRUE(rec->waitForScanEnds(1));
    EXPECT_EQ(rec->sheets().size(), 3u);
    EXPECT_EQ(scansim::traySheets(), 2);
}

TEST_F(Scan, AbortDeliversWhatWasRead)
{
    scansim::addSheets(20, cardSheet());
    ASSERT_TRUE(dev.OpenDevice());
    ASSERT_TRUE(rec->waitForInfo(ePaperOn));
    ASSERT_TRUE(dev.StartScan(0));
    ASSERT_TRUE(rec->waitFor([&] { return rec->sheetsLocked().size() >= 3; }));
    dev.AbortScan();
    ASSERT_TRUE(rec->waitForScanEnds(1));
    const int delivered = scansim::sheetsDelivered();
    EXPECT_LT(delivered, 20);
    EXPECT_EQ(int(rec->sheets().size()), delivered);
    expectOneScanEndLast(delivered);
    EXPECT_EQ(scansim::traySheets(), 20 - delivered);
}

TEST_F(Scan, DeviceErrorsMidScan)
{
    struct Case {
        const char* name;
        uint8_t bits;
        bool doubleCheck;
        scansim::ErrorTiming timing;
        eDeviceInfo reported;
        int delivered;
        bool thirdLost; // read with the error, named lost before the ScanEnd
    };
    const Case cases[] = {
        {"jam", 0x04, true, scansim::ErrorTiming::WhileFeeding, eError_Jam, 2, false},
        {"double feed", 0x40, true, scansim::ErrorTiming::WhileFeeding, eError_Double, 2, false},
        {"double feed read", 0x40, true, scansim::ErrorTiming::WithImageReady, eError_Double, 2, true},
        {"jam with its image", 0x04, true, scansim::ErrorTiming::WithImageReady, eError_Jam, 3, false},
        {"double feed unchecked", 0x40, false, scansim::ErrorTiming::WhileFeeding, eStandby, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scansim::reset();
        rec->clear();
        dev.GetSavrinCfg()->setDoublePaperCheck(c.doubleCheck);
        std::vector<scansim::Sheet> tray(5, cardSheet());
        tray[2].errorBits = c.bits;
        tray[2].errorTiming = c.timing;
        scansim::loadTray(tray);
        scan();
        EXPECT_EQ(int(rec->sheets().size()), c.delivered);
        QStringList ev;
        for (const QString& e : rec->events())
            if (!e.startsWith("info"))
                ev << e;
        QStringList expected;
        for (int i = 0; i < c.delivered; ++i)
            expected << "image";
        if (c.thirdLost)
            expected << "lost 3";
        expected << "scanend";
        EXPECT_EQ(ev, expected) << rec->timeline();
        // The report that ended the scan may follow its ScanEnd: a standby
        // reply ends the scan before it is reported.
        EXPECT_TRUE(rec->waitForInfo(c.reported)) << rec->timeline();
        // The device recovers and reports its state again.
        if (c.reported != eStandby) {
            EXPECT_TRUE(rec->waitFor([&] { return rec->infosLocked().back() == ePaperOn; }));
        }
        dev.CloseDevice();
    }
}

// The ScanEnd of a scan that an error or the loss of the scanner stops
// comes after the report of that error has been delivered, all its slots
// returned, however long they take: an owner that counts the pages of a
// scan knows at its end why it ended. (A slot lingers on the report, so
// that a ScanEnd sent ahead of it would be seen.)
TEST_F(Scan, ScanEndFollowsTheReportOfTheErrorThatEndedIt)
{
    const struct {
        const char* name;
        uint8_t bits;
        eDeviceInfo info;
    } cases[] = {{"jam", 0x04, eError_Jam}, {"double feed", 0x40, eError_Double}, {"unplug", 0, eError_Disconnected}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scansim::reset();
        rec->clear();
        dev.GetSavrinCfg()->setDoublePaperCheck(true);
        std::vector<scansim::Sheet> tray(4, cardSheet());
        if (c.bits)
            tray[2].errorBits = c.bits;
        else
            tray[1].unplugAfterBytes = 1000;
        scansim::loadTray(tray);
        // 0: not reported yet, 1: in the slot of the report, 2: slots returned.
        auto reported = std::make_shared<std::atomic<int>>(0);
        auto seenAtEnd = std::make_shared<std::atomic<int>>(-1);
        const eDeviceInfo info = c.info;
        const QMetaObject::Connection linger =
            QObject::connect(&dev, &SavrinScan::InfoChanged, [reported, info](eDeviceInfo i) {
                if (i != info || reported->load() != 0)
                    return;
                *reported = 1;
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                *reported = 2;
            });
        const QMetaObject::Connection atEnd =
            QObject::connect(&dev, &SavrinScan::ScanEnd, [reported, seenAtEnd] { *seenAtEnd = reported->load(); });
        ASSERT_TRUE(dev.OpenDevice());
        ASSERT_TRUE(rec->waitForInfo(ePaperOn)) << rec->timeline();
        ASSERT_TRUE(dev.StartScan(0));
        // Waits for the slot of this test, which runs after the recorder's.
        ASSERT_TRUE(rec->waitFor([&] { return seenAtEnd->load() != -1; })) << rec->timeline();
        EXPECT_EQ(seenAtEnd->load(), 2) << rec->timeline();
        // The sheet cut by the unplug is named.
        expectOneScanEndLast(c.bits ? 2 : 1, c.bits ? QStringList() : QStringList{"lost 2"});
        // Disconnected once nothing is delivered any more: a slot must not
        // be taken away while the library's thread may be calling it.
        dev.CloseDevice();
        QObject::disconnect(linger);
        QObject::disconnect(atEnd);
    }
}

// The scanner vanishes in the second chunk of a sheet's data (an A4 sheet
// at 200 dpi, both sides, is three chunks).
TEST_F(Scan, UnplugDuringTransferThenReplug)
{
    apply({"grey200", 200, 1, 128, 0, 0.0});
    scansim::loadTray({scansim::a4(), scansim::a4()});
    ASSERT_TRUE(dev.OpenDevice());
    ASSERT_TRUE(rec->waitForInfo(ePaperOn));
    scansim::unplugAfterImageBytes(kChunk + 100);
    ASSERT_TRUE(dev.StartScan(0));
    ASSERT_TRUE(rec->waitForInfo(eError_Disconnected)) << rec->timeline();
    EXPECT_TRUE(rec->log().contains("libusb_bulk_transfer error: LIBUSB_ERROR_NO_DEVICE"));
    EXPECT_TRUE(rec->log().contains(QString("incomplete sheet dropped, %1 bytes read").arg(kChunk)));
    // The scan cut off by the loss ends at once; its cut sheet is no page,
    // and is named lost before the ScanEnd.
    ASSERT_TRUE(rec->waitForScanEnds(1)) << rec->timeline();
    EXPECT_TRUE(rec->sheets().empty());
    QStringList ev;
    for (const QString& e : rec->events())
        if (!e.startsWith("info"))
            ev << e;
    EXPECT_EQ(ev, (QStringList{"lost 1", "scanend"})) << rec->timeline();
    dev.CloseDevice();
    EXPECT_FALSE(scansim::deviceOpen());

    scansim::plug();
    rec->clear();
    scan();
    // The replugged scanner delivers what is left in its tray in full.
    std::vector<e2e::Sheet> sheets = rec->sheets();
    ASSERT_GE(sheets.size(), 1u);
    e2e::BmpInfo info = e2e::bmpInfo(sheets.back().front);
    EXPECT_NEAR(info.height, 297 * 200 / 25.4, 4);
}

// Sheets still queued when the device is closed come out after the next
// open, in order, followed by the one ScanEnd; or are released with the
// library (the leak checker of the sanitizer build watches). The worker is
// held in the slot of the first page until the close has stopped the
// polling thread, so that the sheets read meanwhile are still queued when
// the close stops the worker.
TEST_F(Scan, CloseWithSheetsQueued)
{
    const int kTray = 20;
    const int kQueuedBeforeClose = 6;
    for (const bool release : {false, true}) {
        SCOPED_TRACE(release ? "release" : "close");
        rec->clear();
        scansim::reset();
        scansim::loadTray(std::vector<scansim::Sheet>(size_t(kTray), cardSheet()));
        // Shared with the slot, which may outlive a failed check of this
        // scope; opened at the latest when the scope is left.
        struct Gate {
            std::atomic<bool> closing{false};
            std::atomic<int> pages{0};
        };
        auto gate = std::make_shared<Gate>();
        struct OpenAtExit {
            std::shared_ptr<Gate> g;
            ~OpenAtExit() { g->closing = true; }
        } openAtExit{gate};
        e2e::Recorder* r = rec.get();
        // Connected after the recorder: the page is recorded, then held.
        const QMetaObject::Connection hold =
            QObject::connect(&dev, &SavrinScan::ImageGenerated, [gate, r](uchar*, int, uchar*, int) {
                if (gate->pages++ != 0)
                    return;
                // The close logs the end of the scan it cuts off once the
                // polling thread has stopped (or the scan had ended before).
                r->waitFor([&] { return gate->closing && r->logLocked().contains("scan is end"); });
            });
        ASSERT_TRUE(dev.OpenDevice());
        // Pages of one sheet at a time: while the slot holds the delivery,
        // the worker waits for memory and the sheets behind stay queued.
        SavrinScanTestAccess::core(dev).setPageBytes(1);
        ASSERT_TRUE(rec->waitForInfo(ePaperOn)) << rec->timeline();
        ASSERT_TRUE(dev.StartScan(0));
        ASSERT_TRUE(rec->waitFor([&] { return rec->logLocked().count("dataEnqueue") >= kQueuedBeforeClose; }))
            << rec->timeline();
        gate->closing = true;
        if (release) {
            dev.Release();
            QObject::disconnect(hold);
            // What was never processed went with the library.
            EXPECT_LT(int(rec->sheets().size()), rec->log().count("dataEnqueue")) << rec->timeline();
            continue;
        }
        dev.CloseDevice();
        const int before = int(rec->sheets().size());
        const int queued = rec->log().count("dataEnqueue");
        // At least one sheet was still queued when the worker stopped.
        EXPECT_LT(before, queued) << rec->timeline();
        EXPECT_EQ(rec->scanEnds(), 0);

        ASSERT_TRUE(dev.OpenDevice());
        ASSERT_TRUE(rec->waitForScanEnds(1)) << rec->timeline();
        QObject::disconnect(hold);
        // Every queued sheet once, in the order fed, then the one ScanEnd.
        std::vector<e2e::Sheet> sheets = rec->sheets();
        ASSERT_EQ(int(sheets.size()), queued) << rec->timeline();
        expectOneScanEndLast(queued);
        expectSheetNumbersInOrder(sheets);
        dev.CloseDevice();
    }
}
