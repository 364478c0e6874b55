// The hand-over from the library's worker to savrin-scan's writer: the
// worker waits while too many BMP bytes are on their way to the disk, and
// is never held once nobody writes any more.

#include "eventqueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>
#include "testtime.h"

namespace {

constexpr long long kMiB = 1024 * 1024;

// An image event of `mib` MiB per side; the buffers are tokens, the lengths count.
Event image(long long mib)
{
    Event e{Event::Image};
    e.front = new uchar[1];
    e.frontLen = int(mib * kMiB);
    e.back = new uchar[1];
    e.backLen = int(mib * kMiB);
    return e;
}

void release(Event& e)
{
    delete[] e.front;
    delete[] e.back;
}

// Pushes from a thread of its own, as the library's worker does. A test that
// fails half-way closes the queue, so the thread never waits for good.
struct Pusher {
    EventQueue& queue;
    std::atomic<int> pushed{0};
    std::thread thread;
    Pusher(EventQueue& q, std::vector<Event> events)
        : queue(q)
        , thread([this, &q, events] {
            for (const Event& e : events) {
                q.push(e);
                ++pushed;
            }
        })
    {
    }
    ~Pusher()
    {
        queue.close();
        thread.join();
    }
};

// At most the scaled ceiling of 5 s.
bool eventually(const std::function<bool()>& cond)
{
    const auto until = std::chrono::steady_clock::now() + testtime::ceiling(5000);
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= until)
            return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace

TEST(EventQueue, TheWorkerWaitsUntilTheSheetsInHandAreWritten)
{
    EventQueue q;
    // Two sheets of 2 x 30 MiB fit into the bound together, a third does not.
    Pusher p(q, {image(30), image(30), image(30)});
    ASSERT_TRUE(eventually([&] { return p.pushed == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(p.pushed, 2);

    Event e;
    ASSERT_TRUE(q.pop(e, testtime::ms(1000)));
    // Popped is not written: the bytes still count.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(p.pushed, 2);
    q.imageDone(e);
    release(e);
    ASSERT_TRUE(eventually([&] { return p.pushed == 3; }));
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(q.pop(e, testtime::ms(1000)));
        q.imageDone(e);
        release(e);
    }
    EXPECT_FALSE(q.pop(e, 0));
}

TEST(EventQueue, ASheetLargerThanTheBoundPassesAloneAndOtherEventsNeverWait)
{
    EventQueue q;
    // 2 x 111 MiB: a 600 dpi colour sheet's BMP files are above the bound on their own.
    Pusher p(q, {image(111), Event{Event::Info, savrin::eScanning}, image(111)});
    // The first sheet and the report pass; the second sheet waits for the first to be written.
    ASSERT_TRUE(eventually([&] { return p.pushed == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(p.pushed, 2);
    Event e;
    ASSERT_TRUE(q.pop(e, testtime::ms(1000)));
    EXPECT_EQ(e.kind, Event::Image);
    q.imageDone(e);
    release(e);
    ASSERT_TRUE(eventually([&] { return p.pushed == 3; }));
    ASSERT_TRUE(q.pop(e, testtime::ms(1000)));
    EXPECT_EQ(e.kind, Event::Info);
    ASSERT_TRUE(q.pop(e, testtime::ms(1000)));
    EXPECT_EQ(e.kind, Event::Image);
    q.imageDone(e);
    release(e);
}

TEST(EventQueue, CloseLetsAWaitingWorkerGoAndTheQueueReleasesWhatIsLeft)
{
    EventQueue q;
    {
        Pusher p(q, {image(100), image(100), image(100)});
        ASSERT_TRUE(eventually([&] { return p.pushed == 1; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(p.pushed, 1);
        q.close();
        ASSERT_TRUE(eventually([&] { return p.pushed == 3; }));
    }
    // The three sheets stay queued and are released with the queue (the leak checker sees to it).
}
