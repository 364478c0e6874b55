// BMP pages into SANE frames: the bit layout of each frame type, and pages
// that are not plain, complete BMPs refused without reading outside them.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "saneframe.h"

using savrinsane::FrameMode;
using savrinsane::Page;
using savrinsane::pageFromBmp;

namespace {

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

// A BMP as the library builds it: 8 bits with a grey palette or 24 bits,
// rows bottom-up padded to 4 bytes. `rows` are top row first.
std::vector<uint8_t> bmp(int w, const std::vector<std::vector<uint8_t>>& rows, int bits)
{
    const int h = int(rows.size());
    const int stride = (w * bits + 31) / 32 * 4;
    const int off = bits == 8 ? 54 + 1024 : 54;
    std::vector<uint8_t> b(size_t(off + stride * h), 0);
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 2, uint32_t(b.size()));
    put32(b, 10, uint32_t(off));
    put32(b, 14, 40);
    put32(b, 18, uint32_t(w));
    put32(b, 22, uint32_t(h));
    b[26] = 1;
    b[28] = uint8_t(bits);
    if (bits == 8)
        for (int i = 0; i < 256; ++i)
            b[54 + 4 * i] = b[55 + 4 * i] = b[56 + 4 * i] = uint8_t(i);
    for (int y = 0; y < h; ++y)
        std::memcpy(b.data() + off + size_t(stride) * (h - 1 - y), rows[size_t(y)].data(), rows[size_t(y)].size());
    return b;
}

} // namespace

TEST(Frames, LineartIsOneBitPerPixelOneIsBlackMostSignificantFirst)
{
    // 10 pixels: black, white, black, black, white x5, black.
    const std::vector<uint8_t> row = {0, 255, 0, 0, 255, 255, 255, 255, 255, 0};
    const std::vector<uint8_t> file = bmp(10, {row, std::vector<uint8_t>(10, 255)}, 8);
    Page page;
    ASSERT_TRUE(pageFromBmp(file.data(), (long long)file.size(), FrameMode::Lineart, page));
    EXPECT_EQ(page.params.format, SANE_FRAME_GRAY);
    EXPECT_EQ(page.params.depth, 1);
    EXPECT_EQ(page.params.pixels_per_line, 10);
    EXPECT_EQ(page.params.lines, 2);
    EXPECT_EQ(page.params.bytes_per_line, 2);
    EXPECT_EQ(page.data, (std::vector<uint8_t>{0xB0, 0x40, 0x00, 0x00})); // top row first, pad bits 0
}

TEST(Frames, GrayTopRowFirstAndColourAsRedGreenBlue)
{
    const std::vector<uint8_t> file = bmp(3, {{10, 20, 30}, {40, 50, 60}}, 8);
    Page gray;
    ASSERT_TRUE(pageFromBmp(file.data(), (long long)file.size(), FrameMode::Gray, gray));
    EXPECT_EQ(gray.params.bytes_per_line, 3);
    EXPECT_EQ(gray.data, (std::vector<uint8_t>{10, 20, 30, 40, 50, 60}));

    // BMP pixels are blue, green, red.
    const std::vector<uint8_t> colour = bmp(2, {{1, 2, 3, 4, 5, 6}}, 24);
    Page rgb;
    ASSERT_TRUE(pageFromBmp(colour.data(), (long long)colour.size(), FrameMode::Color, rgb));
    EXPECT_EQ(rgb.params.format, SANE_FRAME_RGB);
    EXPECT_EQ(rgb.params.bytes_per_line, 6);
    EXPECT_EQ(rgb.data, (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));
}

TEST(Frames, BrokenFilesAreRefused)
{
    const std::vector<uint8_t> good = bmp(4, {{1, 2, 3, 4}, {5, 6, 7, 8}}, 8);
    struct Case {
        const char* name;
        size_t at;   // byte to change (SIZE_MAX: truncate instead)
        uint32_t value;
        size_t keep; // bytes kept when truncating
    };
    const Case cases[] = {
        {"magic", 0, 'X', 0},          {"bit count 16", 28, 16, 0},     {"compressed", 30, 1, 0},
        {"width 0", 18, 0, 0},         {"width huge", 18, 1u << 30, 0}, {"height huge", 22, 1u << 30, 0},
        {"pixels past end", 10, 0xFFFFFF00u, 0}, {"info header short", 14, 12, 0},
        {"truncated pixels", SIZE_MAX, 0, good.size() - 1}, {"headers only", SIZE_MAX, 0, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> b = good;
        if (c.at == SIZE_MAX)
            b.resize(c.keep);
        else if (c.at == 0)
            b[0] = uint8_t(c.value);
        else
            put32(b, c.at, c.value);
        Page page;
        EXPECT_FALSE(pageFromBmp(b.data(), (long long)b.size(), FrameMode::Gray, page));
    }
    Page page;
    EXPECT_FALSE(pageFromBmp(nullptr, 100, FrameMode::Gray, page));
}
