// Tilt correction's planning: finds the sheet on the scanned page, measures
// the slant of its left and right edges on a small grey copy, and decides
// how the page is turned so that they stand upright and cut down to the
// sheet. The rows are then rendered by imgtiltrender.cpp.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "corelog.h"
#include "coretypes.h"
#include "deviceconfig.h"
#include "imgprocess.h"
#include "imgsource.h"
#include "imgtiltparts.h"
#include "pagebuffer.h"

namespace savrin {

ImgProcess::Point::Point(double x, double y)
    : X(x)
    , Y(y)
{
}

ImgProcess::Point::~Point() {}

namespace detail {

namespace {

using namespace tilt;

// An edge line needs more than 8 successive small steps between its points.
constexpr int kContinueHLen = 8;
// Two successive edge points make a small step when their columns differ by
// less than this; it is also the divisor of the edge search band.
constexpr double kEdgeStep = 5.0;
constexpr double kPi = 3.1415926;

using Points = std::vector<ImgProcess::Point>;

// A box on the detection image or on the page.
struct Box {
    int x, y, w, h;
};

// The detection image: as wide as a page scanned at 100 dpi, whatever the
// resolution, so measuring costs the same at every resolution. False when
// the page and the device's resolution give none.
bool detectionSize(int w, int h, float pixelPerInch, DetectionGrid& grid)
{
    const float dwf = 100.0f * pixelPerInch;
    if (!(dwf >= 1.0f && dwf < 65536.0f))
        return false;
    const int dw = int(dwf);
    const double scale = double(dw) / w;
    const double dhd = h * scale;
    if (!(dhd < double(INT_MAX)) || !fitsInt(int64_t(dw) * int64_t(dhd)))
        return false;
    const int dh = int(dhd);
    if (dh <= 0)
        return false;
    grid.width = dw;
    grid.height = dh;
    grid.scale = scale;
    return true;
}

// The nearest page pixel of every detection column and row. The detection
// image is sampled where it is looked at, straight from the page: the box
// search needs only both ends of each row, the edge search only the box's
// sides.
void sampleDetection(int w, int h, DetectionGrid& grid)
{
    const double scale = grid.scale;
    grid.colOf.assign(static_cast<size_t>(grid.width), 0);
    grid.validCols = 0;
    for (int x = 0; x < grid.width; ++x) {
        const int col = int(x / scale + 0.5);
        grid.colOf[size_t(x)] = col;
        if (col < w)
            grid.validCols = x + 1;
    }
    grid.rowOf.assign(static_cast<size_t>(grid.height), 0);
    for (int y = 0; y < grid.height; ++y) {
        const int row = int(y / scale + 0.5);
        grid.rowOf[size_t(y)] = row < h ? row : -1;
    }
}

// Each side of a detection row is walked by the run rule from the box's side
// inward, over the band of the box's width it gives; the side's page pixels
// up to the first bright one are read in one go, and the detection pixels
// that sample them are dark, so the walk starts after them with its counter
// at 0 as it would be there. The edge point is the first pixel of the first
// qualifying run (leftEdgeAt) or the last (rightEdgeAt), in box columns.
template <class Page>
bool leftEdgeAt(const Page& page, const DetectionGrid& grid, int threshold, const Box& contour, int band, int dy,
                int row, int& edgeX)
{
    const int* cols = grid.colOf.data() + contour.x;
    const int firstCol = page.firstBright(row, cols[0], cols[band - 1] + 1, threshold);
    int count = 0;
    for (int x = int(std::lower_bound(cols, cols + band, firstCol) - cols); x < band; ++x) {
        if (!grid.bright(page, threshold, contour.x + x, dy)) {
            count = 0;
        } else if (++count > kContinueWLen) {
            edgeX = x - kContinueWLen;
            return true;
        }
    }
    return false;
}

template <class Page>
bool rightEdgeAt(const Page& page, const DetectionGrid& grid, int threshold, const Box& contour, int band, int dy,
                 int row, int& edgeX)
{
    const int* rightCols = grid.colOf.data() + contour.x + contour.w - band; // the band, left to right
    const int lastCol = page.lastBright(row, rightCols[0], rightCols[band - 1] + 1, threshold);
    int count = 0;
    const int darkEnd = int(rightCols + band - std::upper_bound(rightCols, rightCols + band, lastCol));
    for (int x = darkEnd; x < band; ++x) {
        if (!grid.bright(page, threshold, contour.x + contour.w - 1 - x, dy)) {
            count = 0;
        } else if (++count > kContinueWLen) {
            edgeX = contour.w - 1 - x + kContinueWLen;
            return true;
        }
    }
    return false;
}

// Edge points, in the middle three fifths of the box height and within one
// fifth of its width from either side.
template <class Page>
void findEdgePoints(const Page& page, const DetectionGrid& grid, int threshold, const Box& contour, Points& leftStart,
                    Points& rightEnd)
{
    const int band = int(contour.w / kEdgeStep);
    const int fifth = int(contour.h / kEdgeStep);
    for (int y = fifth; y < 4 * fifth && band > 0; ++y) {
        const int dy = contour.y + y;
        const int row = grid.rowOf[size_t(dy)];
        if (row < 0)
            continue; // a detection row past the page: all dark
        int x;
        if (leftEdgeAt(page, grid, threshold, contour, band, dy, row, x))
            leftStart.emplace_back(x, y);
        if (rightEdgeAt(page, grid, threshold, contour, band, dy, row, x))
            rightEnd.emplace_back(x, y);
    }
}

// Walking an edge's points from one end (dir 1 from the first, -1 from the
// last), the first ten in a row whose columns step by less than kEdgeStep:
// the index of the one of them nearest that end, or -1.
int steadyRunFrom(const Points& pts, int from, int dir)
{
    const int n = int(pts.size());
    int count = 0;
    for (int i = 1; i < n; ++i) {
        const ImgProcess::Point& p = pts[size_t(from + dir * i)];
        const ImgProcess::Point& prev = pts[size_t(from + dir * (i - 1))];
        count = std::fabs(p.X - prev.X) < kEdgeStep ? count + 1 : 0;
        if (count > kContinueHLen)
            return from + dir * (i - (kContinueHLen + 1));
    }
    return -1;
}

// The slope of the line through both ends' steady runs of an edge. False
// when the edge cannot be measured.
bool edgeSlope(const Points& pts, double& slope)
{
    const int n = int(pts.size());
    if (n < 2)
        return false;
    const int topIdx = steadyRunFrom(pts, 0, 1);
    const int bottomIdx = steadyRunFrom(pts, n - 1, -1);
    if (topIdx < 0 || bottomIdx < 0)
        return false;
    const double dY = pts[size_t(bottomIdx)].Y - pts[size_t(topIdx)].Y;
    const double dX = pts[size_t(bottomIdx)].X - pts[size_t(topIdx)].X;
    if (!(std::fabs(dX) > 0))
        return false;
    slope = dY / dX;
    return true;
}

// The sheet box at full resolution; each value scaled on its own.
Box onPage(const Box& contour, double scale)
{
    return {int(contour.x / scale), int(contour.y / scale), int(contour.w / scale), int(contour.h / scale)};
}

// Only the box is cut out when an edge could not be measured.
void planCrop(const Box& box, int channels, TiltPlan& plan)
{
    if (!fitsInt(int64_t(box.w) * box.h * channels))
        return;
    plan.kind = TiltPlan::Crop;
    plan.boxX = box.x;
    plan.boxY = box.y;
    plan.boxW = plan.outW = box.w;
    plan.boxH = plan.outH = box.h;
}

// Directions of both edges within [0, pi), upright being pi/2; the page
// turns by the deviation of their mean from upright.
double turnAngle(double leftSlope, double rightSlope)
{
    double a = std::atan(leftSlope);
    if (a < 0)
        a += kPi;
    double b = std::atan(rightSlope);
    if (b < 0)
        b += kPi;
    return kPi / 2 - (a + b) / 2.0;
}

// The side of the square canvas the box turns on, its diagonal; false when
// the canvas would not fit.
bool canvasSide(const Box& box, int channels, int& side)
{
    const int64_t sumSquares = int64_t(box.w) * box.w + int64_t(box.h) * box.h;
    if (!fitsInt(sumSquares))
        return false;
    side = int(std::sqrt(double(sumSquares)));
    return fitsInt(int64_t(side) * side * channels);
}

void logRotation(double theta)
{
    corelog::writef("rotate angle = %g", theta);
}

// Per canvas index, the terms of the sampling (see imgtiltparts.h).
void fillCanvasTerms(TiltPlan& plan)
{
    const int side = plan.side;
    const double s = std::sin(plan.theta);
    const double co = std::cos(plan.theta);
    const double c = side / 2.0;
    plan.term.resize(size_t(side));
    plan.sinTerm.resize(size_t(side));
    for (int i = 0; i < side; ++i) {
        plan.term[size_t(i)] = (i - c) * co + c;
        plan.sinTerm[size_t(i)] = (i - c) * s;
    }
    plan.sinNegative = s < 0;
}

// Along a canvas row the sampled column steps by 0 or 1 when the terms grow
// by less than 1 (the additions of a row's offset round by far less than the
// margin).
bool stepsByUnits(const std::vector<double>& term)
{
    for (size_t i = 1; i < term.size(); ++i) {
        const double step = term[i] - term[i - 1];
        if (!(step > 0 && step < 1.0 - 1e-9))
            return false;
    }
    return true;
}

void planRotation(double theta, const Box& box, int side, TiltPlan& plan)
{
    plan.kind = TiltPlan::Rotate;
    plan.theta = theta;
    plan.boxX = box.x;
    plan.boxY = box.y;
    plan.boxW = box.w;
    plan.boxH = box.h;
    plan.side = side;
    plan.lx = int((side - box.w) / 2.0);
    plan.ly = int((side - box.h) / 2.0);
    fillCanvasTerms(plan);
    plan.unitSteps = stepsByUnits(plan.term);
}

// The result: the sheet's box on the canvas, or the whole canvas when the
// turned page shows no sheet.
void cutToSheet(const BoxSearch& sheet, TiltPlan& plan)
{
    plan.outX = 0;
    plan.outY = 0;
    plan.outW = plan.outH = plan.side;
    if (sheet.found()) {
        plan.outX = sheet.left();
        plan.outY = sheet.top();
        plan.outW = sheet.width();
        plan.outH = sheet.height();
    }
}

template <class Page> void planTiltOf(Page& page, int threshold, float pixelPerInch, TiltPlan& plan)
{
    plan = TiltPlan();
    const int w = page.width(), h = page.height(), imgChannel = page.channels();
    plan.outW = w;
    plan.outH = h;
    if (w <= 0 || h <= 0 || (imgChannel != 1 && imgChannel != 3))
        return;
    if (!fitsInt(int64_t(w) * h * imgChannel))
        return;

    DetectionGrid grid;
    if (!detectionSize(w, h, pixelPerInch, grid))
        return;
    sampleDetection(w, h, grid);
    const BoxSearch found = findDetectionBox(page, grid, threshold);
    if (!found.found())
        return;
    const Box contour{found.left(), found.top(), found.width(), found.height()};

    Points leftStart, rightEnd;
    findEdgePoints(page, grid, threshold, contour, leftStart, rightEnd);
    double lk = 0, rk = 0;
    const bool leftMeasured = edgeSlope(leftStart, lk);
    const bool rightMeasured = edgeSlope(rightEnd, rk);
    const Box box = onPage(contour, grid.scale);
    if (!leftMeasured || !rightMeasured) {
        planCrop(box, imgChannel, plan);
        return;
    }

    const double theta = turnAngle(lk, rk);
    int side = 0;
    if (!canvasSide(box, imgChannel, side))
        return;
    logRotation(theta);
    planRotation(theta, box, side, plan);
    cutToSheet(findCanvasBox(plan, page, threshold, plan.spans), plan);
}

} // namespace

void planTilt(PackedPageRows& page, int threshold, float pixelPerInch, TiltPlan& plan)
{
    planTiltOf(page, threshold, pixelPerInch, plan);
}

void planTilt(RawSideRows& page, int threshold, float pixelPerInch, TiltPlan& plan)
{
    planTiltOf(page, threshold, pixelPerInch, plan);
}

} // namespace detail

unsigned char* ImgProcess::imageTiltCorrection(unsigned char* pixel, int& w, int& h, int imgChannel)
{
    if (!pixel || w <= 0 || h <= 0 || (imgChannel != 1 && imgChannel != 3))
        return pixel;
    if (!detail::tilt::fitsInt(int64_t(w) * h * imgChannel))
        return pixel;
    detail::PackedPageRows page(pixel, w, h, imgChannel);
    detail::TiltPlan plan;
    detail::planTilt(page, _devCfg->Image_OuterContourThreshold, _devCfg->Dev_ImageDataPixelPerInch, plan);
    if (plan.kind == detail::TiltPlan::Unchanged)
        return pixel;
    const ptrdiff_t rowBytes = ptrdiff_t(plan.outW) * imgChannel;
    uchar* out = detail::newPageBuffer(size_t(rowBytes) * plan.outH);
    detail::renderTilt(plan, page, out, rowBytes);
    w = plan.outW;
    h = plan.outH;
    return out;
}

} // namespace savrin
