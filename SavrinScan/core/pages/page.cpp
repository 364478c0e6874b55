/*
 * Ties a page to the pool block holding its pixels, from construction to destruction, and computes
 * row sizes by format.
 */
#include "page.h"

#include "pagepool.h"

namespace savrin {
namespace core {

// _pixels is read from _memory, the parameter being moved from by then, so _memory must stay
// declared first.
Page::Page(std::unique_ptr<PoolBlock> memory, int width, int height, ptrdiff_t stride, PixelFormat format, int dpi,
           Side side, int sheet)
    : _memory(std::move(memory))
    , _pixels(_memory ? _memory->data() : nullptr)
    , _width(width)
    , _height(height)
    , _stride(stride)
    , _format(format)
    , _dpi(dpi)
    , _side(side)
    , _sheet(sheet)
{
}

// Defaulted here because unique_ptr can delete only a complete PoolBlock.
Page::~Page() = default;

size_t Page::rowBytes() const
{
    return rowBytesOf(_format, _width);
}

size_t Page::rowBytesOf(PixelFormat format, int width)
{
    if (width <= 0)
        return 0;
    switch (format) {
    case PixelFormat::Bw1:
        return (size_t(width) + 7) / 8;
    case PixelFormat::Grey8:
        return size_t(width);
    case PixelFormat::Bgr24:
        return size_t(width) * 3;
    }
    return 0;
}

} // namespace core
} // namespace savrin
