// The core's pages as SANE frames: the bit layout of each frame type, the
// same bytes whatever pieces sane_read asks for, pages no frame can show
// refused, and the scan area cut out of a page.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "page.h"
#include "pagepool.h"
#include "saneframe.h"
#include "scanarea.h"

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

namespace {

// The frame pixel at (x, y) of a crop as a plain reference reads it: grey
// value, RGB triple, or 1 for ink in lineart; white off the page.
std::vector<uint8_t> referencePixel(const Page& p, const savrinsane::Crop& c, int x, int y)
{
    const int sx = c.left + x, sy = c.top + y;
    const bool on = sx >= 0 && sy >= 0 && sx < p.width() && sy < p.height();
    switch (p.format()) {
    case PixelFormat::Bw1:
        return {uint8_t(on && !(p.row(sy)[sx / 8] & (0x80 >> (sx % 8))) ? 1 : 0)};
    case PixelFormat::Grey8:
        return {on ? p.row(sy)[sx] : uint8_t(255)};
    default:
        if (!on)
            return {255, 255, 255};
        return {p.row(sy)[3 * sx + 2], p.row(sy)[3 * sx + 1], p.row(sy)[3 * sx]};
    }
}

std::vector<uint8_t> framePixel(const std::vector<uint8_t>& bytes, const SANE_Parameters& params, int x, int y)
{
    const uint8_t* row = bytes.data() + size_t(y) * size_t(params.bytes_per_line);
    if (params.depth == 1)
        return {uint8_t((row[x / 8] >> (7 - x % 8)) & 1)};
    if (params.format == SANE_FRAME_RGB)
        return {row[3 * x], row[3 * x + 1], row[3 * x + 2]};
    return {row[x]};
}

} // namespace

TEST(Frames, ACropShowsItsPartOfThePageAndWhiteOffIt)
{
    std::vector<std::vector<uint8_t>> rows;
    for (int y = 0; y < 6; ++y) {
        rows.emplace_back();
        for (int x = 0; x < 30; ++x)
            rows.back().push_back(uint8_t(y * 37 + x * 11 + 1));
    }
    struct Case {
        const char* what;
        savrinsane::Crop crop;
    };
    const Case cases[] = {
        {"inside, off byte boundaries", {3, 1, 5, 3}},
        {"past the right and bottom edges", {6, 4, 9, 5}},
        {"before the left and top edges", {-3, -2, 6, 4}},
        {"around the whole page", {-2, -1, 14, 9}},
        {"wholly off the page", {20, 10, 4, 2}},
    };
    for (PixelFormat format : {PixelFormat::Bw1, PixelFormat::Grey8, PixelFormat::Bgr24}) {
        const PagePtr p = page(format, 10, rows);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", format " + std::to_string(int(format)));
            savrinsane::Frame frame;
            frame.page = page(format, 10, rows);
            ASSERT_TRUE(frameParameters(*frame.page, frame.params));
            ASSERT_TRUE(savrinsane::cropFrame(frame, c.crop));
            const SANE_Parameters& params = frame.params;
            EXPECT_EQ(params.pixels_per_line, c.crop.width);
            EXPECT_EQ(params.lines, c.crop.height);
            // Read in pieces that end inside rows, as sane_read may ask.
            const size_t total = size_t(params.bytes_per_line) * size_t(params.lines);
            std::vector<uint8_t> bytes(total);
            for (size_t at = 0; at < total; at += 3)
                savrinsane::readFrameBytes(frame, at, bytes.data() + at, std::min<size_t>(3, total - at));
            for (int y = 0; y < params.lines; ++y)
                for (int x = 0; x < params.pixels_per_line; ++x)
                    ASSERT_EQ(framePixel(bytes, params, x, y), referencePixel(*p, c.crop, x, y)) << x << "," << y;
            if (params.depth == 1 && c.crop.width % 8) {
                EXPECT_EQ(bytes[size_t(params.bytes_per_line) - 1] & ((1 << (8 - c.crop.width % 8)) - 1), 0);
            }
        }
    }
    // An empty crop is refused; the whole page is no crop at all.
    savrinsane::Frame frame;
    frame.page = page(PixelFormat::Grey8, 10, rows);
    ASSERT_TRUE(frameParameters(*frame.page, frame.params));
    EXPECT_FALSE(savrinsane::cropFrame(frame, {0, 0, 0, 6}));
    EXPECT_TRUE(savrinsane::cropFrame(frame, {0, 0, 10, 6}));
    EXPECT_FALSE(frame.cropped);
}

TEST(ScanAreas, TheSheetsOwnSidesClipAFixedPaperIsExact)
{
    using savrinsane::ScanArea;
    // 200 dpi: 1 mm is 7.87 pixels. Pages of an A4 sheet (1654 x 2338) and
    // of a sheet longer than the longest paper size (3937 lines, 500 mm).
    ScanArea own;
    ScanArea a4;
    a4.setPaper(SANE_FIX(210), SANE_FIX(297));
    ScanArea ownPart = own;
    ownPart.tlX = SANE_FIX(10);
    ownPart.brX = SANE_FIX(100);
    ownPart.brY = SANE_FIX(300);
    ScanArea legal;
    legal.setPaper(SANE_FIX(215.9), SANE_FIX(355.6));
    ScanArea a4PastTheEdge = a4;
    a4PastTheEdge.tlX = SANE_FIX(200);
    a4PastTheEdge.brX = SANE_FIX(219.456);
    struct Case {
        const char* what;
        ScanArea area;
        int width, height;
        savrinsane::Crop crop;
        int pixels, lines; // before the scan
    };
    const Case cases[] = {
        {"own size: the whole sheet", own, 1654, 2338, {0, 0, 1654, 2338}, 1728, -1},
        {"own size: a long sheet comes whole", own, 1654, 3937, {0, 0, 1654, 3937}, 1728, -1},
        {"own size: the area, clipped to the sheet", ownPart, 1654, 2338, {79, 0, 708, 2338}, 708, -1},
        {"A4: exactly A4 on a smaller sheet", a4, 674, 425, {0, 0, 1654, 2339}, 1654, 2339},
        {"A4: an area past the sheet's edge", a4PastTheEdge, 1654, 2338, {1575, 0, 153, 2339}, 153, 2339},
        {"Legal, the longest named size: exactly Legal", legal, 1654, 2338, {0, 0, 1700, 2800}, 1700, 2800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const savrinsane::Crop got = c.area.crop(c.width, c.height, 200);
        EXPECT_EQ(got.left, c.crop.left);
        EXPECT_EQ(got.top, c.crop.top);
        EXPECT_EQ(got.width, c.crop.width);
        EXPECT_EQ(got.height, c.crop.height);
        int pixels = 0, lines = 0;
        c.area.frameSize(200, pixels, lines);
        EXPECT_EQ(pixels, c.pixels);
        EXPECT_EQ(lines, c.lines);
    }
    // A new paper: edges at the old paper's edge follow, inner ones stay.
    ScanArea a = a4;
    a.tlY = SANE_FIX(20);
    a.brY = SANE_FIX(250);
    a.setPaper(SANE_FIX(148), SANE_FIX(210));
    EXPECT_EQ(a.brX, SANE_FIX(148));
    EXPECT_EQ(a.tlY, SANE_FIX(20));
    EXPECT_EQ(a.brY, SANE_FIX(210));
    a.setPaper(SANE_FIX(215.9), SANE_FIX(279.4));
    EXPECT_EQ(a.brX, SANE_FIX(215.9));
    EXPECT_EQ(a.brY, SANE_FIX(279.4));
}
