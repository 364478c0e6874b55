#pragma once

// The paper and the part of it a frame shows, as the frontend sets them: the
// paper's width and length, and the scan area on it, in millimetres from the
// sheet's top left corner (SANE_Fixed). Pages come straightened and of the
// sheet's own size; the area is cut out of them.
//
// A paper side at its maximum is the sheet's own: along it the area is
// clipped to the sheet, and an area edge at its maximum reaches the sheet's
// edge however long the sheet is. A paper side below its maximum is fixed:
// along it the frame is exactly the area, white where the area passes the
// sheet's edge, so that the frontend gets the size it asked for.

#include <sane/sane.h>

#include "saneframe.h"

namespace savrinsane {

// The scan line's width, 8.64 inches: the widest sheet.
constexpr double kMaxWidthMm = 219.456;
// 17 inches, beyond the longest paper size offered (Legal, 355.6 mm), so
// that every named size is a fixed one; longer sheets come whole while the
// length is the sheet's own.
constexpr double kMaxLengthMm = 431.8;

struct ScanArea {
    SANE_Fixed pageWidth = SANE_FIX(kMaxWidthMm);
    SANE_Fixed pageHeight = SANE_FIX(kMaxLengthMm);
    SANE_Fixed tlX = 0;
    SANE_Fixed tlY = 0;
    SANE_Fixed brX = SANE_FIX(kMaxWidthMm);
    SANE_Fixed brY = SANE_FIX(kMaxLengthMm);

    bool widthOwn() const { return pageWidth >= SANE_FIX(kMaxWidthMm); }
    bool lengthOwn() const { return pageHeight >= SANE_FIX(kMaxLengthMm); }

    // The part of a straightened page of `width` x `height` pixels at `dpi`
    // that the frame shows.
    Crop crop(int width, int height, int dpi) const;
    // The frame's size before its sheet is read: pixels per line (for the
    // sheet's own width, that of the area up to the widest sheet), and lines,
    // -1 while the length is the sheet's own.
    void frameSize(int dpi, int& pixels, int& lines) const;

    // The paper becomes `width` x `height`: an area edge at the old paper's
    // edge, or past the new one, moves to the new edge; the others stay.
    void setPaper(SANE_Fixed width, SANE_Fixed height);
};

} // namespace savrinsane
