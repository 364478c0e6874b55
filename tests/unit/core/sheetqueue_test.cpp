/*
 * Checks the queue that hands raw sheets from the scanning side to processing in ImgProcess,
 * without starting its worker. dataEnqueue takes a buffer with its length, resolution and channel
 * count, and dequeue returns the oldest record, or null when there is none. The queue takes over
 * each buffer, and whoever dequeues a record deletes it. The scan state is tested as a value
 * shared between threads.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include <thread>

#include "deviceconfig.h"
#include "imgprocess.h"
#include "loghelper.h"

namespace savrin {
class ImgProcessTestAccess
{
public:
    static ImgProcess::DataInfo* dequeue(ImgProcess& p, int& leftCount) { return p.dataDequeue(leftCount); }
};
} // namespace savrin

using namespace savrin;

namespace {
// The sink holds this object's address, so the destructor must remove it. Lines are added without
// a lock, which suits only a test that logs from one thread.
struct LogCapture {
    QStringList lines;
    LogCapture()
    {
        LogHelper::SetSink([this](const QString& l) { lines << l; });
    }
    ~LogCapture() { LogHelper::SetSink({}); }
};

// Allocated with new[] and handed to the queue; the tests never free it themselves, they delete
// the record or the whole queue.
uchar* rawOf(int len, uchar fill)
{
    uchar* p = new uchar[size_t(len)];
    std::fill(p, p + len, fill);
    return p;
}
} // namespace

TEST(SheetQueue, FirstInFirstOutWithLeftCount)
{
    DeviceConfig cfg;
    ImgProcess q(nullptr, &cfg);
    LogCapture log;
    q.dataEnqueue(rawOf(10, 1), 10, 200, 1);
    q.dataEnqueue(rawOf(20, 2), 20, 300, 3);
    q.dataEnqueue(rawOf(30, 3), 30, 600, 1);

    const int expectedLen[] = {10, 20, 30}, expectedDpi[] = {200, 300, 600}, expectedChannel[] = {1, 3, 1};
    for (int i = 0; i < 3; ++i) {
        // A value the queue cannot report, so a count left unwritten would be noticed.
        int left = -7;
        ImgProcess::DataInfo* info = ImgProcessTestAccess::dequeue(q, left);
        ASSERT_NE(info, nullptr);
        // The count is taken after the removal: 2, 1, then 0 for three sheets.
        EXPECT_EQ(left, 2 - i);
        EXPECT_EQ(info->DataLen, expectedLen[i]);
        EXPECT_EQ(info->ImgDPI, expectedDpi[i]);
        EXPECT_EQ(info->ImgChannel, expectedChannel[i]);
        EXPECT_EQ(info->Data[0], i + 1);
        delete info;
    }
    int left = 5;
    EXPECT_EQ(ImgProcessTestAccess::dequeue(q, left), nullptr);
    EXPECT_EQ(left, 0);
    // Four dequeues give only three lines, because the one on the empty queue logs nothing.
    EXPECT_EQ(log.lines, (QStringList{"dataEnqueue", "dataEnqueue", "dataEnqueue", "dataDequeue leftCount = 2",
                                      "dataDequeue leftCount = 1", "dataDequeue leftCount = 0"}));
}

TEST(SheetQueue, RecordDefaultsAndOwnership)
{
    ImgProcess::DataInfo fresh;
    EXPECT_EQ(fresh.Data, nullptr);
    EXPECT_EQ(fresh.DataLen, 0);
    EXPECT_EQ(fresh.ImgDPI, 200);
    EXPECT_EQ(fresh.ImgChannel, 1);
    // Records left in the queue are released with the object (the leak
    // checker of the sanitizer build proves it).
    DeviceConfig cfg;
    auto* q = new ImgProcess(nullptr, &cfg);
    q->dataEnqueue(rawOf(1000, 0), 1000, 200, 1);
    q->dataEnqueue(rawOf(1000, 0), 1000, 200, 1);
    delete q;
}

TEST(SheetQueue, ScanStateAcrossThreads)
{
    DeviceConfig cfg;
    ImgProcess q(nullptr, &cfg);
    EXPECT_EQ(q.getScanState(), -1);
    q.setScanState(1);
    // Differs from both the initial -1 and the 1 just set, so a read that never happened would
    // fail.
    int seen = 0;
    std::thread([&] { seen = q.getScanState(); }).join();
    EXPECT_EQ(seen, 1);
}

// Producer and consumer on two threads: every record arrives once, in order.
TEST(SheetQueue, ConcurrentProducerAndConsumer)
{
    DeviceConfig cfg;
    ImgProcess q(nullptr, &cfg);
    const int count = 2000;
    std::thread producer([&] {
        for (int i = 0; i < count; ++i) {
            // Each buffer carries its own index, so a lost, repeated or misplaced record breaks
            // the comparison with next.
            uchar* p = new uchar[sizeof(int)];
            memcpy(p, &i, sizeof(int));
            q.dataEnqueue(p, sizeof(int), 200, 1);
        }
    });
    int next = 0;
    while (next < count) {
        int left = 0;
        ImgProcess::DataInfo* info = ImgProcessTestAccess::dequeue(q, left);
        // Null means only that the queue is empty at this moment; the loop ends by count, not on
        // null.
        if (!info) {
            std::this_thread::yield();
            continue;
        }
        int value = -1;
        memcpy(&value, info->Data, sizeof(int));
        ASSERT_EQ(value, next);
        ++next;
        delete info;
    }
    producer.join();
}
