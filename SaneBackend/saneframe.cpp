/*
 * Turns scanned pages into the byte layout SANE frontends read and copies out byte ranges of it.
 * frameParameters checks a page and derives its layout, and cropFrame can replace that with a
 * window on the page. readFrameBytes then serves both kinds: a whole page straight from its rows,
 * a cropped one through a row buffer kept in the Frame. The layouts all come from setParameters,
 * and the copying relies on its bytes_per_line to find rows.
 */
#include "saneframe.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace savrinsane {

using savrin::core::Page;
using savrin::core::PixelFormat;

namespace {

// Largest page side shown: far above a long sheet at 600 dpi, small enough
// that a row of it stays well inside a SANE_Int.
constexpr int kMaxSide = 32768;

void setParameters(SANE_Parameters& p, FrameMode mode, int width, int height)
{
    // Colour is sent as interleaved RGB, so one frame holds the whole image and none follows it.
    p.last_frame = SANE_TRUE;
    p.pixels_per_line = width;
    p.lines = height;
    switch (mode) {
    case FrameMode::Lineart:
        p.format = SANE_FRAME_GRAY;
        p.depth = 1;
        // Rounds up to whole bytes: 1001 pixels take (1001 + 7) / 8 = 126 bytes, the last with 7
        // padding bits.
        p.bytes_per_line = (width + 7) / 8;
        break;
    case FrameMode::Gray:
        p.format = SANE_FRAME_GRAY;
        p.depth = 8;
        p.bytes_per_line = width;
        break;
    case FrameMode::Color:
        p.format = SANE_FRAME_RGB;
        p.depth = 8;
        p.bytes_per_line = width * 3;
        break;
    }
}

// Bytes [from, from + n) of one frame row of a colour page: the page stores
// each pixel blue, green, red; the frame wants red, green, blue.
void copyRgb(const uint8_t* src, size_t from, size_t n, uint8_t* dst)
{
    // A range may begin or end inside a pixel. i - i % 3 is the pixel's first byte and 2 - i % 3
    // mirrors the place within it: for 5 bytes from 4, byte 4 comes from src[4], byte 5 from
    // src[3], and bytes 6 to 8 go as a whole pixel.
    size_t i = from;
    const size_t end = from + n;
    // A part of a pixel at the start, whole pixels, a part at the end.
    for (; i < end && i % 3 != 0; ++i)
        *dst++ = src[i - i % 3 + 2 - i % 3];
    for (; i + 3 <= end; i += 3) {
        dst[0] = src[i + 2];
        dst[1] = src[i + 1];
        dst[2] = src[i];
        dst += 3;
    }
    for (; i < end; ++i)
        *dst++ = src[i - i % 3 + 2 - i % 3];
}

// Bytes [from, from + n) of one frame row of a black-and-white page: the
// page's bit 1 is paper, the frame's bit 1 is ink; the bits past the row's
// last pixel stay zero.
void copyLineart(const uint8_t* src, size_t from, size_t n, uint8_t* dst, size_t bytesPerLine, int width)
{
    for (size_t i = from; i < from + n; ++i)
        *dst++ = uint8_t(~src[i]);
    // Inverting turns padding bits into whatever the page did not hold, so they are cleared, but
    // only when the range reaches the row's last byte, which is then dst[-1]. Width 1001 gives pad
    // 7 and mask 0x80.
    const int pad = int(bytesPerLine * 8) - width;
    if (pad > 0 && from + n == bytesPerLine)
        dst[-1] &= uint8_t(0xFF << pad);
}

// One row of a cropped frame, white where it lies off the page.
void buildCroppedRow(const Page& page, const Crop& c, int y, std::vector<uint8_t>& out)
{
    const PixelFormat format = page.format();
    std::fill(out.begin(), out.end(), format == PixelFormat::Bw1 ? 0 : 255);
    const int sy = c.top + y;
    if (sy < 0 || sy >= page.height())
        return;
    // The frame's columns that lie on the page.
    const int from = std::max(0, -c.left);
    // With left -20, width 100 and a page 50 wide, from is 20 and to is min(100, 70) = 70: frame
    // columns 20 to 69 show page columns 0 to 49. A crop wholly beside the page gives from >= to
    // and stays white.
    const int to = std::min(c.width, page.width() - c.left);
    if (from >= to)
        return;
    const uint8_t* src = page.row(sy);
    switch (format) {
    case PixelFormat::Grey8:
        std::memcpy(out.data() + from, src + c.left + from, size_t(to - from));
        break;
    case PixelFormat::Bgr24:
        for (int x = from; x < to; ++x) {
            const uint8_t* px = src + 3 * size_t(c.left + x);
            uint8_t* o = out.data() + 3 * size_t(x);
            o[0] = px[2];
            o[1] = px[1];
            o[2] = px[0];
        }
        break;
    case PixelFormat::Bw1:
        for (int x = from; x < to; ++x) {
            const int sx = c.left + x;
            // A zero bit on the page is ink. The row starts as zeros, so only ink is set, one bit
            // at a time because c.left need not be a multiple of 8.
            if (!(src[sx >> 3] & (0x80 >> (sx & 7))))
                out[size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7));
        }
        break;
    }
}

} // namespace

bool frameParameters(const Page& page, SANE_Parameters& params)
{
    const int width = page.width();
    const int height = page.height();
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || !page.row(0))
        return false;
    FrameMode mode = FrameMode::Gray;
    switch (page.format()) {
    case PixelFormat::Bw1:
        mode = FrameMode::Lineart;
        break;
    case PixelFormat::Grey8:
        mode = FrameMode::Gray;
        break;
    case PixelFormat::Bgr24:
        mode = FrameMode::Color;
        break;
    default:
        return false;
    }
    SANE_Parameters p{};
    setParameters(p, mode, width, height);
    // The copying reads bytes_per_line bytes from each row, so a page whose rows hold a different
    // amount is refused before params is touched.
    if (page.stride() < p.bytes_per_line || page.rowBytes() != size_t(p.bytes_per_line))
        return false;
    params = p;
    return true;
}

void copyFrameBytes(const Page& page, const SANE_Parameters& params, size_t offset, uint8_t* dst, size_t count)
{
    const size_t bpl = size_t(params.bytes_per_line);
    while (count > 0) {
        // With 1000 bytes per line, offset 2500 starts in row 2 at byte 500; the first round
        // copies at most 500 bytes and later ones start at byte 0.
        const int y = int(offset / bpl);
        const size_t from = offset % bpl;
        const size_t n = std::min(count, bpl - from);
        const uint8_t* src = page.row(y);
        switch (page.format()) {
        case PixelFormat::Bgr24:
            copyRgb(src, from, n, dst);
            break;
        case PixelFormat::Bw1:
            copyLineart(src, from, n, dst, bpl, params.pixels_per_line);
            break;
        default:
            std::memcpy(dst, src + from, n);
            break;
        }
        dst += n;
        offset += n;
        count -= n;
    }
}

bool cropFrame(Frame& frame, const Crop& crop)
{
    if (!frame.page || crop.width <= 0 || crop.height <= 0 || crop.width > kMaxSide || crop.height > kMaxSide)
        return false;
    const Page& page = *frame.page;
    // A crop that equals the page needs no row buffer and is read directly.
    if (crop.left == 0 && crop.top == 0 && crop.width == page.width() && crop.height == page.height()) {
        frame.cropped = false;
        return frameParameters(page, frame.params);
    }
    SANE_Parameters p{};
    const PixelFormat format = page.format();
    setParameters(p,
                  format == PixelFormat::Bgr24 ? FrameMode::Color
                  : format == PixelFormat::Bw1 ? FrameMode::Lineart
                                               : FrameMode::Gray,
                  crop.width, crop.height);
    frame.params = p;
    frame.crop = crop;
    frame.cropped = true;
    frame.row.assign(size_t(p.bytes_per_line), 0);
    // Marks the buffer as holding no row; otherwise a row built for an earlier crop could be
    // served again for the same y.
    frame.rowY = -1;
    return true;
}

void readFrameBytes(Frame& frame, size_t offset, uint8_t* dst, size_t count)
{
    if (!frame.cropped) {
        copyFrameBytes(*frame.page, frame.params, offset, dst, count);
        return;
    }
    const size_t bpl = size_t(frame.params.bytes_per_line);
    while (count > 0) {
        const int y = int(offset / bpl);
        const size_t from = offset % bpl;
        const size_t n = std::min(count, bpl - from);
        // A row read in several small pieces is built once and then copied from the buffer.
        if (frame.rowY != y) {
            buildCroppedRow(*frame.page, frame.crop, y, frame.row);
            frame.rowY = y;
        }
        std::memcpy(dst, frame.row.data() + from, n);
        dst += n;
        offset += n;
        count -= n;
    }
}

SANE_Parameters frameLayout(FrameMode mode, int width, int lines)
{
    SANE_Parameters p{};
    setParameters(p, mode, width, lines);
    return p;
}

SANE_Parameters estimateParameters(FrameMode mode, int dpi)
{
    SANE_Parameters p{};
    // At 300 dpi this gives 2480 pixels (from 2480.3) and 3508 lines (from 3507.9).
    const int width = int(std::lround(210.0 / 25.4 * dpi));
    const int height = int(std::lround(297.0 / 25.4 * dpi));
    setParameters(p, mode, width, height);
    return p;
}

} // namespace savrinsane
