#pragma once

// One side of a scanned sheet as the core hands it out: pixels it owns,
// their format and where they came from. Its memory comes from the core's
// page pool and goes back there when the page is destroyed, on whatever
// thread that happens; a page may outlive the core that made it.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "coretypes.h"

namespace savrin {
namespace core {

enum class PixelFormat {
    Bw1,   // 1 bit per pixel, leftmost pixel in the most significant bit; 1 is paper (white), 0 ink (black)
    Grey8, // 1 byte per pixel, 0 black to 255 white
    Bgr24, // 3 bytes per pixel in the order blue, green, red (as a BMP file stores them)
};

enum class Side { Front, Back };

class PoolBlock;

class Page
{
public:
    Page(std::unique_ptr<PoolBlock> memory, int width, int height, ptrdiff_t stride, PixelFormat format, int dpi,
         Side side, int sheet);
    ~Page();
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

    int width() const { return _width; }
    int height() const { return _height; }
    // Bytes from the start of one row to the start of the next (rows are
    // stored top row first; the bytes after a row's pixels are zero).
    ptrdiff_t stride() const { return _stride; }
    PixelFormat format() const { return _format; }
    int dpi() const { return _dpi; }
    Side side() const { return _side; }
    // The sheet's number in its scan, from 1.
    int sheet() const { return _sheet; }

    // Bytes of one row's pixels (without the padding up to the stride).
    size_t rowBytes() const;
    const uchar* row(int y) const { return _pixels + _stride * y; }
    uchar* row(int y) { return _pixels + _stride * y; }
    size_t bytes() const { return size_t(_stride) * size_t(_height); }

    static size_t rowBytesOf(PixelFormat format, int width);

private:
    std::unique_ptr<PoolBlock> _memory;
    uchar* _pixels;
    int _width;
    int _height;
    ptrdiff_t _stride;
    PixelFormat _format;
    int _dpi;
    Side _side;
    int _sheet;
};

using PagePtr = std::unique_ptr<Page>;

} // namespace core
} // namespace savrin
