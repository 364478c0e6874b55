// The processing worker on its own: records put into the queue by hand,
// the events it reports collected as an owner takes them.

#include <gtest/gtest.h>

#include <QObject>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "deviceconfig.h"
#include "dibfile.h"
#include "eventqueue.h"
#include "imgprocess.h"
#include "loghelper.h"
#include "testtime.h"

using namespace savrin;

namespace savrin {
class ImgProcessTestAccess
{
public:
    static size_t queued(ImgProcess& p)
    {
        std::lock_guard<std::mutex> lock(p._queueLock);
        return p._dataInfoQueue.size();
    }
};
} // namespace savrin

namespace {

const int kLine200 = 3456; // bytes of one grey scan line at 200 dpi

// A grey sheet: every byte bright, `lines` scan lines, plus `extra` bytes.
uchar* brightSheet(int lines, int extra, int& len)
{
    len = lines * kLine200 + extra;
    uchar* p = new uchar[size_t(len)];
    std::memset(p, 200, size_t(len));
    return p;
}

struct Delivery {
    bool front, back;
    int frontLen, backLen;
    int width; // front or back BMP width
    int height;
    std::vector<uchar> frontBmp;
};

class Worker : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The owner's side of the event channel: every event, in order.
        collector = std::thread([this] {
            core::Event e;
            while (!stopCollecting.load()) {
                if (!queue.take(e, std::chrono::milliseconds(20)))
                    continue;
                std::lock_guard<std::mutex> lock(m);
                if (e.kind == core::Event::Kind::Sheet) {
                    Delivery d{e.front != nullptr, e.back != nullptr, 0, 0, 0, 0, {}};
                    uchar* f = e.front ? core::newBmpFile(*e.front, d.frontLen) : nullptr;
                    uchar* b = e.back ? core::newBmpFile(*e.back, d.backLen) : nullptr;
                    if (f)
                        d.frontBmp.assign(f, f + d.frontLen);
                    const core::Page* any = e.front ? e.front.get() : e.back.get();
                    if (any) {
                        d.width = any->width();
                        d.height = any->height();
                    }
                    delete[] f;
                    delete[] b;
                    events << "image";
                    deliveries.push_back(d);
                } else if (e.kind == core::Event::Kind::SheetLost) {
                    events << "lost";
                } else if (e.kind == core::Event::Kind::ScanEnd) {
                    events << "scanend";
                }
                e = core::Event();
                cv.notify_all();
            }
        });
        LogHelper::SetSink([this](const QString& l) {
            std::lock_guard<std::mutex> lock(m);
            log << l;
            cv.notify_all();
        });
    }
    void TearDown() override
    {
        worker.stopThread();
        stopCollecting = true;
        collector.join();
        LogHelper::SetSink({});
    }
    void enqueue(int lines, int extra = 0, int dpi = 200)
    {
        int len = 0;
        uchar* data = brightSheet(lines, extra, len);
        ImgProcess::ScanParams p = params;
        p.dpi = dpi;
        worker.dataEnqueue(data, len, p);
    }
    // At most the scaled ceiling of baseMs.
    bool waitFor(const std::function<bool()>& pred, int baseMs = 10000)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, testtime::ceiling(baseMs), pred);
    }
    QStringList snapshot()
    {
        std::lock_guard<std::mutex> lock(m);
        return events;
    }

    core::EventQueue queue;
    DeviceConfig cfg;
    ImgProcess worker{&queue, &cfg};
    ImgProcess::ScanParams params; // of the sheets enqueue() queues
    std::thread collector;
    std::atomic<bool> stopCollecting{false};
    std::mutex m;
    std::condition_variable cv;
    QStringList events;
    QStringList log;
    std::vector<Delivery> deliveries;
};

} // namespace

TEST_F(Worker, ThreeQueuedSheetsThenOneScanEnd)
{
    worker.setScanState(1);
    // Even line counts: the page height survives the crop to the sheet box,
    // which the half-width detection image measures in steps of two lines.
    enqueue(60);
    enqueue(62);
    enqueue(64);
    worker.setScanState(0); // the scan of these three sheets ends
    worker.startThread();
    ASSERT_TRUE(waitFor([&] { return events.contains("scanend"); }));
    EXPECT_EQ(snapshot(), (QStringList{"image", "image", "image", "scanend"}));
    EXPECT_EQ(worker.getScanState(), -1);
    std::lock_guard<std::mutex> lock(m);
    ASSERT_EQ(deliveries.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(deliveries[i].front && deliveries[i].back);
        EXPECT_EQ(deliveries[i].width, 1728);
        EXPECT_EQ(deliveries[i].height, 60 + 2 * i); // queue order
    }
    // ScanEnd in the iteration of the third sheet: right after its log lines.
    int third = log.lastIndexOf("dataDequeue leftCount = 0");
    EXPECT_EQ(log.indexOf("emit scan complete", third), log.indexOf("back imageTiltCorrection complete", third) + 1);
}

TEST_F(Worker, ScanEndOnceForAnEmptyQueue)
{
    worker.startThread();
    worker.setScanState(1);
    // Scan state 1: nothing is emitted however long the worker runs.
    ASSERT_TRUE(waitFor([&] { return false; }, 300) == false);
    EXPECT_TRUE(snapshot().isEmpty());
    worker.setScanState(0);
    ASSERT_TRUE(waitFor([&] { return events.contains("scanend"); }, 2000));
    // No second ScanEnd in later iterations.
    waitFor([&] { return events.size() > 1; }, 300);
    EXPECT_EQ(snapshot(), QStringList{"scanend"});
}

// A sheet queued while the previous one is processed, with the scan state
// turning 0 meanwhile, still comes before ScanEnd.
TEST_F(Worker, ScanEndNeverOvertakesAQueuedSheet)
{
    worker.setScanState(1);
    worker.startThread();
    for (int i = 0; i < 5; ++i) {
        enqueue(600);
        if (i == 4)
            worker.setScanState(0);
        waitFor([&] { return false; }, 20);
    }
    ASSERT_TRUE(waitFor([&] { return events.contains("scanend"); }));
    EXPECT_EQ(snapshot(), (QStringList{"image", "image", "image", "image", "image", "scanend"}));
}

TEST_F(Worker, ScanSides)
{
    struct Case {
        int side;
        bool front, back;
    };
    const Case cases[] = {{0, true, true}, {1, true, false}, {2, false, true}, {3, false, false}, {200, false, false}};
    worker.startThread();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.side);
        params.scanSide = c.side;
        size_t before = deliveries.size();
        enqueue(80);
        ASSERT_TRUE(waitFor([&] { return deliveries.size() > before; }));
        std::lock_guard<std::mutex> lock(m);
        const Delivery& d = deliveries.back();
        EXPECT_EQ(d.front, c.front);
        EXPECT_EQ(d.back, c.back);
        EXPECT_EQ(d.frontLen == 0, !c.front);
        EXPECT_EQ(d.backLen == 0, !c.back);
        // A side not delivered is split but never straightened.
        EXPECT_EQ(log.contains("front imageTiltCorrection"), c.front);
        EXPECT_EQ(log.contains("back imageTiltCorrection"), c.back);
        log.clear();
    }
}

// Sheets that do not form a page are named, each in its place, never dropped silently.
TEST_F(Worker, ShortAndRefusedSheetsAreReportedLost)
{
    worker.startThread();
    enqueue(0, kLine200 - 1);   // shorter than one line
    enqueue(10, 0, 0);          // resolution 0, as an empty settings file gives
    enqueue(10, 0, 201);        // a resolution whose line does not split into whole bursts
    worker.setScanState(0);
    ASSERT_TRUE(waitFor([&] { return events.contains("scanend"); }));
    EXPECT_EQ(snapshot(), (QStringList{"lost", "lost", "lost", "scanend"}));
    EXPECT_EQ(ImgProcessTestAccess::queued(worker), 0u);
}

TEST_F(Worker, IncompleteLastLineIsIgnored)
{
    worker.startThread();
    enqueue(70, 100);
    ASSERT_TRUE(waitFor([&] { return !deliveries.empty(); }));
    std::lock_guard<std::mutex> lock(m);
    EXPECT_TRUE(log.contains("not a full data!!!"));
    EXPECT_EQ(deliveries[0].height, 70);
}

TEST_F(Worker, BlackAndWhitePagesHoldTwoValues)
{
    for (int threshold : {128, -1}) {
        ImgProcess::ScanParams bw;
        bw.imageType = 0;
        bw.threshold = threshold;
        {
            std::lock_guard<std::mutex> lock(m);
            deliveries.clear();
        }
        // A grey ramp across the line.
        int lineBytes = kLine200, lines = 60;
        uchar* data = new uchar[size_t(lineBytes) * lines];
        for (int i = 0; i < lineBytes * lines; ++i)
            data[i] = uchar(60 + (i % lineBytes) * 190 / lineBytes);
        worker.dataEnqueue(data, lineBytes * lines, bw);
        worker.startThread();
        ASSERT_TRUE(waitFor([&] { return !deliveries.empty(); }));
        worker.stopThread();
        const std::vector<uchar> bmp = deliveries[0].frontBmp;
        const int len = int(bmp.size());
        ASSERT_GT(len, 1078);
        int offBits = 0;
        std::memcpy(&offBits, bmp.data() + 10, 4);
        bool black = false, white = false;
        for (int i = offBits; i < len; ++i) {
            ASSERT_TRUE(bmp[i] == 0 || bmp[i] == 255) << int(bmp[i]);
            black |= bmp[i] == 0;
            white |= bmp[i] == 255;
        }
        EXPECT_TRUE(black && white) << threshold;
    }
}

// stopThread finishes the iteration under way (a worker asleep still takes
// the sheet due) and leaves the rest queued for the next start, in order.
TEST_F(Worker, StopKeepsQueuedSheetsForTheNextStart)
{
    worker.startThread();
    enqueue(40);
    enqueue(44);
    worker.stopThread();
    // What the worker made before the stop reaches the owner; the rest is
    // still queued.
    const size_t queued = ImgProcessTestAccess::queued(worker);
    ASSERT_LE(queued, 2u);
    const size_t delivered = 2 - queued;
    EXPECT_LE(delivered, 1u);
    ASSERT_TRUE(waitFor([&] { return size_t(events.size()) == delivered; }));
    worker.stopThread(); // stopping a stopped worker is harmless
    worker.startThread();
    worker.startThread(); // as is starting a running one
    ASSERT_TRUE(waitFor([&] { return events.size() == 2; }));
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(deliveries[0].height, 40);
    EXPECT_EQ(deliveries[1].height, 44);
}
