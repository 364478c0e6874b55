// The core's pages as SANE frames: the bit layout of each frame type, the
// same bytes whatever pieces sane_read asks for, and pages no frame can
// show refused.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "page.h"
#include "pagepool.h"
#include "saneframe.h"

using savrin::core::Page;
using savrin::core::PagePool;
using savrin::core::PagePtr;
using savrin::core::PixelFormat;
using savrinsane::copyFrameBytes;
using savrinsane::frameParameters;

namespace {

PagePool pool(size_t(64) << 20);

// A page of `rows` (top row first, each its stored bytes), rows padded with
// zero bytes up to a stride of a multiple of 4, as the core stores them.
PagePtr page(PixelFormat format, int width, const std::vector<std::vector<uint8_t>>& rows)
{
    const size_t rowBytes = Page::rowBytesOf(format, width);
    const ptrdiff_t stride = ptrdiff_t((rowBytes + 3) / 4 * 4);
    auto blocks = pool.acquire({size_t(stride) * rows.size()});
    std::memset(blocks[0]->data(), 0, blocks[0]->size());
    PagePtr p = std::make_unique<Page>(std::move(blocks[0]), width, int(rows.size()), stride, format, 200,
                                       savrin::core::Side::Front, 1);
    for (size_t y = 0; y < rows.size(); ++y)
        std::memcpy(p->row(int(y)), rows[y].data(), std::min(rows[y].size(), rowBytes));
    return p;
}

std::vector<uint8_t> frameBytes(const Page& p, size_t chunk = 1 << 20)
{
    SANE_Parameters params{};
    EXPECT_TRUE(frameParameters(p, params));
    const size_t total = size_t(params.bytes_per_line) * size_t(params.lines);
    std::vector<uint8_t> out(total);
    for (size_t at = 0; at < total; at += chunk)
        copyFrameBytes(p, params, at, out.data() + at, std::min(chunk, total - at));
    return out;
}

} // namespace

TEST(Frames, LineartIsOneBitPerPixelOneIsBlackMostSignificantFirst)
{
    // 10 pixels: black, white, black, black, white x5, black (page bit 1 = white).
    // The last byte's bits past the tenth pixel are set in the page: the
    // frame still pads with zero (white) bits.
    const PagePtr p = page(PixelFormat::Bw1, 10, {{0x4F, 0xBF}, {0xFF, 0xFF}});
    SANE_Parameters params{};
    ASSERT_TRUE(frameParameters(*p, params));
    EXPECT_EQ(params.format, SANE_FRAME_GRAY);
    EXPECT_EQ(params.depth, 1);
    EXPECT_EQ(params.pixels_per_line, 10);
    EXPECT_EQ(params.lines, 2);
    EXPECT_EQ(params.bytes_per_line, 2);
    EXPECT_EQ(params.last_frame, SANE_TRUE);
    EXPECT_EQ(frameBytes(*p), (std::vector<uint8_t>{0xB0, 0x40, 0x00, 0x00}));
}

TEST(Frames, GrayAsItIsAndColourAsRedGreenBlue)
{
    const PagePtr grey = page(PixelFormat::Grey8, 3, {{10, 20, 30}, {40, 50, 60}});
    SANE_Parameters params{};
    ASSERT_TRUE(frameParameters(*grey, params));
    EXPECT_EQ(params.depth, 8);
    EXPECT_EQ(params.bytes_per_line, 3); // the stride's padding is not part of the frame
    EXPECT_EQ(frameBytes(*grey), (std::vector<uint8_t>{10, 20, 30, 40, 50, 60}));

    // The page stores blue, green, red.
    const PagePtr colour = page(PixelFormat::Bgr24, 2, {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}});
    ASSERT_TRUE(frameParameters(*colour, params));
    EXPECT_EQ(params.format, SANE_FRAME_RGB);
    EXPECT_EQ(params.bytes_per_line, 6);
    EXPECT_EQ(frameBytes(*colour), (std::vector<uint8_t>{3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}));
}

TEST(Frames, ReadsOfAnySizeGiveTheSameBytes)
{
    // Pieces that end inside a pixel, inside a row and across rows.
    std::vector<std::vector<uint8_t>> rows;
    for (int y = 0; y < 5; ++y) {
        rows.emplace_back();
        for (int x = 0; x < 21; ++x)
            rows.back().push_back(uint8_t(y * 31 + x * 7));
    }
    for (PixelFormat format : {PixelFormat::Bw1, PixelFormat::Grey8, PixelFormat::Bgr24}) {
        SCOPED_TRACE(int(format));
        const int width = format == PixelFormat::Bgr24 ? 7 : format == PixelFormat::Bw1 ? 165 : 21;
        const PagePtr p = page(format, width, rows);
        const std::vector<uint8_t> whole = frameBytes(*p);
        for (size_t chunk : {1, 2, 3, 4, 5, 16, 20, 22})
            EXPECT_EQ(frameBytes(*p, chunk), whole) << chunk;
    }
}

TEST(Frames, PagesNoFrameCanShowAreRefused)
{
    SANE_Parameters params{};
    params.lines = 77;
    EXPECT_FALSE(frameParameters(*page(PixelFormat::Grey8, 0, {{1}}), params));
    EXPECT_FALSE(frameParameters(*page(PixelFormat::Grey8, 4, {}), params));
    EXPECT_FALSE(frameParameters(*page(PixelFormat::Grey8, 40000, {{1}}), params));
    auto blocks = pool.acquire({64});
    // Rows shorter than their pixels, and no pixels at all.
    EXPECT_FALSE(frameParameters(
        Page(std::move(blocks[0]), 8, 2, 4, PixelFormat::Bgr24, 200, savrin::core::Side::Back, 1), params));
    EXPECT_FALSE(frameParameters(Page(nullptr, 8, 2, 8, PixelFormat::Grey8, 200, savrin::core::Side::Back, 1), params));
    EXPECT_EQ(params.lines, 77); // left alone
}
