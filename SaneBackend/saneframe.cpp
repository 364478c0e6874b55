#include "saneframe.h"

#include <cmath>
#include <cstring>

namespace savrinsane {

namespace {

// Largest page side accepted from the library: far above a long sheet at
// 600 dpi, small enough that width * height * 3 stays well inside memory.
constexpr long long kMaxSide = 32768;

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t le16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

void setParameters(Page& page, FrameMode mode, int width, int height)
{
    SANE_Parameters& p = page.params;
    p.last_frame = SANE_TRUE;
    p.pixels_per_line = width;
    p.lines = height;
    switch (mode) {
    case FrameMode::Lineart:
        p.format = SANE_FRAME_GRAY;
        p.depth = 1;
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

} // namespace

bool pageFromBmp(const uint8_t* bmp, long long len, FrameMode mode, Page& page)
{
    constexpr long long kHeaders = 14 + 40;
    if (!bmp || len < kHeaders || bmp[0] != 'B' || bmp[1] != 'M')
        return false;
    const long long offBits = le32(bmp + 10);
    const long long infoSize = le32(bmp + 14);
    const long long width = int32_t(le32(bmp + 18));
    const long long rawHeight = int32_t(le32(bmp + 22));
    const int bitCount = le16(bmp + 28);
    const uint32_t compression = le32(bmp + 30);
    if (infoSize < 40 || compression != 0 || (bitCount != 8 && bitCount != 24))
        return false;
    const bool bottomUp = rawHeight > 0;
    const long long height = bottomUp ? rawHeight : -rawHeight;
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
        return false;
    const long long stride = (width * bitCount + 31) / 32 * 4;
    if (offBits < kHeaders || offBits > len || stride * height > len - offBits)
        return false;

    // 8-bit pages carry a palette; the library's is the grey ramp, but the
    // grey value is taken from whatever palette the file has.
    uint8_t grey[256];
    for (int i = 0; i < 256; ++i)
        grey[i] = uint8_t(i);
    if (bitCount == 8) {
        const long long paletteAt = 14 + infoSize;
        const long long entries = (offBits - paletteAt) / 4;
        for (long long i = 0; i < entries && i < 256; ++i) {
            const uint8_t* q = bmp + paletteAt + 4 * i; // B, G, R, reserved
            grey[i] = uint8_t((q[0] + q[1] + q[2] + 1) / 3);
        }
    }

    // A colour file always gives an RGB frame, a grey one a Gray (or Lineart) frame.
    FrameMode frameMode = mode;
    if (bitCount == 24)
        frameMode = FrameMode::Color;
    else if (mode == FrameMode::Color)
        frameMode = FrameMode::Gray;
    setParameters(page, frameMode, int(width), int(height));
    const size_t bpl = size_t(page.params.bytes_per_line);
    page.data.assign(bpl * size_t(height), 0);

    for (long long y = 0; y < height; ++y) {
        const uint8_t* src = bmp + offBits + stride * (bottomUp ? height - 1 - y : y);
        uint8_t* dst = page.data.data() + bpl * size_t(y);
        switch (frameMode) {
        case FrameMode::Color:
            for (long long x = 0; x < width; ++x) {
                // BMP pixels are stored blue, green, red.
                dst[3 * x] = src[3 * x + 2];
                dst[3 * x + 1] = src[3 * x + 1];
                dst[3 * x + 2] = src[3 * x];
            }
            break;
        case FrameMode::Gray:
            for (long long x = 0; x < width; ++x)
                dst[x] = grey[src[x]];
            break;
        case FrameMode::Lineart:
            // 1 = black, most significant bit first, the line's last byte
            // padded with zero bits.
            for (long long x = 0; x < width; ++x)
                if (grey[src[x]] < 128)
                    dst[x >> 3] |= uint8_t(0x80 >> (x & 7));
            break;
        }
    }
    return true;
}

SANE_Parameters estimateParameters(FrameMode mode, int dpi)
{
    Page page;
    const int width = int(std::lround(210.0 / 25.4 * dpi));
    const int height = int(std::lround(297.0 / 25.4 * dpi));
    setParameters(page, mode, width, height);
    return page.params;
}

} // namespace savrinsane
