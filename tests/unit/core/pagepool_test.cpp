// The page pool: memory bounded in bytes, reused from sheet to sheet, given
// back by a page dropped on any thread.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "dibfile.h"
#include "page.h"
#include "pagepool.h"

using namespace savrin;
using namespace savrin::core;

namespace {
constexpr size_t kMiB = size_t(1) << 20;

PagePtr pageFrom(PagePool& pool, int w, int h, PixelFormat format)
{
    const ptrdiff_t stride = ptrdiff_t((Page::rowBytesOf(format, w) + 3) / 4 * 4);
    auto blocks = pool.acquire({size_t(stride) * size_t(h)});
    if (blocks.size() != 1 || !blocks[0])
        return nullptr;
    std::memset(blocks[0]->data(), 0, blocks[0]->size());
    return PagePtr(new Page(std::move(blocks[0]), w, h, stride, format, 200, Side::Front, 1));
}
} // namespace

TEST(PagePool, WaitsAtItsBoundUntilAPageIsDroppedElsewhere)
{
    PagePool pool(8 * kMiB);
    PagePtr first = pageFrom(pool, 1024, 6 * 1024, PixelFormat::Grey8); // 6 MiB
    ASSERT_TRUE(first);
    std::atomic<bool> got{false};
    std::thread worker([&] {
        auto blocks = pool.acquire({4 * kMiB});
        got = blocks.size() == 1 && blocks[0];
    });
    // The second request waits while 6 + 4 MiB would pass the bound; the
    // first page, dropped on this thread, lets it through.
    EXPECT_FALSE(got.load());
    first.reset();
    worker.join();
    EXPECT_TRUE(got.load());
    EXPECT_EQ(pool.bytesOut(), 0u);
}

TEST(PagePool, ARequestLargerThanTheBoundPassesAlone)
{
    PagePool pool(1 * kMiB);
    auto blocks = pool.acquire({3 * kMiB, 2 * kMiB});
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_TRUE(blocks[0] && blocks[1]);
    EXPECT_GE(pool.bytesOut(), 5 * kMiB);
    blocks.clear();
    EXPECT_EQ(pool.bytesOut(), 0u);
    // Beyond the bound nothing is kept.
    EXPECT_LE(pool.bytesMapped(), 1 * kMiB);
}

TEST(PagePool, InterruptEndsAWaitAndResumeAllowsNewOnes)
{
    PagePool pool(4 * kMiB);
    auto held = pool.acquire({4 * kMiB});
    std::atomic<int> result{-1};
    std::thread worker([&] { result = int(pool.acquire({4 * kMiB}).size()); });
    pool.interrupt();
    worker.join();
    EXPECT_EQ(result.load(), 0); // given up, nothing handed out
    pool.resume();
    held.clear();
    EXPECT_EQ(pool.acquire({4 * kMiB}).size(), 1u);
}

TEST(PagePool, MemoryGivenBackIsHandedOutAgain)
{
    PagePool pool(64 * kMiB);
    const uchar* first = nullptr;
    {
        auto blocks = pool.acquire({10 * kMiB});
        first = blocks[0]->data();
    }
    const size_t mapped = pool.bytesMapped();
    // A page of a slightly different size, as the next sheet's is.
    auto again = pool.acquire({10 * kMiB - 5000});
    EXPECT_EQ(again[0]->data(), first);
    EXPECT_EQ(pool.bytesMapped(), mapped);
}

TEST(PagePool, APageOutlivesItsPool)
{
    PagePtr page;
    {
        PagePool pool(4 * kMiB);
        page = pageFrom(pool, 100, 10, PixelFormat::Bgr24);
    }
    ASSERT_TRUE(page);
    page->row(9)[299] = 7; // still its own memory
    EXPECT_EQ(page->row(9)[299], 7);
    page.reset();
}

// A black-and-white page's BMP is the 8-bit file the library has always
// delivered: palette grey, 0 for ink and 255 for paper, rows bottom-up and
// padded to 4 bytes.
TEST(PageBmp, BlackAndWhiteBitsBecomeGreyBytes)
{
    PagePool pool(kMiB);
    PagePtr page = pageFrom(pool, 10, 2, PixelFormat::Bw1);
    ASSERT_TRUE(page);
    page->row(0)[0] = 0xA5; // 1010 0101
    page->row(0)[1] = 0xC0; // 11 (the last two pixels)
    page->row(1)[0] = 0xFF;
    page->row(1)[1] = 0x00;
    int len = 0;
    uchar* bmp = newBmpFile(*page, len);
    ASSERT_NE(bmp, nullptr);
    const int offBits = 14 + 40 + 1024;
    ASSERT_EQ(len, offBits + 2 * 12);
    const uchar top[12] = {255, 0, 255, 0, 0, 255, 0, 255, 255, 255, 0, 0};
    const uchar bottom[12] = {255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bmp + offBits, bottom, 12), 0); // the bottom row comes first
    EXPECT_EQ(std::memcmp(bmp + offBits + 12, top, 12), 0);
    delete[] bmp;
}
