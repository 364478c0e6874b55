// Builds a complete BMP file image (headers, grey palette for 8 bits per
// pixel, bottom-up rows padded to 4 bytes) from a packed top-down page.
#include "dibfile.h"

#include "page.h"

#include <climits>
#include <cstring>

#include "pagebuffer.h"

namespace savrin {

namespace {

constexpr int kFileHeaderLen = 14;
constexpr int kInfoHeaderLen = 40;
constexpr int kPaletteLen = 256 * 4;

// Header fields are little-endian in the file, whatever the host's order,
// and packed without the record's in-memory alignment.
uchar* put16(uchar* p, int16_t v)
{
    // The shifts work on the unsigned value, so a negative field is written as its two's
    // complement bytes.
    const uint16_t u = uint16_t(v);
    p[0] = uchar(u);
    p[1] = uchar(u >> 8);
    return p + 2;
}

uchar* put32(uchar* p, int32_t v)
{
    const uint32_t u = uint32_t(v);
    p[0] = uchar(u);
    p[1] = uchar(u >> 8);
    p[2] = uchar(u >> 16);
    p[3] = uchar(u >> 24);
    return p + 4;
}

} // namespace

DibFile::DibFile() {}

DibFile::~DibFile() {}

namespace detail {

uchar* newDibFile(int w, int h, int c, int& len, uchar*& topRow, ptrdiff_t& rowStep)
{
    len = 0;
    topRow = nullptr;
    rowStep = 0;
    if ((c != 1 && c != 3) || w < 0 || h < 0)
        return nullptr;

    BITMAPFILEHEADER fileHeader = {};
    BITMAPINFOHEADER infoHeader = {};
    // put16 writes the low byte first, so the file begins with 0x42 0x4D, the letters BM.
    fileHeader.bfType = 0x4D42;
    infoHeader.biSize = kInfoHeaderLen;
    infoHeader.biWidth = w;
    infoHeader.biHeight = h;
    infoHeader.biPlanes = 1;
    infoHeader.biBitCount = int16_t(c * 8);

    // Rows round up to whole 32-bit words: 5 pixels of 3 bytes are 120 bits, (120 + 31) / 32 = 4
    // words, 16 bytes. The sum is 64-bit because w * 24 alone passes an int beyond some 89 million
    // pixels.
    const int64_t stride = (int64_t(w) * infoHeader.biBitCount + 31) / 32 * 4;
    const int64_t pixelBytes = stride * h;
    const int offBits = c == 1 ? kFileHeaderLen + kInfoHeaderLen + kPaletteLen : kFileHeaderLen + kInfoHeaderLen;
    if (pixelBytes + offBits > INT_MAX)
        return nullptr;
    fileHeader.bfOffBits = offBits;
    fileHeader.bfSize = int32_t(offBits + pixelBytes);

    // A shortage of memory throws std::bad_alloc here; null is returned only for refused
    // arguments.
    uchar* out = newPageBuffer(size_t(fileHeader.bfSize));
    uchar* p = out;
    p = put16(p, fileHeader.bfType);
    p = put32(p, fileHeader.bfSize);
    p = put16(p, fileHeader.bfReserved1);
    p = put16(p, fileHeader.bfReserved2);
    p = put32(p, fileHeader.bfOffBits);
    p = put32(p, infoHeader.biSize);
    p = put32(p, infoHeader.biWidth);
    p = put32(p, infoHeader.biHeight);
    p = put16(p, infoHeader.biPlanes);
    p = put16(p, infoHeader.biBitCount);
    p = put32(p, infoHeader.biCompression);
    p = put32(p, infoHeader.biSizeImage);
    p = put32(p, infoHeader.biXPelsPerMeter);
    p = put32(p, infoHeader.biYPelsPerMeter);
    p = put32(p, infoHeader.biClrUsed);
    p = put32(p, infoHeader.biClrImportant);
    // Entry i is the grey i, so a pixel byte is its own brightness. The pixels then start at 14 +
    // 40 + 1024 = 1078; biClrUsed left at 0 stands for all 256 entries.
    if (c == 1) {
        for (int i = 0; i < 256; ++i, p += 4) {
            p[0] = p[1] = p[2] = uchar(i);
            p[3] = 0;
        }
    }
    // The padding at the end of each row is zero.
    const size_t rowBytes = size_t(w) * c;
    // The buffer comes uninitialised and callers write only rowBytes per row, so the gap must be
    // cleared here.
    const size_t padding = size_t(stride) - rowBytes;
    if (padding) {
        for (int i = 0; i < h; ++i)
            std::memset(out + offBits + size_t(stride) * i + rowBytes, 0, padding);
    }
    // Bottom row first, as the positive height tells readers.
    rowStep = -ptrdiff_t(stride);
    // With h = 3 and a stride of 16 the top row lies 32 bytes into the pixels and row 2 at their
    // start. For h = 0 there is no last row to step to.
    topRow = out + offBits + (h > 0 ? size_t(stride) * (h - 1) : 0);
    len = fileHeader.bfSize;
    return out;
}

} // namespace detail

uchar* DibFile::CreateDibFile(uchar* pixData, int w, int h, int c, int& len)
{
    len = 0;
    // Null pixels pass only for an empty page, which still gets its headers; negative sizes are
    // refused by newDibFile.
    if (!pixData && int64_t(w) * h * c > 0)
        return nullptr;
    uchar* topRow = nullptr;
    ptrdiff_t rowStep = 0;
    int bmpLen = 0;
    uchar* out = detail::newDibFile(w, h, c, bmpLen, topRow, rowStep);
    if (!out)
        return nullptr;
    const size_t rowBytes = size_t(w) * c;
    if (rowBytes) {
        for (int y = 0; y < h; ++y)
            std::memcpy(topRow + rowStep * y, pixData + rowBytes * y, rowBytes);
    }
    len = bmpLen;
    return out;
}

namespace core {

uchar* newBmpFile(const Page& page, int& len)
{
    len = 0;
    const int c = page.format() == PixelFormat::Bgr24 ? 3 : 1;
    uchar* topRow = nullptr;
    ptrdiff_t rowStep = 0;
    int bmpLen = 0;
    uchar* out = detail::newDibFile(page.width(), page.height(), c, bmpLen, topRow, rowStep);
    if (!out)
        return nullptr;
    const int w = page.width();
    for (int y = 0; y < page.height(); ++y) {
        uchar* dst = topRow + rowStep * y;
        const uchar* src = page.row(y);
        if (page.format() != PixelFormat::Bw1) {
            std::memcpy(dst, src, size_t(w) * c);
            continue;
        }
        // Eight pixels at a time through a table of their eight bytes.
        static const auto expanded = [] {
            struct Table {
                uint64_t bytes[256];
            } t{};
            // The leftmost pixel, bit 0x80, fills the lowest byte, which a little-endian host
            // stores first: 0xA0 becomes 0x0000000000FF00FF, pixels 0 and 2 white. The entries
            // must start at zero, as bits are only ORed in.
            for (int b = 0; b < 256; ++b)
                for (int k = 0; k < 8; ++k)
                    if (b & (0x80 >> k))
                        t.bytes[b] |= uint64_t(0xFF) << (8 * k);
            return t;
        }();
        int x = 0;
        for (; x + 8 <= w; x += 8)
            std::memcpy(dst + x, &expanded.bytes[src[x >> 3]], 8);
        // The last w % 8 pixels go singly, since eight bytes could run past the row. At w = 20 the
        // stride is 20 too, and a third block would spill 4 bytes into row y - 1, already filled,
        // or for row 0 past the buffer's end.
        for (; x < w; ++x)
            dst[x] = (src[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
    }
    len = bmpLen;
    return out;
}

} // namespace core

} // namespace savrin
