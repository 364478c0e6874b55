// Tilt correction: finds the sheet on the scanned page, measures the slant of
// its left and right edges on a small grey copy, turns the page so that they
// stand upright and cuts the result down to the sheet.
#include <QString>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "deviceconfig.h"
#include "imgprocess.h"
#include "loghelper.h"
#include "pagebuffer.h"

namespace savrin {

ImgProcess::Point::Point(double x, double y)
    : X(x)
    , Y(y)
{
}

ImgProcess::Point::~Point() {}

namespace {

// A bright pixel counts only from the 9th pixel of a horizontal run on.
constexpr int kContinueWLen = 8;
// An edge line needs more than 8 successive small steps between its points.
constexpr int kContinueHLen = 8;
// Two successive edge points make a small step when their columns differ by
// less than this; it is also the divisor of the edge search band.
constexpr double kEdgeStep = 5.0;
constexpr double kPi = 3.1415926;

// Read-only view of a page with its grey values. Any index at or past the end
// of the buffer reads as 0: the rotation may sample one column or one row
// beyond the sheet box, and the device decides how large the page is.
struct PageView {
    const uchar* data;
    int w;
    int h;
    int channels;
    int64_t pixels;

    int grey(int64_t index) const
    {
        if (index >= pixels)
            return 0;
        if (channels == 1)
            return data[index];
        const uchar* p = data + 3 * index;
        return (30 * p[0] + 59 * p[1] + 11 * p[2]) / 100;
    }
};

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

// Walks an edge from both ends for the first ten points in a row whose columns
// step by less than kEdgeStep, and gives the slope of the line through the two
// endpoints found. False when the edge cannot be measured.
bool edgeSlope(const std::vector<ImgProcess::Point>& pts, double& slope)
{
    const int n = int(pts.size());
    if (n < 2)
        return false;
    int topIdx = -1, bottomIdx = -1;
    int topCount = 0, bottomCount = 0;
    const ImgProcess::Point* topPrev = nullptr;
    const ImgProcess::Point* bottomPrev = nullptr;
    for (int i = 0; i < n && (topIdx < 0 || bottomIdx < 0); ++i) {
        if (topIdx < 0) {
            const ImgProcess::Point& p = pts[i];
            if (topPrev) {
                topCount = std::fabs(p.X - topPrev->X) < kEdgeStep ? topCount + 1 : 0;
                if (topCount > kContinueHLen)
                    topIdx = i - (kContinueHLen + 1);
            }
            topPrev = &p;
        }
        if (bottomIdx < 0) {
            const int j = n - 1 - i;
            const ImgProcess::Point& p = pts[j];
            if (bottomPrev) {
                bottomCount = std::fabs(p.X - bottomPrev->X) < kEdgeStep ? bottomCount + 1 : 0;
                if (bottomCount > kContinueHLen)
                    bottomIdx = j + (kContinueHLen + 1);
            }
            bottomPrev = &p;
        }
    }
    if (topIdx < 0 || bottomIdx < 0)
        return false;
    const double dY = pts[bottomIdx].Y - pts[topIdx].Y;
    const double dX = pts[bottomIdx].X - pts[topIdx].X;
    if (!(std::fabs(dX) > 0))
        return false;
    slope = dY / dX;
    return true;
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

// The rotation of the sheet box onto a square canvas of its diagonal. A
// canvas pixel (x, y) samples the box at
//   rx = ((x - c) cos + c) + (y - c) sin,  ry = ((y - c) cos + c) - (x - c) sin,
// evaluated as term[x] + sinTerm[y] and term[y] - sinTerm[x]: the very same
// double operations, computed once per column and per row (the canvas is
// square and both axes share the centre c).
class Rotation
{
public:
    Rotation(const PageView& page, int boxX, int boxY, int boxW, int boxH, int side, double theta)
        : _page(page)
        , _boxX(boxX)
        , _boxY(boxY)
        , _side(side)
        , _lx(int((side - boxW) / 2.0))
        , _ly(int((side - boxH) / 2.0))
        , _term(side)
        , _sinTerm(side)
    {
        const double s = std::sin(theta);
        const double co = std::cos(theta);
        const double c = side / 2.0;
        for (int i = 0; i < side; ++i) {
            _term[i] = (i - c) * co + c;
            _sinTerm[i] = (i - c) * s;
        }
        _sinNegative = s < 0;
    }

    int side() const { return _side; }

    // Canvas columns [x0, x1) of row y that take a page pixel. Both sample
    // coordinates are monotone along a row (cos is positive, as the angle
    // lies within a quarter turn of upright), so the accepted pixels of a
    // row form one interval.
    void rowSpan(int y, int& x0, int& x1) const
    {
        const double rs = _sinTerm[y];
        const double rt = _term[y];
        auto tx = [&](int x) { return int(_term[x] + rs); };
        auto ty = [&](int x) { return int(rt - _sinTerm[x]); };
        const int hiX = _side - _lx, hiY = _side - _ly;
        int a = firstTrue(0, _side, [&](int x) { return tx(x) >= _lx; });
        int b = firstTrue(a, _side, [&](int x) { return tx(x) >= hiX; });
        int c, d;
        if (_sinNegative) {
            c = firstTrue(0, _side, [&](int x) { return ty(x) >= _ly; });
            d = firstTrue(c, _side, [&](int x) { return ty(x) >= hiY; });
        } else {
            c = firstTrue(0, _side, [&](int x) { return ty(x) < hiY; });
            d = firstTrue(c, _side, [&](int x) { return ty(x) < _ly; });
        }
        x0 = a > c ? a : c;
        x1 = b < d ? b : d;
        if (x1 < x0)
            x1 = x0;
    }

    // Index of the page pixel that canvas pixel (x, y) takes; only valid
    // inside the row's span.
    int64_t pageIndex(int x, int y) const
    {
        const int tx = int(_term[x] + _sinTerm[y]);
        const int ty = int(_term[y] - _sinTerm[x]);
        return int64_t(_boxY + ty - _ly) * _page.w + (_boxX + tx - _lx);
    }

    // Box search over the canvas. Only pixels of a row's span are examined,
    // and they form one run of examined pixels, so the row's leftmost
    // qualifying pixel is found scanning from its left end and the rightmost
    // (the end of the last run longer than 8) scanning back from its right.
    BoxSearch findBox(int threshold) const
    {
        BoxSearch box(_side, _side);
        for (int y = 0; y < _side; ++y) {
            int x0, x1;
            rowSpan(y, x0, x1);
            int first = -1;
            for (int x = x0, count = 0; x < x1; ++x) {
                if (_page.grey(pageIndex(x, y)) > threshold) {
                    if (++count > kContinueWLen) {
                        first = x;
                        break;
                    }
                } else {
                    count = 0;
                }
            }
            if (first < 0)
                continue;
            int last = first;
            for (int x = x1 - 1, count = 0; x >= first; --x) {
                if (_page.grey(pageIndex(x, y)) > threshold) {
                    if (++count > kContinueWLen) {
                        last = x + kContinueWLen;
                        break;
                    }
                } else {
                    count = 0;
                }
            }
            box.addRow(y, first, last);
        }
        return box;
    }

    // Renders the canvas rectangle at (rx, ry) of size rw x rh into out,
    // which holds rw x rh pixels. Canvas rows walk the page on a slant, a
    // few dozen pixels per page row, so the rectangle is filled in narrow
    // column strips: within a strip successive canvas rows read neighbouring
    // bytes of the same page rows, which keeps the page reads in cache.
    void render(int rx, int ry, int rw, int rh, uchar* out) const
    {
        constexpr int kStrip = 256;
        const int ch = _page.channels;
        const size_t rowBytes = size_t(rw) * ch;
        std::vector<int> spanStart(rh), spanEnd(rh);
        for (int r = 0; r < rh; ++r) {
            int x0, x1;
            rowSpan(ry + r, x0, x1);
            x0 = x0 < rx ? rx : x0;
            x1 = x1 > rx + rw ? rx + rw : x1;
            if (x1 < x0)
                x1 = x0;
            if (x1 == x0)
                x0 = x1 = rx;
            uchar* row = out + rowBytes * r;
            std::memset(row, 0, size_t(x0 - rx) * ch);
            std::memset(row + size_t(x1 - rx) * ch, 0, size_t(rx + rw - x1) * ch);
            spanStart[r] = x0;
            spanEnd[r] = x1;
        }
        const int64_t rowBase = int64_t(_boxY - _ly) * _page.w + (_boxX - _lx);
        for (int sx = rx; sx < rx + rw; sx += kStrip) {
            const int ex = sx + kStrip < rx + rw ? sx + kStrip : rx + rw;
            for (int r = 0; r < rh; ++r) {
                const int x0 = spanStart[r] > sx ? spanStart[r] : sx;
                const int x1 = spanEnd[r] < ex ? spanEnd[r] : ex;
                if (x0 >= x1)
                    continue;
                const double rs = _sinTerm[ry + r];
                const double rt = _term[ry + r];
                uchar* dst = out + rowBytes * r + size_t(x0 - rx) * ch;
                // Along a row the sampled page row ty changes only every few
                // dozen pixels: copy run by run, with the page row fixed.
                for (int x = x0; x < x1;) {
                    const int ty = int(rt - _sinTerm[x]);
                    const int end = runEnd(x, x1, [&](int i) { return int(rt - _sinTerm[i]) != ty; });
                    const int64_t rowStart = rowBase + int64_t(ty) * _page.w;
                    if (rowStart + int(_term[end - 1] + rs) < _page.pixels)
                        copyRun<false>(x, end, rs, rowStart, dst);
                    else
                        copyRun<true>(x, end, rs, rowStart, dst);
                    dst += size_t(end - x) * ch;
                    x = end;
                }
            }
        }
    }

private:
    // First index in (x, hi) at which a predicate that turns true once (and
    // stays true) holds, or hi; gallops first, as runs are usually short.
    template <typename Pred> static int runEnd(int x, int hi, Pred changed)
    {
        int step = 1;
        int lo = x + 1;
        while (x + step < hi && !changed(x + step)) {
            lo = x + step + 1;
            step *= 2;
        }
        return firstTrue(lo, x + step < hi ? x + step : hi, changed);
    }

    // Copies canvas pixels [x, end) of one run from page pixel row rowStart;
    // with `checked`, pixels at or past the end of the page become 0.
    template <bool checked> void copyRun(int x, int end, double rs, int64_t rowStart, uchar* dst) const
    {
        const double* term = _term.data();
        const uchar* page = _page.data;
        const int64_t pixels = _page.pixels;
        if (!checked) {
            // Mostly the sampled columns of a run are consecutive (the
            // cosine of a small angle is close to 1): the run is then one
            // block of the page row. Each column is still computed as above.
            const int first = int(term[x] + rs);
            int i = x + 1;
#ifdef __SSE2__
            // Four columns per step: the same additions and truncations.
            const __m128d rs2 = _mm_set1_pd(rs);
            __m128i expected = _mm_add_epi32(_mm_set1_epi32(first + 1), _mm_set_epi32(3, 2, 1, 0));
            for (; i + 4 <= end; i += 4) {
                const __m128i lo = _mm_cvttpd_epi32(_mm_add_pd(_mm_loadu_pd(term + i), rs2));
                const __m128i hi = _mm_cvttpd_epi32(_mm_add_pd(_mm_loadu_pd(term + i + 2), rs2));
                if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_unpacklo_epi64(lo, hi), expected)) != 0xFFFF)
                    break;
                expected = _mm_add_epi32(expected, _mm_set1_epi32(4));
            }
#endif
            while (i < end && int(term[i] + rs) == first + (i - x))
                ++i;
            if (i == end) {
                std::memcpy(dst, page + (rowStart + first) * _page.channels, size_t(end - x) * _page.channels);
                return;
            }
        }
        if (_page.channels == 1) {
            for (int i = x; i < end; ++i, ++dst) {
                const int64_t idx = rowStart + int(term[i] + rs);
                *dst = !checked || idx < pixels ? page[idx] : 0;
            }
        } else {
            for (int i = x; i < end; ++i, dst += 3) {
                const int64_t idx = rowStart + int(term[i] + rs);
                if (!checked || idx < pixels) {
                    const uchar* p = page + 3 * idx;
                    dst[0] = p[0];
                    dst[1] = p[1];
                    dst[2] = p[2];
                } else {
                    dst[0] = dst[1] = dst[2] = 0;
                }
            }
        }
    }

    const PageView& _page;
    int _boxX, _boxY, _side, _lx, _ly;
    bool _sinNegative;
    std::vector<double> _term, _sinTerm;
};

bool fitsInt(int64_t v)
{
    return v >= 0 && v <= INT_MAX;
}

} // namespace

unsigned char* ImgProcess::imageTiltCorrection(unsigned char* pixel, int& w, int& h, int imgChannel)
{
    const int threshold = _devCfg->Image_OuterContourThreshold;
    const float pixelPerInch = _devCfg->Dev_ImageDataPixelPerInch;
    if (!pixel || w <= 0 || h <= 0 || (imgChannel != 1 && imgChannel != 3))
        return pixel;
    if (!fitsInt(int64_t(w) * h * imgChannel))
        return pixel;
    const PageView page{pixel, w, h, imgChannel, int64_t(w) * h};

    // Detection image: as wide as a page scanned at 100 dpi, whatever the
    // resolution, so measuring costs the same at every resolution.
    const float dwf = 100.0f * pixelPerInch;
    if (!(dwf >= 1.0f && dwf < 65536.0f))
        return pixel;
    const int dw = int(dwf);
    const double scale = double(dw) / w;
    const double dhd = h * scale;
    if (!(dhd < double(INT_MAX)) || !fitsInt(int64_t(dw) * int64_t(dhd)))
        return pixel;
    const int dh = int(dhd);
    if (dh <= 0)
        return pixel;

    // Nearest page pixel of every detection column; -1 where it lies outside
    // the page (only for pages of 432 pixels or narrower). Such detection
    // pixels hold 0 and are never examined by the box search.
    std::vector<int> colOf(dw);
    for (int x = 0; x < dw; ++x) {
        const int col = int(x / scale + 0.5);
        colOf[x] = col < w ? col : -1;
    }
    std::vector<uchar> dGray(size_t(dw) * dh, 0);
    BoxSearch box(dw, dh);
    for (int y = 0; y < dh; ++y) {
        const int row = int(y / scale + 0.5);
        if (row >= h)
            continue;
        uchar* drow = dGray.data() + size_t(y) * dw;
        const int64_t base = int64_t(row) * w;
        int first = -1, last = -1;
        for (int x = 0, count = 0; x < dw; ++x) {
            if (colOf[x] < 0)
                continue;
            const int g = page.grey(base + colOf[x]);
            drow[x] = uchar(g);
            if (g > threshold) {
                if (++count > kContinueWLen) {
                    if (first < 0)
                        first = x;
                    last = x;
                }
            } else {
                count = 0;
            }
        }
        if (first >= 0)
            box.addRow(y, first, last);
    }
    if (!box.found())
        return pixel;
    const int contourX = box.left(), contourY = box.top();
    const int contourW = box.width(), contourH = box.height();

    // Edge points, in the middle three fifths of the box height and within one
    // fifth of its width from either side.
    std::vector<Point> leftStart, rightEnd;
    const int band = int(contourW / kEdgeStep);
    const int fifth = int(contourH / kEdgeStep);
    for (int y = fifth; y < 4 * fifth; ++y) {
        const uchar* drow = dGray.data() + size_t(contourY + y) * dw;
        bool leftDone = false, rightDone = false;
        int leftCount = 0, rightCount = 0;
        for (int x = 0; x < band && !(leftDone && rightDone); ++x) {
            if (!leftDone) {
                if (drow[contourX + x] > threshold) {
                    if (++leftCount > kContinueWLen) {
                        leftStart.emplace_back(x - kContinueWLen, y);
                        leftDone = true;
                    }
                } else {
                    leftCount = 0;
                }
            }
            if (!rightDone) {
                if (drow[contourX + contourW - 1 - x] > threshold) {
                    if (++rightCount > kContinueWLen) {
                        rightEnd.emplace_back(contourW - 1 - x + kContinueWLen, y);
                        rightDone = true;
                    }
                } else {
                    rightCount = 0;
                }
            }
        }
    }
    double lk = 0, rk = 0;
    const bool leftMeasured = edgeSlope(leftStart, lk);
    const bool rightMeasured = edgeSlope(rightEnd, rk);

    // Sheet box at full resolution; each value scaled on its own.
    const int boxX = int(contourX / scale), boxY = int(contourY / scale);
    const int boxW = int(contourW / scale), boxH = int(contourH / scale);

    if (!leftMeasured || !rightMeasured) {
        if (!fitsInt(int64_t(boxW) * boxH * imgChannel))
            return pixel;
        const size_t rowBytes = size_t(boxW) * imgChannel;
        uchar* out = detail::newPageBuffer(rowBytes * boxH);
        const int64_t end = page.pixels * imgChannel;
        for (int y = 0; y < boxH; ++y) {
            const int64_t start = (int64_t(boxY + y) * w + boxX) * imgChannel;
            uchar* dst = out + rowBytes * y;
            int64_t n = end - start;
            if (n > int64_t(rowBytes))
                n = int64_t(rowBytes);
            if (n < 0)
                n = 0;
            std::memcpy(dst, pixel + start, size_t(n));
            std::memset(dst + n, 0, rowBytes - size_t(n));
        }
        w = boxW;
        h = boxH;
        return out;
    }

    // Directions of both edges within [0, pi), upright being pi/2; the page
    // turns by the deviation of their mean from upright.
    double a = std::atan(lk);
    if (a < 0)
        a += kPi;
    double b = std::atan(rk);
    if (b < 0)
        b += kPi;
    const double theta = kPi / 2 - (a + b) / 2.0;

    const int64_t sumSquares = int64_t(boxW) * boxW + int64_t(boxH) * boxH;
    if (!fitsInt(sumSquares))
        return pixel;
    const int side = int(std::sqrt(double(sumSquares)));
    if (!fitsInt(int64_t(side) * side * imgChannel))
        return pixel;
    LogHelper::WriteLog(QString("rotate angle = %1").arg(theta));

    const Rotation rotation(page, boxX, boxY, boxW, boxH, side, theta);
    const BoxSearch sheet = rotation.findBox(threshold);
    int outX = 0, outY = 0, outW = side, outH = side;
    if (sheet.found()) {
        outX = sheet.left();
        outY = sheet.top();
        outW = sheet.width();
        outH = sheet.height();
    }
    uchar* out = detail::newPageBuffer(size_t(outW) * outH * imgChannel);
    rotation.render(outX, outY, outW, outH, out);
    w = outW;
    h = outH;
    return out;
}

} // namespace savrin
