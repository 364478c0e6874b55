#pragma once

// What the three units of tilt correction share: the planning
// (imgtiltplan.cpp) measures the page with the box searches on the dark
// backing (imgtiltbox.cpp), and the rendering (imgtiltrender.cpp) copies the
// straightened rows the plan describes.
#include <climits>
#include <cstdint>
#include <vector>

#include "coretypes.h"
#include "imgsource.h"

namespace savrin {
namespace detail {
namespace tilt {

// A bright pixel counts only from the 9th pixel of a horizontal run on.
constexpr int kContinueWLen = 8;

inline bool fitsInt(int64_t v)
{
    return v >= 0 && v <= INT_MAX;
}

// First index in [lo, hi) for which a monotone (false, then true) predicate
// holds, or hi.
template <typename Pred> int firstTrue(int lo, int hi, Pred pred)
{
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (pred(mid))
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// Bounds of the qualifying pixels of a box search.
struct BoxSearch {
    int minX, minY, maxX, maxY;

    BoxSearch(int width, int height)
        : minX(width)
        , minY(height)
        , maxX(0)
        , maxY(0)
    {
    }

    // firstX and lastX: the leftmost and rightmost qualifying pixels of row y.
    void addRow(int y, int firstX, int lastX)
    {
        if (firstX < minX)
            minX = firstX;
        if (lastX > maxX)
            maxX = lastX;
        if (y < minY)
            minY = y;
        if (y > maxY)
            maxY = y;
    }
    bool found() const { return minX <= maxX && minY <= maxY; }
    int left() const { return minX - kContinueWLen; }
    int top() const { return minY; }
    int width() const { return maxX - left() + 1; }
    int height() const { return maxY - top() + 1; }
};

// The small grey copy of the page that the sheet is found and measured on,
// sampled only where it is looked at: detection pixel (x, y) is page pixel
// (colOf[x], rowOf[y]).
struct DetectionGrid {
    int width = 0, height = 0;
    double scale = 0; // detection pixels per page pixel
    // Columns increase with x, so those inside the page are a prefix, the
    // first validCols; the others (only on narrow pages) are never examined.
    std::vector<int> colOf;
    int validCols = 0;
    std::vector<int> rowOf; // -1 for a row past the page

    template <class Page> bool bright(const Page& page, int threshold, int x, int y) const
    {
        const int row = rowOf[size_t(y)];
        return x < validCols && row >= 0 && page.greyAt(row, colOf[size_t(x)]) > threshold;
    }
};

// The box of the sheet on the detection image.
BoxSearch findDetectionBox(const PackedPageRows& page, const DetectionGrid& grid, int threshold);
BoxSearch findDetectionBox(const RawSideRows& page, const DetectionGrid& grid, int threshold);

// The box of the sheet on the canvas of a rotation plan; `spans` (the plan's
// own) gets the columns [x0, x1) of each canvas row that take a page pixel.
BoxSearch findCanvasBox(const TiltPlan& plan, const PackedPageRows& page, int threshold, std::vector<int>& spans);
BoxSearch findCanvasBox(const TiltPlan& plan, const RawSideRows& page, int threshold, std::vector<int>& spans);

// The canvas of a rotation plan is a square of the sheet box's diagonal. A
// canvas pixel (x, y) samples the box at
//   rx = ((x - c) cos + c) + (y - c) sin,  ry = ((y - c) cos + c) - (x - c) sin,
// evaluated as term[x] + sinTerm[y] and term[y] - sinTerm[x]: the very same
// double operations, computed once per column and per row (the canvas is
// square and both axes share the centre c). These are the page row and
// column it takes; only valid inside the canvas row's span.
inline int canvasPageRow(const TiltPlan& plan, int x, int y)
{
    return plan.boxY + int(plan.term[size_t(y)] - plan.sinTerm[size_t(x)]) - plan.ly;
}
inline int canvasPageCol(const TiltPlan& plan, int x, int y)
{
    return plan.boxX + int(plan.term[size_t(x)] + plan.sinTerm[size_t(y)]) - plan.lx;
}

} // namespace tilt
} // namespace detail
} // namespace savrin
