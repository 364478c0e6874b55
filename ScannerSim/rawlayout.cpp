/*
 * Works out once, in the constructor, the byte offset of every page pixel in a raw line, so that
 * encoding a row needs only table lookups.
 */
#include "rawlayout.h"

namespace scansim {

int RawLayout::pageWidthFor(int dpi)
{
    // 8.64 inches of scan line; only these resolutions give whole bursts per segment.
    switch (dpi) {
    case 200:
        return 1728;
    case 300:
        return 2592;
    case 600:
        return 5184;
    default:
        return 0;
    }
}

RawLayout::RawLayout(int dpi, bool colour)
    : _colour(colour)
{
    const int width = pageWidthFor(dpi);
    if (width == 0)
        return;
    _pageWidth = width;
    const int bytesPerPixel = colour ? 2 : 1;
    _lineBytes = 2 * width * bytesPerPixel;
    const int pixelsPerHalf = 16 / bytesPerPixel;
    const int burstsPerSegment = _lineBytes / 96;
    _front.resize(width);
    _back.resize(width);
    for (int x = 0; x < width; ++x) {
        const int half = x / pixelsPerHalf;
        const int within = x % pixelsPerHalf;
        const int segment = 2 - half / burstsPerSegment;
        const int burstInSegment = burstsPerSegment - 1 - half % burstsPerSegment;
        // At 200 dpi grey a line has 3456 bytes and 36 bursts per segment, so pixel 0 lies in
        // segment 2, burst 35: burstStart is 3424, its back byte 3425 and its front byte 3441.
        const int burstStart = 32 * (3 * burstInSegment + segment);
        const int inHalf = colour ? 2 * within : (within ^ 1);
        _back[x] = burstStart + inHalf;
        _front[x] = burstStart + 16 + inHalf;
    }
}

} // namespace scansim
