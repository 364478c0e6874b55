#pragma once

// Where each page pixel travels in one raw scan line. A line carries the back
// and the front line of the sheet together: 32-byte bursts cycling over three
// segments, bytes 0-15 of a burst for the back, 16-31 for the front. A page
// row is made of the halves of the line's bursts taken segment by segment
// (segment 2, then 1, then 0), each segment from its last burst to its first.
// Grey: one byte per pixel, the two bytes of each pair exchanged inside a
// half. Colour: one 2-byte unit (Y, chroma) per pixel, units in arrival
// order, the first unit of a pair carrying V and the second U.

#include <cstdint>
#include <vector>

namespace scansim {

class RawLayout
{
public:
    // Layout for 200, 300 or 600 dpi; valid() is false for any other value.
    RawLayout(int dpi, bool colour);

    bool valid() const { return _pageWidth > 0; }
    bool colour() const { return _colour; }
    int pageWidth() const { return _pageWidth; } // pixels per page row: 1728, 2592, 5184
    int lineBytes() const { return _lineBytes; } // bytes per raw scan line over both sides

    // Byte offset in the line of front/back pixel x (grey: its byte; colour: byte 0 of its unit).
    int frontOffset(int x) const { return _front[x]; }
    int backOffset(int x) const { return _back[x]; }

    // Pixels carried by one 16-byte half burst, and where the half of page
    // pixels [h * pixelsPerHalf, (h + 1) * pixelsPerHalf) starts in the line.
    int pixelsPerHalf() const { return _colour ? 8 : 16; }
    int frontHalf(int h) const { return _front[h * pixelsPerHalf()] & ~15; }
    int backHalf(int h) const { return _back[h * pixelsPerHalf()] & ~15; }

    // Page width for a resolution, 0 when the resolution does not fit the layout.
    static int pageWidthFor(int dpi);

private:
    bool _colour;
    int _pageWidth = 0;
    int _lineBytes = 0;
    std::vector<int> _front;
    std::vector<int> _back;
};

} // namespace scansim
