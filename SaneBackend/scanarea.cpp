#include "scanarea.h"

#include <algorithm>
#include <cmath>

namespace savrinsane {

namespace {

int pixels(SANE_Fixed mm, int dpi)
{
    return int(std::lround(SANE_UNFIX(mm) / 25.4 * dpi));
}

// One axis of the crop: the area's [from, to) in millimetres on a page side
// of `size` pixels; `own` when the paper's side is the sheet's, `open` when
// the area's far edge is at its maximum.
void axis(SANE_Fixed a, SANE_Fixed b, bool own, bool open, int size, int dpi, int& start, int& length)
{
    const int from = pixels(std::min(a, b), dpi);
    int to = pixels(std::max(a, b), dpi);
    if (own) {
        if (open)
            to = size;
        const int clipped = std::min(to, size) - from;
        if (clipped > 0) {
            start = from;
            length = clipped;
            return;
        }
        // An area wholly past the sheet's end: white, as large as asked.
    }
    start = from;
    length = std::max(1, to - from);
}

} // namespace

Crop ScanArea::crop(int width, int height, int dpi) const
{
    Crop c;
    axis(tlX, brX, widthOwn(), std::max(tlX, brX) >= SANE_FIX(kMaxWidthMm), width, dpi, c.left, c.width);
    axis(tlY, brY, lengthOwn(), std::max(tlY, brY) >= SANE_FIX(kMaxLengthMm), height, dpi, c.top, c.height);
    return c;
}

void ScanArea::frameSize(int dpi, int& pixelsPerLine, int& lines) const
{
    pixelsPerLine = std::max(1, pixels(std::max(tlX, brX), dpi) - pixels(std::min(tlX, brX), dpi));
    lines = lengthOwn() ? -1 : std::max(1, pixels(std::max(tlY, brY), dpi) - pixels(std::min(tlY, brY), dpi));
}

void ScanArea::setPaper(SANE_Fixed width, SANE_Fixed height)
{
    auto follow = [](SANE_Fixed& edge, SANE_Fixed old, SANE_Fixed now) {
        if (edge == old || edge > now)
            edge = now;
    };
    follow(brX, pageWidth, width);
    follow(brY, pageHeight, height);
    tlX = std::min(tlX, width);
    tlY = std::min(tlY, height);
    pageWidth = width;
    pageHeight = height;
}

} // namespace savrinsane
