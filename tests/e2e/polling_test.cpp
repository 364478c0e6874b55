// The polling thread against the simulated scanner: state reports, sheet
// transfer and the hand-over to the sheet queue. The worker is held stopped
// so that the queued records can be inspected.

#include <gtest/gtest.h>
#include <libusb.h>

#include "devicestatequery.h"
#include "deviceconfig.h"
#include "imgprocess.h"
#include "recorder.h"
#include "savrinscan.h"
#include "scannercore.h"
#include "scannersim.h"

namespace savrin {
class SavrinScanTestAccess
{
public:
    static ImgProcess* imgProcess(SavrinScan& s) { return &s._core->worker(); }
    static DeviceStateQuery* query(SavrinScan& s) { return &s._core->poller(); }
    static DeviceConfig* devCfg(SavrinScan& s) { return s._devCfg; }
};
class ImgProcessTestAccess
{
public:
    static ImgProcess::DataInfo* dequeue(ImgProcess& p)
    {
        int left = 0;
        return p.dataDequeue(left);
    }
};
class DeviceStateQueryTestAccess
{
public:
    static bool running(DeviceStateQuery& q) { return q._runningFlag; }
    static bool hasBuffers(DeviceStateQuery& q) { return q._imageDataBuf || q._imageDataReadBuf; }
};
} // namespace savrin

using namespace savrin;
using Reply = std::array<uint8_t, 4>;

namespace {

const int kChunk = 3981312;

struct Record {
    int len, dpi, channel;
    std::vector<uint8_t> data;
};

scansim::Sheet rawSheet(long long len)
{
    scansim::Sheet s;
    s.rawLength = len;
    return s;
}

class Polling : public e2e::DeviceTest
{
protected:
    // Opens the device and holds the worker, so that records stay queued.
    void open()
    {
        ASSERT_TRUE(dev.OpenDevice());
        SavrinScanTestAccess::imgProcess(dev)->stopThread();
    }
    int enqueued() { return rec->log().count("dataEnqueue"); }
    bool waitEnqueued(int n, int baseMs = 30000)
    {
        return rec->waitFor([&] { return rec->logLocked().count("dataEnqueue") >= n; }, baseMs);
    }
    std::vector<Record> records()
    {
        std::vector<Record> out;
        while (ImgProcess::DataInfo* info = ImgProcessTestAccess::dequeue(*SavrinScanTestAccess::imgProcess(dev))) {
            if (info->EndOfScan) {
                ++endMarks;
                delete info;
                continue;
            }
            if (info->Lost) {
                lost.push_back(info->Sheet);
                delete info;
                continue;
            }
            out.push_back({info->DataLen, info->ImgDPI, info->ImgChannel,
                           std::vector<uint8_t>(info->Data, info->Data + info->DataLen)});
            delete info;
        }
        return out;
    }
    int scanState() { return SavrinScanTestAccess::imgProcess(dev)->getScanState(); }
    int endMarks = 0;      // end-of-scan records met by records()
    std::vector<int> lost; // numbers of the sheets reported lost, met by records()
    void scanToEnd()
    {
        ASSERT_TRUE(rec->waitForInfo(ePaperOn)) << rec->timeline();
        ASSERT_TRUE(dev.StartScan(0));
        ASSERT_TRUE(rec->waitForLog("scan is end", 60000)) << rec->timeline();
    }

};

} // namespace

// Replies as they arrive on the wire: only changed replies are evaluated,
// errors by priority, bit 0x10 is no error; the scan state follows.
TEST_F(Polling, RepliesToReports)
{
    open();
    scansim::scriptStateReplies({
        {0x00, 0x00, 0x00, 0x02}, // paper ready
        {0x00, 0x00, 0x00, 0x02}, // repeated: nothing
        {0x24, 0x00, 0x00, 0x08}, // passing and scanning
        {0x24, 0x00, 0x00, 0x08},
        {0x20, 0x00, 0x00, 0x08}, // changed, same value: nothing reported
        {0xA0, 0x41, 0x00, 0x08}, // tray closed wins over double feed
        {0xA0, 0x40, 0x00, 0x08}, // double feed
        {0x00, 0x10, 0x00, 0x02}, // undefined error bit: paper ready
        {0x00, 0x00, 0x00, 0x0A}, // paper in the tunnel: standby
        {0x80, 0x80, 0x00, 0x00}, // FPGA
        {0x00, 0x00, 0x00, 0x00},
    });
    ASSERT_TRUE(rec->waitFor([&] { return rec->infosLocked().size() >= 7; }));
    ASSERT_TRUE(rec->waitFor([&] { return scansim::stateQueries() >= 13; }));
    // One cycle more, so that a stray report would have arrived.
    const int queries = scansim::stateQueries();
    ASSERT_TRUE(rec->waitFor([&] { return scansim::stateQueries() > queries + 1; }));
    EXPECT_EQ(rec->infos(), (std::vector<eDeviceInfo>{ePaperOn, eScanning, eError_TrayClose, eError_Double, ePaperOn,
                                                      eStandby, eError_FPGA, eStandby}));
    QStringList log = rec->log();
    EXPECT_TRUE(log.contains("state=0xa0 error=0x41 image=0x0 sensor=0x8"));
    EXPECT_EQ(log.count("state=0x24 error=0x0 image=0x0 sensor=0x8"), 1);
    EXPECT_EQ(log.count("scan is end"), 1); // 1 -> 0 once, at the first error
    EXPECT_EQ(log.count("eError_TrayClose"), 1);
    EXPECT_EQ(scanState(), 0);
}

TEST_F(Polling, ScanStateMarksStartAndEnd)
{
    scansim::loadTray({rawSheet(200000)});
    open();
    ASSERT_TRUE(rec->waitForInfo(ePaperOn));
    EXPECT_EQ(scanState(), -1);
    ASSERT_TRUE(dev.StartScan(0));
    ASSERT_TRUE(rec->waitForInfo(eScanning));
    EXPECT_EQ(scanState(), 1); // set before the report
    ASSERT_TRUE(rec->waitForLog("scan is end"));
    EXPECT_EQ(scanState(), 0);
    ASSERT_TRUE(rec->waitForInfo(eStandby));
    EXPECT_EQ(rec->infos(), (std::vector<eDeviceInfo>{ePaperOn, eScanning, eStandby}));
    // The sheet was queued before the end mark.
    QStringList log = rec->log();
    EXPECT_LT(log.indexOf("dataEnqueue"), log.indexOf("scan is end"));
}

// Stopped with sheets left, a scanner may report paper ready right after
// scanning; the scan ends there as it does in standby.
TEST_F(Polling, ScanEndsWhenPaperReadyFollowsScanning)
{
    open();
    scansim::scriptStateReplies({{0x00, 0x00, 0x00, 0x02}, {0x24, 0x00, 0x00, 0x0A}, {0x00, 0x00, 0x00, 0x02}});
    ASSERT_TRUE(rec->waitForLog("scan is end"));
    // The scan is ended before the reply that ends it is reported.
    ASSERT_TRUE(rec->waitFor([&] { return rec->infosLocked().size() >= 3; }));
    EXPECT_EQ(rec->infos(), (std::vector<eDeviceInfo>{ePaperOn, eScanning, ePaperOn}));
    EXPECT_EQ(scanState(), 0);
}

TEST_F(Polling, ShortRepliesAreSkipped)
{
    scansim::addSheets(1);
    scansim::injectFault(scansim::Fault::StateReplyShort, 1, 3); // after the drain's exchange
    open();
    ASSERT_TRUE(rec->waitForInfo(ePaperOn));
    EXPECT_GE(scansim::stateQueries(), 5);
    EXPECT_EQ(rec->infos(), std::vector<eDeviceInfo>{ePaperOn});
    EXPECT_TRUE(DeviceStateQueryTestAccess::running(*SavrinScanTestAccess::query(dev)));
}

TEST_F(Polling, ShortQueryWriteSkipsTheCycle)
{
    scansim::addSheets(1);
    scansim::injectFault(scansim::Fault::QueryWriteShort, 1, 2);
    open();
    ASSERT_TRUE(rec->waitForInfo(ePaperOn));
    EXPECT_EQ(rec->infos(), std::vector<eDeviceInfo>{ePaperOn});
}

// A failed state exchange is a lost connection: reported once, the thread
// ends and frees its buffers; closing and reopening then works again.
// One state exchange that fails (a reply that times out, a query write that
// fails) is retried: the scanner is still attached and scans on.
TEST_F(Polling, OneFailedExchangeIsRetried)
{
    const scansim::Fault faults[] = {scansim::Fault::StateReplyTimeout, scansim::Fault::QueryWriteError};
    for (scansim::Fault fault : faults) {
        SCOPED_TRACE(int(fault));
        scansim::reset();
        rec->clear();
        scansim::addSheets(1);
        open();
        ASSERT_TRUE(rec->waitForInfo(ePaperOn));
        const int before = scansim::stateQueries();
        scansim::injectFault(fault);
        ASSERT_TRUE(rec->waitFor([&] { return !rec->logLocked().filter("state exchange failed").isEmpty(); }))
            << rec->timeline();
        // Polling goes on after the failure.
        ASSERT_TRUE(rec->waitFor([&] { return scansim::stateQueries() > before + 2; })) << rec->timeline();
        EXPECT_TRUE(DeviceStateQueryTestAccess::running(*SavrinScanTestAccess::query(dev)));
        EXPECT_TRUE(dev.StartScan(0));
        ASSERT_TRUE(waitEnqueued(1)) << rec->timeline();
        EXPECT_EQ(rec->infos(), (std::vector<eDeviceInfo>{ePaperOn, eScanning}));
        dev.CloseDevice();
        records();
    }
}

// A scanner that fails every exchange for a few seconds is lost: reported
// once, the polling thread ends after freeing its buffers, and a replugged
// scanner starts again from standby.
TEST_F(Polling, FailingExchangesDisconnect)
{
    const scansim::Fault faults[] = {scansim::Fault::StateReplyTimeout, scansim::Fault::QueryWriteError};
    for (scansim::Fault fault : faults) {
        SCOPED_TRACE(int(fault));
        scansim::reset();
        rec->clear();
        scansim::addSheets(1);
        SavrinScanTestAccess::devCfg(dev)->Cmd_FeedbackTimeOut = 200;
        open();
        ASSERT_TRUE(rec->waitForInfo(ePaperOn));
        scansim::injectFault(fault, 0, 1000000);
        ASSERT_TRUE(rec->waitForInfo(eError_Disconnected, 20000)) << rec->timeline();
        DeviceStateQuery* q = SavrinScanTestAccess::query(dev);
        // The thread frees its buffers before it clears its running flag.
        ASSERT_TRUE(rec->waitFor([&] { return !DeviceStateQueryTestAccess::running(*q); }));
        EXPECT_FALSE(DeviceStateQueryTestAccess::hasBuffers(*q));
        EXPECT_GE(rec->log().filter("state exchange failed").size(), 2);
        EXPECT_EQ(rec->infos(), (std::vector<eDeviceInfo>{ePaperOn, eError_Disconnected}));
        EXPECT_FALSE(dev.StartScan(0));
        dev.CloseDevice();
        EXPECT_FALSE(scansim::deviceOpen());

        // Replugged: the state starts again from standby.
        scansim::reset();
        scansim::addSheets(1);
        rec->clear();
        ASSERT_TRUE(dev.OpenDevice());
        // Standby until the first poll (50 ms after the open) reports paper.
        EXPECT_FALSE(dev.StartScan(0));
        SavrinScanTestAccess::imgProcess(dev)->stopThread();
        ASSERT_TRUE(rec->waitForInfo(ePaperOn));
        EXPECT_TRUE(dev.StartScan(0));
        ASSERT_TRUE(waitEnqueued(1));
        dev.CloseDevice();
        records();
    }
}

TEST_F(Polling, UnplugMidSheetDisconnects)
{
    scansim::loadTray({rawSheet(3 * kChunk + 5)});
    open();
    ASSERT_TRUE(rec->waitForInfo(ePaperOn));
    scansim::unplugAfterImageBytes(kChunk + 10);
    ASSERT_TRUE(dev.StartScan(0));
    ASSERT_TRUE(rec->waitForInfo(eError_Disconnected, 10000));
    EXPECT_TRUE(rec->log().contains("libusb_bulk_transfer error: LIBUSB_ERROR_NO_DEVICE"));
    dev.CloseDevice();
    // What was read before the failure is no page: dropped and logged; the
    // scan it belonged to is over.
    EXPECT_TRUE(records().empty());
    EXPECT_TRUE(rec->log().contains(QString("incomplete sheet dropped, %1 bytes read").arg(kChunk)));
    EXPECT_EQ(endMarks, 1);
    EXPECT_EQ(scanState(), 0);
}

// A read that times out after moving part of its bytes is no end of the
// sheet: on a slow link every read times out that way, and the sheet still
// arrives whole. A read that times out without data cuts the sheet short,
// which is then dropped, not delivered as a shorter page.
TEST_F(Polling, TimeOutsKeepTheirBytesAndCutSheetsAreDropped)
{
    SavrinScanTestAccess::devCfg(dev)->Image_DataTransferTimeOut = 300;
    scansim::setRate(2.0); // 600 kB in each 300 ms read
    scansim::loadTray({rawSheet(1500000), rawSheet(1200000)});
    open();
    scanToEnd();
    std::vector<Record> got = records();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].data, scansim::encodeSheet(rawSheet(1500000), 200, false, 1));
    EXPECT_EQ(got[1].len, 1200000);
    EXPECT_GE(rec->log().count("libusb_bulk_transfer error: LIBUSB_ERROR_TIMEOUT"), 4);

    dev.CloseDevice();
    scansim::reset();
    rec->clear();
    scansim::setRate(0);
    scansim::loadTray({rawSheet(2LL * kChunk + 5000), rawSheet(300000)});
    scansim::injectFault(scansim::Fault::ImageReadTimeout, 1); // the second read of the first sheet
    open();
    scanToEnd();
    got = records();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].len, 300000);
    EXPECT_TRUE(rec->log().contains(QString("incomplete sheet dropped, %1 bytes read").arg(kChunk)));
    EXPECT_EQ(lost, std::vector<int>{1});
}

// A sheet whose first read times out before any of its bytes came (data that
// starts late) is still in the scanner, offered with the same reply: it is
// read again once data comes, and the scan ends with it.
TEST_F(Polling, SheetReadAgainAfterAReadThatTimedOutEmpty)
{
    SavrinScanTestAccess::devCfg(dev)->Image_DataTransferTimeOut = 300;
    scansim::loadTray({rawSheet(1500000)});
    open();
    ASSERT_TRUE(rec->waitForInfo(ePaperOn)) << rec->timeline();
    scansim::setRate(1e-9); // not one byte within a read's time-out
    ASSERT_TRUE(dev.StartScan(0));
    ASSERT_TRUE(rec->waitForLog("libusb_bulk_transfer error: LIBUSB_ERROR_TIMEOUT")) << rec->timeline();
    scansim::setRate(0);
    ASSERT_TRUE(rec->waitForLog("scan is end", 60000)) << rec->timeline();
    std::vector<Record> got = records();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].data, scansim::encodeSheet(rawSheet(1500000), 200, false, 1));
}

// Sheets of 172,800 bytes or fewer are no page; one byte more is queued.
// Sizes that are exact multiples of the read size end with an empty read;
// a device that sends no empty packet leaves the host's read to time out,
// which cannot be told from a sheet cut off: that sheet is reported lost.
TEST_F(Polling, SheetSizesAndEnds)
{
    std::vector<scansim::Sheet> tray = {rawSheet(172800), rawSheet(172801), rawSheet(0), rawSheet(2LL * kChunk),
                                        rawSheet(kChunk - 1), rawSheet(kChunk + 1)};
    scansim::Sheet silentEnd = rawSheet(kChunk);
    silentEnd.zeroLengthEnd = false;
    tray.push_back(silentEnd);
    scansim::loadTray(tray);
    open();
    scanToEnd();
    std::vector<Record> got = records();
    std::vector<int> lens;
    for (const Record& r : got)
        lens.push_back(r.len);
    EXPECT_EQ(lens, (std::vector<int>{172801, 2 * kChunk, kChunk - 1, kChunk + 1}));
    EXPECT_EQ(rec->log().count("libusb_bulk_transfer error: LIBUSB_ERROR_TIMEOUT"), 1);
    EXPECT_TRUE(rec->log().contains(QString("incomplete sheet dropped, %1 bytes read").arg(kChunk)));
    // None of the three vanishes: the two without a page's data and the one
    // that ended without an empty packet are named, by their number.
    EXPECT_EQ(lost, (std::vector<int>{1, 3, 7}));
    EXPECT_TRUE(rec->log().contains(QString("image data total len = %1").arg(2 * kChunk)));
    // The data arrives as the device sent it.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[1].data, scansim::encodeSheet(rawSheet(2LL * kChunk), 200, false, 4));
}

// A sheet longer than the sheet buffer is cut at the buffer's end; the rest
// is read off and dropped, so the next sheet arrives as itself.
TEST_F(Polling, OversizedSheetIsCutNotSplitInTwo)
{
    const long long capacity = 50LL * kChunk;
    scansim::loadTray({rawSheet(capacity + 3 * kChunk + 7), rawSheet(300000)});
    // The worker is held stopped: room for both sheets in the queue.
    SavrinScanTestAccess::devCfg(dev)->Image_QueueMaxBytes = 1LL << 30;
    open();
    scanToEnd();
    std::vector<Record> got = records();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].len, capacity);
    EXPECT_EQ(got[1].len, 300000);
    EXPECT_EQ(scansim::sheetsDelivered(), 2);
}

// A sheet read whole is delivered even when the reply that offered it
// carries an error; not after a double feed (two sheets in one image).
TEST_F(Polling, ErrorWithImageReadyKeepsAWholeSheetExceptADoubleFeed)
{
    const struct {
        uint8_t bits;
        eDeviceInfo info;
        size_t records;
    } cases[] = {{0x04, eError_Jam, 2}, {0x40, eError_Double, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.bits));
        scansim::reset();
        rec->clear();
        scansim::Sheet faulty = rawSheet(400000);
        faulty.errorBits = c.bits;
        faulty.errorTiming = scansim::ErrorTiming::WithImageReady;
        scansim::loadTray({rawSheet(300000), faulty, rawSheet(500000)});
        open();
        scanToEnd();
        ASSERT_TRUE(rec->waitForInfo(c.info));
        std::vector<Record> got = records();
        ASSERT_EQ(got.size(), c.records);
        EXPECT_EQ(got[0].len, 300000);
        if (c.records == 2) {
            EXPECT_EQ(got[1].len, 400000);
        }
        EXPECT_EQ(scanState(), 0);
        dev.CloseDevice();
    }
}

// Every scan that StartScan started ends once, also when the scanner fails
// before it ever reports scanning, or never begins; and each scan's end
// comes after its own sheets, before the sheets of the next scan, however
// far the worker is behind.
TEST_F(Polling, EveryStartedScanEndsAfterItsOwnSheets)
{
    std::vector<scansim::Sheet> tray(5, rawSheet(200000));
    tray[2].errorBits = 0x04; // jams while it feeds: two sheets, then the error
    scansim::loadTray(tray);
    open();
    scanToEnd();
    ASSERT_TRUE(rec->waitFor([&] { return !rec->infosLocked().empty() && rec->infosLocked().back() == ePaperOn; }));
    ASSERT_TRUE(dev.StartScan(0)); // the second scan, before the worker took anything
    ASSERT_TRUE(rec->waitFor([&] { return rec->logLocked().count("scan is end") == 2; }, 30000));
    ASSERT_EQ(enqueued(), 4);
    SavrinScanTestAccess::imgProcess(dev)->startThread();
    ASSERT_TRUE(rec->waitForScanEnds(2));
    QStringList ev;
    for (const QString& e : rec->events()) {
        if (!e.startsWith("info"))
            ev << e;
    }
    EXPECT_EQ(ev, (QStringList{"image", "image", "scanend", "image", "image", "scanend"}));
    EXPECT_EQ(scanState(), -1);
    dev.CloseDevice();

    // The first sheet jams before the scanner ever reports scanning.
    scansim::reset();
    rec->clear();
    scansim::Sheet jam = rawSheet(200000);
    jam.errorBits = 0x04;
    scansim::loadTray({jam, rawSheet(200000)});
    ASSERT_TRUE(dev.OpenDevice());
    ASSERT_TRUE(rec->waitForInfo(ePaperOn));
    ASSERT_TRUE(dev.StartScan(0));
    ASSERT_TRUE(rec->waitForScanEnds(1, 10000));
    EXPECT_TRUE(rec->sheets().empty());
    auto infos = rec->infos();
    EXPECT_EQ(std::find(infos.begin(), infos.end(), eScanning), infos.end());
    EXPECT_NE(std::find(infos.begin(), infos.end(), eError_Jam), infos.end());
    dev.CloseDevice();

    // A scanner that takes the start command and never begins.
    scansim::reset();
    rec->clear();
    scansim::addSheets(1);
    ASSERT_TRUE(dev.OpenDevice());
    ASSERT_TRUE(rec->waitForInfo(ePaperOn));
    scansim::scriptStateReplies(std::vector<Reply>(200, Reply{0x00, 0x00, 0x00, 0x02}));
    ASSERT_TRUE(dev.StartScan(0));
    ASSERT_TRUE(rec->waitForScanEnds(1, 10000));
    EXPECT_EQ(rec->infos(), std::vector<eDeviceInfo>{ePaperOn});
    EXPECT_EQ(rec->scanEnds(), 1);
}

// Every sheet is queued with the parameters the device was opened with: a
// setting changed while open counts from the next open on.
TEST_F(Polling, SheetsCarryTheParametersOfTheOpen)
{
    SavrinConfig* cfg = dev.GetSavrinCfg();
    cfg->setScanSide(1);
    cfg->setWhiteBlackThreshold(77);
    cfg->setImageType(0);
    scansim::loadTray({rawSheet(300000)});
    open();
    cfg->setImageType(2);
    cfg->setDPI(300);
    cfg->setScanSide(2);
    cfg->setWhiteBlackThreshold(-1);
    scanToEnd();
    ImgProcess* queue = SavrinScanTestAccess::imgProcess(dev);
    ImgProcess::DataInfo* info = ImgProcessTestAccess::dequeue(*queue);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->ImgChannel, 1);
    EXPECT_EQ(info->ImgDPI, 200);
    EXPECT_EQ(info->ImgType, 0);
    EXPECT_EQ(info->ScanSide, 1);
    EXPECT_EQ(info->Threshold, 77);
    delete info;
    records();

    // From the next open on the new settings count.
    dev.CloseDevice();
    scansim::loadTray({rawSheet(300000)});
    rec->clear();
    open();
    scanToEnd();
    info = ImgProcessTestAccess::dequeue(*queue);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->ImgChannel, 3);
    EXPECT_EQ(info->ImgDPI, 300);
    EXPECT_EQ(info->ImgType, 2);
    EXPECT_EQ(info->ScanSide, 2);
    EXPECT_EQ(info->Threshold, -1);
    delete info;
}

TEST_F(Polling, LeftoverDataIsDrainedAndDropped)
{
    scansim::setLeftoverData(2LL * kChunk + 1000);
    scansim::addSheets(1);
    open();
    EXPECT_EQ(scansim::leftoverData(), 0);
    EXPECT_TRUE(rec->log().contains(QString("reserved image data len = %1").arg(2 * kChunk + 1000)));
    ASSERT_TRUE(rec->waitForInfo(ePaperOn));
    EXPECT_EQ(enqueued(), 0);
    EXPECT_TRUE(records().empty());
}

// A scanner that never answers does not keep the open from returning: the
// drain gives up after its few failed exchanges, and the first poll after
// the open reports the loss. (A shorter reply time-out than the scanner's
// 2 s: the count of exchanges is what is tested, not their time.)
TEST_F(Polling, DrainGivesUpOnASilentScanner)
{
    SavrinScanTestAccess::devCfg(dev)->Cmd_FeedbackTimeOut = 200;
    scansim::injectFault(scansim::Fault::StateReplyTimeout, 0, 100);
    ASSERT_TRUE(dev.OpenDevice());
    ASSERT_TRUE(rec->waitForInfo(eError_Disconnected, 30000)) << rec->timeline();
    EXPECT_EQ(rec->infos(), std::vector<eDeviceInfo>{eError_Disconnected});
    // Three by the drain, then the polling thread's, which retried a few
    // seconds' worth before it gave up and ended.
    DeviceStateQuery* q = SavrinScanTestAccess::query(dev);
    ASSERT_TRUE(rec->waitFor([&] { return !DeviceStateQueryTestAccess::running(*q); }));
    EXPECT_GE(scansim::stateQueries(), 3 + 2);
    EXPECT_LT(scansim::stateQueries(), 100);
    dev.CloseDevice();
}

TEST_F(Polling, TwentySheetsQueuedInOrder)
{
    std::vector<scansim::Sheet> tray;
    for (int i = 0; i < 19; ++i)
        tray.push_back(rawSheet(180000 + 3456LL * i));
    tray.push_back(scansim::a4()); // a real page at the end
    scansim::loadTray(tray);
    open();
    scanToEnd();
    std::vector<Record> got = records();
    ASSERT_EQ(got.size(), 20u);
    for (int i = 0; i < 19; ++i) {
        EXPECT_EQ(got[i].len, 180000 + 3456 * i) << i;
        EXPECT_EQ(got[i].dpi, 200);
        EXPECT_EQ(got[i].channel, 1);
    }
    EXPECT_EQ(got[19].data, scansim::encodeSheet(scansim::a4(), 200, false, 20));
    EXPECT_EQ(scansim::sheetsDelivered(), 20);
}

// A longer state reply, a stalled endpoint (cleared and the exchange or read
// tried again, going on after the bytes moved before the halt) and a
// time-out after part of a read are no lost connection and lose no sheet.
TEST_F(Polling, WireHiccupsAreNoDisconnection)
{
    const struct {
        const char* name;
        scansim::Fault fault;
        int count;
    } cases[] = {
        {"long replies", scansim::Fault::StateReplyLong, 5},
        {"query stall", scansim::Fault::QueryWriteStall, 1},
        {"reply stall", scansim::Fault::StateReplyStall, 1},
        {"image stall", scansim::Fault::ImageReadStall, 1},
        {"image stall after part", scansim::Fault::ImageReadStallAfterPart, 1},
        {"image time-out after part", scansim::Fault::ImageReadTimeoutAfterPart, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scansim::reset();
        rec->clear();
        scansim::loadTray({rawSheet(2LL * kChunk + 777), rawSheet(300000)});
        open();
        ASSERT_TRUE(rec->waitForInfo(ePaperOn));
        scansim::injectFault(c.fault, 0, c.count);
        ASSERT_TRUE(dev.StartScan(0));
        ASSERT_TRUE(rec->waitFor([&] { return rec->logLocked().count("scan is end") >= 1; }, 30000));
        std::vector<Record> got = records();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].len, 2 * kChunk + 777);
        // The bytes a read moved before a stall or a time-out are kept in place.
        EXPECT_EQ(got[0].data, scansim::encodeSheet(rawSheet(2LL * kChunk + 777), 200, false, 1));
        EXPECT_EQ(got[1].len, 300000);
        auto infos = rec->infos();
        EXPECT_EQ(std::find(infos.begin(), infos.end(), eError_Disconnected), infos.end());
        EXPECT_FALSE(scansim::endpointHalted(0x01) || scansim::endpointHalted(0x83) || scansim::endpointHalted(0x84));
        dev.CloseDevice();
    }
}

// Commands from the owner's thread never come between a state query and its
// reply, however slow the scanner answers.
TEST_F(Polling, CommandsNeverInterruptAStateExchange)
{
    scansim::addSheets(2);
    scansim::setReplyDelay(40);
    open();
    ASSERT_TRUE(rec->waitForInfo(ePaperOn));
    for (int i = 0; i < 15; ++i) {
        dev.AbortScan();
        std::this_thread::sleep_for(std::chrono::milliseconds(13));
    }
    ASSERT_TRUE(dev.StartScan(0));
    ASSERT_TRUE(rec->waitFor([&] { return rec->logLocked().count("scan is end") >= 1; }, 30000));
    EXPECT_EQ(records().size(), 2u);
    EXPECT_TRUE(scansim::protocolFaults().empty()) << scansim::protocolFaults().size();
}

// While the queue of raw sheets is full the polling thread goes on polling
// but reads no further sheet: the scanner holds it, memory stays bounded,
// and once the worker makes room every sheet arrives, in order.
TEST_F(Polling, FullQueueLeavesTheSheetInTheScanner)
{
    SavrinScanTestAccess::devCfg(dev)->Image_QueueMaxBytes = 1000000;
    scansim::loadTray(std::vector<scansim::Sheet>(5, rawSheet(400000)));
    open();
    ASSERT_TRUE(rec->waitForInfo(ePaperOn));
    ASSERT_TRUE(dev.StartScan(0));
    ASSERT_TRUE(waitEnqueued(2));
    ASSERT_TRUE(rec->waitForLog("sheet queue full, the sheet waits in the scanner"));
    const int queries = scansim::stateQueries();
    ASSERT_TRUE(rec->waitFor([&] { return scansim::stateQueries() > queries + 5; }));
    EXPECT_EQ(enqueued(), 2); // 400 kB + 400 kB fit; a third would not
    EXPECT_EQ(scansim::sheetsDelivered(), 2);
    EXPECT_EQ(rec->log().count("sheet queue full, the sheet waits in the scanner"), 1);

    SavrinScanTestAccess::imgProcess(dev)->startThread();
    ASSERT_TRUE(rec->waitForScanEnds(1));
    EXPECT_EQ(rec->sheets().size(), 5u);
    EXPECT_EQ(scansim::sheetsDelivered(), 5);
    // The one ScanEnd follows every sheet (state reports may come after it).
    QStringList ev;
    for (const QString& e : rec->events())
        if (!e.startsWith("info"))
            ev << e;
    EXPECT_EQ(ev.filter("scanend").size(), 1);
    EXPECT_EQ(ev.last(), "scanend");
}

// A close does not wait for a sheet that comes in slowly: the sheet is
// abandoned after the read in progress, not delivered. The close returns
// while the scanner still has most of the sheet to send.
TEST_F(Polling, CloseDoesNotWaitForASlowSheet)
{
    SavrinScanTestAccess::devCfg(dev)->Image_DataTransferTimeOut = 200;
    scansim::setRate(0.1); // the 3 MB sheet takes 30 s
    scansim::loadTray({rawSheet(3000000)});
    open();
    ASSERT_TRUE(rec->waitForInfo(ePaperOn));
    ASSERT_TRUE(dev.StartScan(0));
    ASSERT_TRUE(rec->waitForLog("libusb_bulk_transfer error: LIBUSB_ERROR_TIMEOUT")) << rec->timeline();
    dev.CloseDevice();
    EXPECT_EQ(scansim::sheetsDelivered(), 0);
    EXPECT_TRUE(rec->log().contains("sheet reading stopped by the close")) << rec->timeline();
    EXPECT_FALSE(rec->log().contains("image data total len = 3000000"));
    EXPECT_TRUE(records().empty());
}

TEST_F(Polling, PageLimitIsHonoured)
{
    scansim::loadTray(std::vector<scansim::Sheet>(5, rawSheet(200000)));
    open();
    ASSERT_TRUE(rec->waitForInfo(ePaperOn));
    ASSERT_TRUE(dev.StartScan(2));
    ASSERT_TRUE(rec->waitForLog("scan is end"));
    EXPECT_EQ(records().size(), 2u);
    EXPECT_EQ(scansim::traySheets(), 3);
}
