// Tilt correction: finds the sheet on the scanned page, measures the slant of
// its left and right edges on a small grey copy, turns the page so that they
// stand upright and cuts the result down to the sheet.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "deviceconfig.h"
#include "imgsource.h"
#include "imgprocess.h"
#include "corelog.h"
#include "pagebuffer.h"

// The per-run copy of the rotation sits in the innermost loop; a call there
// costs more than the copy.
#if defined(__GNUC__) || defined(__clang__)
#define SAVRIN_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define SAVRIN_ALWAYS_INLINE inline
#endif

// A hint that the bytes at an address will be read soon; never faults.
#if defined(__GNUC__) || defined(__clang__)
#define SAVRIN_PREFETCH(address) __builtin_prefetch(address)
#else
#define SAVRIN_PREFETCH(address) ((void)(address))
#endif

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

// memcpy for the short runs of the rotation (a few dozen bytes), without the
// call: overlapping 16-byte moves that stay within both ranges.
inline void copyBytes(uchar* dst, const uchar* src, size_t n)
{
#ifdef __SSE2__
    auto load = [&](size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + at)); };
    auto store = [&](size_t at, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + at), v); };
    if (n >= 32) {
        // 32 bytes per step, the last 32 ending at n.
        size_t i = 0;
        for (; i + 32 < n; i += 32) {
            const __m128i a = load(i), b = load(i + 16);
            store(i, a);
            store(i + 16, b);
        }
        const __m128i a = load(n - 32), b = load(n - 16);
        store(n - 32, a);
        store(n - 16, b);
        return;
    }
    if (n >= 16) {
        const __m128i a = load(0), b = load(n - 16);
        store(0, a);
        store(n - 16, b);
        return;
    }
#endif
    if (n >= 8) {
        uint64_t a, b;
        std::memcpy(&a, src, 8);
        std::memcpy(&b, src + n - 8, 8);
        std::memcpy(dst, &a, 8);
        std::memcpy(dst + n - 8, &b, 8);
    } else {
        for (size_t i = 0; i < n; ++i)
            dst[i] = src[i];
    }
}

// The run rule over pixels [lo, hi) of one row, scanned from lo: the first
// pixel that qualifies (the 9th of a bright run), or -1. Only every 9th pixel
// of a dark stretch is looked at: a qualifying run covers one of them.
template <class Bright> int firstQualifying(int lo, int hi, Bright bright)
{
    constexpr int kRun = kContinueWLen + 1;
    int p = lo + kContinueWLen;
    while (p < hi) {
        if (!bright(p)) {
            p += kRun;
            continue;
        }
        // Everything from the last dark pixel looked at up to p - 1 is
        // unknown: find where the bright run through p starts.
        int start = p;
        while (start > p - kContinueWLen && start > lo && bright(start - 1))
            --start;
        if (start <= p - kContinueWLen)
            return p;
        int q = p + 1;
        while (q <= start + kContinueWLen && q < hi && bright(q))
            ++q;
        if (q > start + kContinueWLen)
            return start + kContinueWLen;
        p = q + kRun; // q is dark or the end
    }
    return -1;
}

// The last pixel of [lo, hi) that qualifies by the run rule scanning from lo
// (the end of the last bright run of at least 9 pixels), or -1; found from
// the right end in the same way.
template <class Bright> int lastQualifying(int lo, int hi, Bright bright)
{
    constexpr int kRun = kContinueWLen + 1;
    int p = hi - 1 - kContinueWLen; // first pixel of the window ending at hi - 1
    while (p >= lo) {
        if (!bright(p)) {
            p -= kRun;
            continue;
        }
        int end = p;
        while (end < p + kContinueWLen && end < hi - 1 && bright(end + 1))
            ++end;
        if (end >= p + kContinueWLen)
            return p + kContinueWLen;
        int q = p - 1;
        while (q >= end - kContinueWLen && q >= lo && bright(q))
            --q;
        if (q < end - kContinueWLen)
            return end;
        p = q - kRun;
    }
    return -1;
}

// First index in [lo, hi) for which a monotone (false, then true) predicate
// holds, or hi, searched outward from a guess: a close guess costs two or
// three calls of the predicate, a poor one a few more than bisection.
template <typename Pred> int firstTrueNear(int lo, int hi, int guess, Pred pred)
{
    guess = guess < lo ? lo : (guess > hi ? hi : guess);
    if (guess == hi || pred(guess)) {
        // The answer is at most guess.
        int top = guess;
        for (int step = 1;; step *= 2) {
            const int at = top - step;
            if (at < lo)
                return firstTrue(lo, top, pred);
            if (!pred(at))
                return firstTrue(at + 1, top, pred);
            top = at;
        }
    }
    int bottom = guess; // the predicate is false here
    for (int step = 1;; step *= 2) {
        const int at = bottom + step;
        if (at >= hi)
            return firstTrue(bottom + 1, hi, pred);
        if (pred(at))
            return firstTrue(bottom + 1, at, pred);
        bottom = at;
    }
}

// lo + d for a distance d that may be anything (even NaN), within [lo, hi].
inline int offsetWithin(int lo, int hi, double d)
{
    if (!(d > 0))
        return lo;
    if (!(d < double(hi - lo)))
        return hi;
    return lo + int(d);
}

// The first index at or after x (any double, even NaN), within [lo, hi].
inline int guessAt(int lo, int hi, double x)
{
    if (!(x > lo))
        return lo;
    if (!(x < hi))
        return hi;
    return int(std::ceil(x));
}

// A box search that proves nothing: every stretch may hold a bright pixel.
struct NoDarkness {
    int firstMaybe(int, int a, int) const { return a; }
    int lastMaybe(int, int, int b) const { return b - 1; }
};

// The box of the qualifying pixels of `height` rows, row y examined over
// the pixels [lo, hi) that range(y, lo, hi) gives (none when hi <= lo) with
// bright(y, x). The run rule is local (a pixel qualifies when it and the 8
// before it, all examined, are bright), so a row only needs searching where
// it could still widen the box: the top and bottom rows that have a
// qualifying pixel are searched for from both ends, and each row between
// them only left of the box's left end and right of its right end. Every
// dark stretch is still looked at in steps of 9, so the box is the one that
// searching every row from both ends gives.
//
// dark.firstMaybe(y, a, b) and dark.lastMaybe(y, a, b) give the first and
// the last pixel of [a, b) in row y that may be bright (b, a - 1 when none):
// the pixels before the first and after the last are known to be dark, so
// no run reaches into them and the search starts and ends there.
template <class Range, class Bright, class Darkness>
BoxSearch searchBox(int width, int height, Range range, Bright bright, const Darkness& dark)
{
    BoxSearch box(width, height);
    auto fullRow = [&](int y) {
        int lo, hi;
        range(y, lo, hi);
        lo = dark.firstMaybe(y, lo, hi);
        if (lo >= hi)
            return false;
        hi = dark.lastMaybe(y, lo, hi) + 1;
        auto b = [&](int x) { return bright(y, x); };
        const int first = firstQualifying(lo, hi, b);
        if (first < 0)
            return false;
        box.addRow(y, first, lastQualifying(lo, hi, b));
        return true;
    };
    int top = 0;
    while (top < height && !fullRow(top))
        ++top;
    if (top == height)
        return box;
    int bottom = height - 1;
    while (bottom > top && !fullRow(bottom))
        --bottom;
    for (int y = top + 1; y < bottom; ++y) {
        int lo, hi;
        range(y, lo, hi);
        auto b = [&](int x) { return bright(y, x); };
        // A pixel left of minX needs only pixels left of it; one right of
        // maxX only pixels from maxX - 7 on.
        const int leftEnd = std::min(hi, box.minX);
        const int leftFrom = dark.firstMaybe(y, lo, leftEnd);
        if (leftFrom < leftEnd) {
            const int first = firstQualifying(leftFrom, leftEnd, b);
            if (first >= 0)
                box.minX = first;
        }
        const int rightFrom = std::max(lo, box.maxX - kContinueWLen + 1);
        const int rightEnd = rightFrom < hi ? dark.lastMaybe(y, rightFrom, hi) + 1 : rightFrom;
        if (rightFrom < rightEnd) {
            const int last = lastQualifying(rightFrom, rightEnd, b);
            if (last >= 0)
                box.maxX = last;
        }
    }
    return box;
}

// Which canvas pixels may sample a bright page pixel, from the first and
// the last bright column of every page row of the sheet box (one pass over
// the stretches of each row that lie outside the sheet, from both ends). A
// canvas row crosses the page rows on a slant, a few dozen pixels on each;
// within one page row the sampled column only grows along the canvas row,
// so the pixels between the row's first and last bright column are found
// per crossing, not per pixel.
class CanvasDarkness
{
public:
    template <class Page>
    CanvasDarkness(const detail::TiltPlan& plan, const Page& page, int threshold)
        : _term(plan.term.data())
        , _sinTerm(plan.sinTerm.data())
        , _sin(std::sin(plan.theta))
        , _cos(std::cos(plan.theta))
        , _invAbsSin(1.0 / std::fabs(_sin))
        , _invCos(1.0 / _cos)
        , _ly(plan.ly)
        , _rows(std::max(0, plan.side - 2 * plan.ly))
    {
        // Canvas pixels of a row's span sample the rows boxY + ty - ly and
        // the columns boxX + tx - lx, with ly <= ty < side - ly and
        // lx <= tx < side - lx; the bright columns are kept as tx.
        const int cols = std::max(0, plan.side - 2 * plan.lx);
        const int col0 = plan.boxX, col1 = plan.boxX + cols;
        const int shift = plan.lx - plan.boxX;
        _first.resize(size_t(_rows));
        _last.resize(size_t(_rows));
        for (int k = 0; k < _rows; ++k) {
            const int row = plan.boxY + k;
            const int first = page.firstBright(row, col0, col1, threshold, kRowsAhead);
            if (first >= col1) {
                _first[size_t(k)] = INT_MAX;
                _last[size_t(k)] = INT_MIN;
                continue;
            }
            _first[size_t(k)] = first + shift;
            _last[size_t(k)] = page.lastBright(row, first, col1, threshold, kRowsAhead) + shift;
        }
    }

    // The first pixel of [a, b), a stretch of canvas row y's span, that may
    // be bright, or b.
    int firstMaybe(int y, int a, int b) const
    {
        if (a >= b)
            return b;
        const double rt = _term[y], rs = _sinTerm[y];
        // Mostly the stretch lies left of the sheet and only its last
        // crossing comes close to it: the crossings before are dark when
        // their largest column lies left of the first bright column of each
        // of their rows.
        const int s = crossingStart(rt, a, b - 1);
        if (s == a || leftOfFirst(ty(rt, a), ty(rt, s - 1), tx(rs, s - 1)))
            return walkFirst(rt, rs, s, b);
        return firstIn(rt, rs, a, b);
    }

    // The last pixel of [a, b) that may be bright, or a - 1.
    int lastMaybe(int y, int a, int b) const
    {
        if (a >= b)
            return a - 1;
        const double rt = _term[y], rs = _sinTerm[y];
        // The same for a stretch right of the sheet, whose first crossing
        // comes close to it.
        const int e = crossingEnd(rt, a, b);
        if (e == b || rightOfLast(ty(rt, e), ty(rt, b - 1), tx(rs, e)))
            return walkLast(rt, rs, a, e);
        return lastIn(rt, rs, a, b);
    }

private:
    // Canvas row y's sampled row and column, less ly and lx (rt: term[y],
    // rs: sinTerm[y]).
    int ty(double rt, int x) const { return int(rt - _sinTerm[x]); }
    int tx(double rs, int x) const { return int(_term[x] + rs); }

    // The crossing of the page row that pixel x samples (rt: term[y]):
    // where it ends, within (x, b], and where it starts, within [a, x]. The
    // distance to the row's edge along the slant is only a guess, settled
    // with the sampled row itself.
    int crossingEnd(double rt, int x, int b) const
    {
        const int t = ty(rt, x);
        const double v = rt - _sinTerm[x];
        const double d = (_sin > 0 ? v - t : t + 1 - v) * _invAbsSin;
        return firstTrueNear(x + 1, b, offsetWithin(x + 1, b, d), [&](int i) { return ty(rt, i) != t; });
    }
    int crossingStart(double rt, int a, int x) const
    {
        const int t = ty(rt, x);
        const double v = rt - _sinTerm[x];
        const double d = (_sin > 0 ? t + 1 - v : v - t) * _invAbsSin;
        return firstTrueNear(a, x, x - offsetWithin(0, x - a, d), [&](int i) { return ty(rt, i) == t; });
    }

    // Stretches this long or shorter are walked crossing by crossing;
    // longer ones (rows above and below the sheet, which pass left of it
    // and then right of it) are first proved in halves.
    static constexpr int kWalked = 64;

    int firstIn(double rt, double rs, int a, int b) const
    {
        const int t0 = ty(rt, a), t1 = ty(rt, b - 1);
        if (t0 != t1) {
            if (leftOfFirst(t0, t1, tx(rs, b - 1)) || rightOfLast(t0, t1, tx(rs, a)))
                return b;
            if (b - a > kWalked) {
                const int mid = a + (b - a) / 2;
                const int first = firstIn(rt, rs, a, mid);
                return first < mid ? first : firstIn(rt, rs, mid, b);
            }
        }
        return walkFirst(rt, rs, a, b);
    }

    int lastIn(double rt, double rs, int a, int b) const
    {
        const int t0 = ty(rt, a), t1 = ty(rt, b - 1);
        if (t0 != t1) {
            if (leftOfFirst(t0, t1, tx(rs, b - 1)) || rightOfLast(t0, t1, tx(rs, a)))
                return a - 1;
            if (b - a > kWalked) {
                const int mid = a + (b - a) / 2;
                const int last = lastIn(rt, rs, mid, b);
                return last >= mid ? last : lastIn(rt, rs, a, mid);
            }
        }
        return walkLast(rt, rs, a, b);
    }

    // The first and the last pixel of [a, b) that may be bright, crossing
    // by crossing: within the crossing of one page row the sampled column
    // only grows, so its pixels between the row's first and last bright
    // column are an interval, found from its ends.
    int walkFirst(double rt, double rs, int a, int b) const
    {
        int x = a;
        while (x < b) {
            const int t = ty(rt, x);
            const int k = t - _ly;
            if (k < 0 || k >= _rows)
                return x;
            const int e = crossingEnd(rt, x, b);
            const int f = _first[size_t(k)], l = _last[size_t(k)];
            if (f <= l && tx(rs, e - 1) >= f) {
                int at = x;
                if (tx(rs, x) < f)
                    at = firstTrueNear(x + 1, e - 1, offsetWithin(x + 1, e - 1, (f - (_term[x] + rs)) * _invCos),
                                       [&](int i) { return tx(rs, i) >= f; });
                if (tx(rs, at) <= l)
                    return at;
            }
            x = e;
        }
        return b;
    }

    int walkLast(double rt, double rs, int a, int b) const
    {
        int x = b - 1;
        while (x >= a) {
            const int t = ty(rt, x);
            const int k = t - _ly;
            if (k < 0 || k >= _rows)
                return x;
            const int s = crossingStart(rt, a, x);
            const int f = _first[size_t(k)], l = _last[size_t(k)];
            if (f <= l && tx(rs, s) <= l) {
                int at = x;
                if (tx(rs, x) > l)
                    at = firstTrueNear(s + 1, x, offsetWithin(s + 1, x, (l + 1 - (_term[s] + rs)) * _invCos),
                                       [&](int i) { return tx(rs, i) > l; }) -
                         1;
                if (tx(rs, at) >= f)
                    return at;
            }
            x = s - 1;
        }
        return a - 1;
    }

    // Rows are read one after the other; the ones this far on are fetched
    // meanwhile.
    static constexpr int kRowsAhead = 4;

    // Whether columns up to maxTx lie left of the first bright column of
    // every page row t0..t1 (either order), and columns from minTx right of
    // the last.
    bool leftOfFirst(int t0, int t1, int maxTx) const
    {
        const int k0 = std::min(t0, t1) - _ly, k1 = std::max(t0, t1) - _ly;
        if (k0 < 0 || k1 >= _rows)
            return false;
        for (int k = k0; k <= k1; ++k)
            if (_first[size_t(k)] <= maxTx)
                return false;
        return true;
    }
    bool rightOfLast(int t0, int t1, int minTx) const
    {
        const int k0 = std::min(t0, t1) - _ly, k1 = std::max(t0, t1) - _ly;
        if (k0 < 0 || k1 >= _rows)
            return false;
        for (int k = k0; k <= k1; ++k)
            if (_last[size_t(k)] >= minTx)
                return false;
        return true;
    }

    const double* _term;
    const double* _sinTerm;
    const double _sin, _cos;
    // For the guesses only: where a coordinate reaches a value.
    const double _invAbsSin, _invCos;
    const int _ly, _rows;
    std::vector<int> _first, _last; // per page row of the box, as tx; none: INT_MAX, INT_MIN
};

// The rotation of the sheet box onto a square canvas of its diagonal. A
// canvas pixel (x, y) samples the box at
//   rx = ((x - c) cos + c) + (y - c) sin,  ry = ((y - c) cos + c) - (x - c) sin,
// evaluated as term[x] + sinTerm[y] and term[y] - sinTerm[x]: the very same
// double operations, computed once per column and per row (the canvas is
// square and both axes share the centre c).
template <class Page> class Rotation
{
public:
    Rotation(const detail::TiltPlan& plan, Page& page)
        : _plan(plan)
        , _page(page)
        , _term(plan.term.data())
        , _sinTerm(plan.sinTerm.data())
        , _invS(1.0 / std::sin(plan.theta))
        , _c(plan.side / 2.0)
    {
    }

    // Canvas columns [x0, x1) of row y that take a page pixel. Both sample
    // coordinates are monotone along a row (cos is positive, as the angle
    // lies within a quarter turn of upright), so the accepted pixels of a
    // row form one interval.
    // s and co: sin and cos of the angle.
    void rowSpan(int y, double s, double co, int& x0, int& x1) const
    {
        const int side = _plan.side, lx = _plan.lx, ly = _plan.ly;
        const double rs = _sinTerm[y];
        const double rt = _term[y];
        auto tx = [&](int x) { return int(_term[x] + rs); };
        auto ty = [&](int x) { return int(rt - _sinTerm[x]); };
        const int hiX = side - lx, hiY = side - ly;
        // Each end is where the sampled coordinate, a straight line in x,
        // reaches its limit; the column computed from the line is only a
        // guess, settled with the coordinate itself.
        auto txReaches = [&](int limit) { return _c + (limit - _c - rs) / co; };
        auto tyReaches = [&](int limit) { return _c + (rt - limit) / s; };
        int a = firstTrueNear(0, side, guessAt(0, side, txReaches(lx)), [&](int x) { return tx(x) >= lx; });
        int b = firstTrueNear(a, side, guessAt(a, side, txReaches(hiX)), [&](int x) { return tx(x) >= hiX; });
        int c, d;
        if (_plan.sinNegative) {
            c = firstTrueNear(0, side, guessAt(0, side, tyReaches(ly)), [&](int x) { return ty(x) >= ly; });
            d = firstTrueNear(c, side, guessAt(c, side, tyReaches(hiY)), [&](int x) { return ty(x) >= hiY; });
        } else {
            c = firstTrueNear(0, side, guessAt(0, side, tyReaches(hiY)), [&](int x) { return ty(x) < hiY; });
            d = firstTrueNear(c, side, guessAt(c, side, tyReaches(ly)), [&](int x) { return ty(x) < ly; });
        }
        x0 = a > c ? a : c;
        x1 = b < d ? b : d;
        if (x1 < x0)
            x1 = x0;
    }

    // Page row and column that canvas pixel (x, y) takes; only valid inside
    // the row's span.
    int pageRow(int x, int y) const { return _plan.boxY + int(_term[y] - _sinTerm[x]) - _plan.ly; }
    int pageCol(int x, int y) const { return _plan.boxX + int(_term[x] + _sinTerm[y]) - _plan.lx; }

    // Box search over the canvas. Only pixels of a row's span are examined,
    // and they form one run of examined pixels, so the row's qualifying
    // pixels are those of the run rule over the span.
    BoxSearch findBox(int threshold, std::vector<int>& spans) const
    {
        const int side = _plan.side;
        spans.resize(2 * static_cast<size_t>(side));
        const double s = std::sin(_plan.theta), co = std::cos(_plan.theta);
        for (int y = 0; y < side; ++y)
            rowSpan(y, s, co, spans[2 * size_t(y)], spans[2 * size_t(y) + 1]);
        return searchBox(
            side, side,
            [&](int y, int& lo, int& hi) {
                lo = spans[2 * size_t(y)];
                hi = spans[2 * size_t(y) + 1];
            },
            [&](int y, int x) { return _page.greyAt(pageRow(x, y), pageCol(x, y)) > threshold; },
            CanvasDarkness(_plan, _page, threshold));
    }

    // Rendering of the result rectangle of the plan, block by block. Canvas
    // rows walk the page on a slant, a few dozen pixels per page row, so rows
    // are rendered in blocks (the page rows of a block are prepared
    // together) and each block in narrow column strips: within a strip
    // successive canvas rows read neighbouring bytes of the same page rows,
    // which keeps the reads in cache.
    static constexpr int kBlock = 32;
    static constexpr int kAheadPixels = 60;

    void begin(uchar* firstRow, ptrdiff_t rowStep)
    {
        _firstRow = firstRow;
        _rowStep = rowStep;
        const int rx = _plan.outX, ry = _plan.outY, rw = _plan.outW, rh = _plan.outH;
        const size_t rows = static_cast<size_t>(rh);
        _spanStart.resize(rows);
        _spanEnd.resize(rows);
        std::vector<int> rowLo(rows), rowHi(rows);
        for (int r = 0; r < rh; ++r) {
            int x0 = _plan.spans[2 * size_t(ry + r)], x1 = _plan.spans[2 * size_t(ry + r) + 1];
            x0 = x0 < rx ? rx : x0;
            x1 = x1 > rx + rw ? rx + rw : x1;
            if (x1 < x0)
                x1 = x0;
            if (x1 == x0)
                x0 = x1 = rx;
            _spanStart[size_t(r)] = x0;
            _spanEnd[size_t(r)] = x1;
            clearMargins(r, firstRow + rowStep * r);
            if (x1 > x0) {
                const int a = pageRow(x0, ry + r), b = pageRow(x1 - 1, ry + r);
                rowLo[size_t(r)] = a < b ? a : b;
                rowHi[size_t(r)] = a < b ? b : a;
            } else {
                rowLo[size_t(r)] = INT_MAX;
                rowHi[size_t(r)] = INT_MIN;
            }
        }
        // The page rows each block needs, and the most needed at once.
        const int blocks = (rh + kBlock - 1) / kBlock;
        _blockLo.assign(static_cast<size_t>(blocks), INT_MAX);
        _blockHi.assign(static_cast<size_t>(blocks), INT_MIN);
        int band = 1;
        for (int k = 0; k < blocks; ++k) {
            for (int r = k * kBlock; r < rh && r < (k + 1) * kBlock; ++r) {
                _blockLo[size_t(k)] = std::min(_blockLo[size_t(k)], rowLo[size_t(r)]);
                _blockHi[size_t(k)] = std::max(_blockHi[size_t(k)], rowHi[size_t(r)]);
            }
            if (_blockHi[size_t(k)] >= _blockLo[size_t(k)])
                band = std::max(band, _blockHi[size_t(k)] - _blockLo[size_t(k)] + 1);
        }
        _page.reserveRows(band);
        _rowTable.resize(static_cast<size_t>(band));
        // A converted page row is read a run at a time, one run per canvas
        // row: successive canvas rows read the same page row further on (to
        // the right where the sine is positive, to the left where it is
        // negative, as on the back of a sheet whose front turns the other
        // way). The processor cannot foresee reads that hop from row to row,
        // so each run fetches its page row's bytes 60 pixels further on: at
        // a tilt of 2 degrees those of the canvas row after next. Fetched
        // much earlier, they would have left the first-level cache again by
        // the time they are read.
        _ahead = kAheadPixels * _page.channels() * (_plan.sinNegative ? -1 : 1);
        _next = 0;
        skipEmpty();
    }

    // The canvas's black outside row r's span, into `row`.
    void clearMargins(int r, uchar* row) const
    {
        const int rx = _plan.outX, rw = _plan.outW;
        const int ch = _page.channels();
        const int x0 = _spanStart[size_t(r)], x1 = _spanEnd[size_t(r)];
        std::memset(row, 0, size_t(x0 - rx) * ch);
        std::memset(row + size_t(x1 - rx) * ch, 0, size_t(rx + rw - x1) * ch);
    }

    // Lowest page row of the next block; INT_MAX when all are rendered.
    int nextRow() const { return _next < int(_blockLo.size()) ? _blockLo[size_t(_next)] : INT_MAX; }

    void step(int& rowsFrom, int& rowsTo)
    {
        const int k = _next++;
        const int rx = _plan.outX, ry = _plan.outY, rw = _plan.outW, rh = _plan.outH;
        const int ch = _page.channels();
        _page.prepare(_blockLo[size_t(k)], _blockHi[size_t(k)]);
        for (int R = _blockLo[size_t(k)]; R <= _blockHi[size_t(k)]; ++R)
            _rowTable[size_t(R - _blockLo[size_t(k)])] = _page.row(R);
        // Canvas row t of the box samples page row boxY + t - ly.
        _rowOffset = _plan.boxY - _plan.ly - _blockLo[size_t(k)];
        const int r0 = k * kBlock, r1 = std::min(rh, r0 + kBlock);
        rowsFrom = r0;
        rowsTo = r1;
        constexpr int kStrip = 1024;
        for (int sx = rx; sx < rx + rw; sx += kStrip) {
            const int ex = sx + kStrip < rx + rw ? sx + kStrip : rx + rw;
            for (int r = r0; r < r1; ++r) {
                const int x0 = _spanStart[size_t(r)] > sx ? _spanStart[size_t(r)] : sx;
                const int x1 = _spanEnd[size_t(r)] < ex ? _spanEnd[size_t(r)] : ex;
                if (x0 >= x1)
                    continue;
                renderRowPart(ry + r, x0, x1, _firstRow + _rowStep * r + size_t(x0 - rx) * ch);
            }
        }
        skipEmpty();
    }

private:
    // Canvas pixels [x0, x1) of canvas row y. Along a row the sampled page
    // row changes only every few dozen pixels: the row is copied run by run,
    // each run with its page row fixed. The sampled page row is monotone
    // along a row (the same double operations on a monotone term), so each
    // page row between those of both ends makes one run, possibly empty.
    // Where a run ends is estimated from the slope and then settled with the
    // very expressions that decide the pixels, so the estimate only saves
    // work; each end is found on its own, not from the one before, so the
    // processor works on several at once.
    void renderRowPart(int y, int x0, int x1, uchar* dst) const
    {
        const int ch = _page.channels();
        const double rs = _sinTerm[y];
        const double rt = _term[y];
        const int colShift = _plan.boxX - _plan.lx;
        auto ty = [&](int x) { return int(rt - _sinTerm[x]); };
        const int tFirst = ty(x0), tLast = ty(x1 - 1);
        if (tFirst == tLast) {
            copyRun(x0, x1, rs, _rowTable[size_t(tFirst + _rowOffset)], colShift, dst);
            return;
        }
        // Rows fall along x when the sine is positive, else they rise.
        const bool falling = tLast < tFirst;
        const int dir = falling ? -1 : 1;
        // The first column from which the page row has passed t (x1 if none).
        auto runEnd = [&](int t) {
            auto passed = [&](int x) { return falling ? ty(x) < t : ty(x) > t; };
            const double bound = falling ? _c + (rt - t) * _invS : _c + (rt - t - 1) * _invS;
            int end;
            if (!(bound < double(x1)))
                end = x1;
            else if (!(bound > double(x0)))
                end = x0;
            else
                end = int(bound) + 1;
            while (end > x0 && passed(end - 1))
                --end;
            while (end < x1 && !passed(end))
                ++end;
            return end;
        };
        int x = x0;
        for (int t = tFirst; x < x1; t += dir) {
            const int end = t == tLast ? x1 : runEnd(t);
            if (end <= x)
                continue;
            copyRun(x, end, rs, _rowTable[size_t(t + _rowOffset)], colShift, dst);
            dst += size_t(end - x) * ch;
            x = end;
        }
    }

    // Copies canvas pixels [x, end) of one run from one page row; canvas
    // column tx samples page column tx + colShift.
    SAVRIN_ALWAYS_INLINE void copyRun(int x, int end, double rs, const uchar* row, int colShift, uchar* dst) const
    {
        const double* term = _term;
        const int ch = _page.channels();
        // Mostly the sampled columns of a run are consecutive (the cosine of
        // a small angle is close to 1): the run is then one block of the
        // page row. Each column is still computed as above.
        const int first = int(term[x] + rs);
        // Only an address: it may lie outside the ring, which a hint allows.
        const uintptr_t ahead = reinterpret_cast<uintptr_t>(row) + uintptr_t(int64_t(first + colShift) * ch + _ahead);
        SAVRIN_PREFETCH(reinterpret_cast<const void*>(ahead));
        SAVRIN_PREFETCH(reinterpret_cast<const void*>(ahead + 64));
        if (_plan.unitSteps) {
            // Columns step by 0 or 1 here: the run is one block exactly
            // when its ends lie as far apart as its length.
            const int repeats = (end - 1 - x) - (int(term[end - 1] + rs) - first);
            if (repeats == 0) {
                copyBytes(dst, row + int64_t(first + colShift) * ch, size_t(end - x) * ch);
                return;
            }
            // Otherwise the run is a few blocks, each starting where the
            // column fails to step (the count of such places up to k grows
            // by 0 or 1 from one column to the next, so each is found by
            // bisection); mostly there is one.
            auto missed = [&](int k) { return (k - x) - (int(term[k] + rs) - first); };
            int from = x;
            for (int j = 1; j <= repeats; ++j) {
                const int at = firstTrue(from + 1, end, [&](int k) { return missed(k) >= j; });
                const int col = int(term[from] + rs);
                copyBytes(dst, row + int64_t(col + colShift) * ch, size_t(at - from) * ch);
                dst += size_t(at - from) * ch;
                from = at;
            }
            const int col = int(term[from] + rs);
            copyBytes(dst, row + int64_t(col + colShift) * ch, size_t(end - from) * ch);
            return;
        }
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
            std::memcpy(dst, row + int64_t(first + colShift) * ch, size_t(end - x) * ch);
            return;
        }
        copyEach(x, end, rs, row, colShift, dst);
    }

    void copyEach(int x, int end, double rs, const uchar* row, int colShift, uchar* dst) const
    {
        const double* term = _term;
        const int ch = _page.channels();
        if (ch == 1) {
            for (int k = x; k < end; ++k, ++dst)
                *dst = row[int(term[k] + rs) + colShift];
        } else {
            for (int k = x; k < end; ++k, dst += 3) {
                const uchar* p = row + 3 * int64_t(int(term[k] + rs) + colShift);
                dst[0] = p[0];
                dst[1] = p[1];
                dst[2] = p[2];
            }
        }
    }

    const detail::TiltPlan& _plan;
    Page& _page;
    const double* _term;
    const double* _sinTerm;
    const double _invS;
    const double _c;
    // Blocks without any sampled pixel need no page rows.
    void skipEmpty()
    {
        while (_next < int(_blockLo.size()) && _blockHi[size_t(_next)] < _blockLo[size_t(_next)])
            ++_next;
    }

    uchar* _firstRow = nullptr;
    ptrdiff_t _rowStep = 0;
    std::vector<int> _spanStart, _spanEnd, _blockLo, _blockHi;
    int _next = 0;
    // The prepared page rows of the current block: canvas row t of the box
    // samples _rowTable[t + _rowOffset].
    std::vector<const uchar*> _rowTable;
    int _rowOffset = 0;
    // Bytes ahead in a run's page row that the run fetches, negative when
    // the page rows are read from right to left.
    int _ahead = 0;
};

bool fitsInt(int64_t v)
{
    return v >= 0 && v <= INT_MAX;
}

// Rows [y0, y0 + rows) of the page, columns [x0, x0 + cols), into the
// destination rows, block by block; bytes beyond a row read as 0.
template <class Page> class BoxCopy
{
public:
    static constexpr int kBlock = 32;

    BoxCopy(Page& page, int x0, int y0, int cols, int rows, uchar* firstRow, ptrdiff_t rowStep)
        : _page(page)
        , _x0(x0)
        , _y0(y0)
        , _cols(cols)
        , _rows(rows)
        , _firstRow(firstRow)
        , _rowStep(rowStep)
    {
    }

    int nextRow() const { return _done < _rows ? _y0 + _done : INT_MAX; }

    void step(int& rowsFrom, int& rowsTo)
    {
        const int ch = _page.channels();
        const int avail = std::max(0, std::min(_cols, _page.width() + 1 - _x0));
        const int n = std::min(kBlock, _rows - _done);
        if (_done == 0)
            _page.reserveRows(kBlock);
        _page.prepare(_y0 + _done, _y0 + _done + n - 1);
        for (int y = _done; y < _done + n; ++y) {
            uchar* dst = _firstRow + _rowStep * y;
            std::memcpy(dst, _page.row(_y0 + y) + int64_t(_x0) * ch, size_t(avail) * ch);
            std::memset(dst + size_t(avail) * ch, 0, size_t(_cols - avail) * ch);
        }
        rowsFrom = _done;
        _done += n;
        rowsTo = _done;
    }

private:
    Page& _page;
    const int _x0, _y0, _cols, _rows;
    uchar* const _firstRow;
    const ptrdiff_t _rowStep;
    int _done = 0;
};

// One side's rendering in steps, whatever its plan.
template <class Page> class SideRender : public detail::TiltRender
{
public:
    SideRender(const detail::TiltPlan& plan, Page& page, uchar* firstRow, ptrdiff_t rowStep)
        : _kind(plan.kind)
        , _rotation(plan, page)
        , _copy(page, plan.kind == detail::TiltPlan::Crop ? plan.boxX : 0,
                plan.kind == detail::TiltPlan::Crop ? plan.boxY : 0,
                plan.kind == detail::TiltPlan::Crop ? plan.boxW : page.width(),
                plan.kind == detail::TiltPlan::Crop ? plan.boxH : page.height(), firstRow, rowStep)
    {
        if (_kind == detail::TiltPlan::Rotate)
            _rotation.begin(firstRow, rowStep);
    }
    int nextRow() const override
    {
        return _kind == detail::TiltPlan::Rotate ? _rotation.nextRow() : _copy.nextRow();
    }
    void step(int& r0, int& r1) override
    {
        if (_kind == detail::TiltPlan::Rotate)
            _rotation.step(r0, r1);
        else
            _copy.step(r0, r1);
    }

private:
    const detail::TiltPlan::Kind _kind;
    Rotation<Page> _rotation;
    BoxCopy<Page> _copy;
};

} // namespace

namespace detail {

namespace {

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

    // Detection image: as wide as a page scanned at 100 dpi, whatever the
    // resolution, so measuring costs the same at every resolution.
    const float dwf = 100.0f * pixelPerInch;
    if (!(dwf >= 1.0f && dwf < 65536.0f))
        return;
    const int dw = int(dwf);
    const double scale = double(dw) / w;
    const double dhd = h * scale;
    if (!(dhd < double(INT_MAX)) || !fitsInt(int64_t(dw) * int64_t(dhd)))
        return;
    const int dh = int(dhd);
    if (dh <= 0)
        return;

    // Nearest page pixel of every detection column. Columns increase with x,
    // so those inside the page are a prefix; the others (only for pages of
    // 432 pixels or narrower) hold 0 and are never examined.
    std::vector<int> colOf(static_cast<size_t>(dw));
    int validCols = 0;
    for (int x = 0; x < dw; ++x) {
        const int col = int(x / scale + 0.5);
        colOf[size_t(x)] = col;
        if (col < w)
            validCols = x + 1;
    }
    // The detection image is sampled where it is looked at, straight from
    // the page: the box search needs only both ends of each row, the edge
    // search only the box's sides.
    std::vector<int> rowOf(static_cast<size_t>(dh));
    for (int y = 0; y < dh; ++y) {
        const int row = int(y / scale + 0.5);
        rowOf[size_t(y)] = row < h ? row : -1;
    }
    auto detectionBright = [&](int x, int y) {
        const int row = rowOf[size_t(y)];
        return x < validCols && row >= 0 && page.greyAt(row, colOf[size_t(x)]) > threshold;
    };
    const BoxSearch box = searchBox(
        dw, dh,
        [&](int y, int& lo, int& hi) {
            lo = 0;
            hi = rowOf[size_t(y)] < 0 ? 0 : validCols;
        },
        [&](int y, int x) { return detectionBright(x, y); }, NoDarkness());
    if (!box.found())
        return;
    const int contourX = box.left(), contourY = box.top();
    const int contourW = box.width(), contourH = box.height();

    // Edge points, in the middle three fifths of the box height and within one
    // fifth of its width from either side.
    std::vector<ImgProcess::Point> leftStart, rightEnd;
    const int band = int(contourW / kEdgeStep);
    const int fifth = int(contourH / kEdgeStep);
    // Each side of a row is walked by the run rule from the box's side
    // inward; the side's page pixels up to the first bright one are read in
    // one go, and the detection pixels that sample them are dark, so the
    // walk starts after them with its counter at 0 as it would be there.
    for (int y = fifth; y < 4 * fifth && band > 0; ++y) {
        const int dy = contourY + y;
        const int row = rowOf[size_t(dy)];
        if (row < 0)
            continue; // a detection row past the page: all dark
        const int* cols = colOf.data() + contourX;
        const int firstCol = page.firstBright(row, cols[0], cols[band - 1] + 1, threshold);
        int count = 0;
        for (int x = int(std::lower_bound(cols, cols + band, firstCol) - cols); x < band; ++x) {
            if (!detectionBright(contourX + x, dy)) {
                count = 0;
            } else if (++count > kContinueWLen) {
                leftStart.emplace_back(x - kContinueWLen, y);
                break;
            }
        }
        const int* rightCols = colOf.data() + contourX + contourW - band; // the band, left to right
        const int lastCol = page.lastBright(row, rightCols[0], rightCols[band - 1] + 1, threshold);
        count = 0;
        const int darkEnd = int(rightCols + band - std::upper_bound(rightCols, rightCols + band, lastCol));
        for (int x = darkEnd; x < band; ++x) {
            if (!detectionBright(contourX + contourW - 1 - x, dy)) {
                count = 0;
            } else if (++count > kContinueWLen) {
                rightEnd.emplace_back(contourW - 1 - x + kContinueWLen, y);
                break;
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
            return;
        plan.kind = TiltPlan::Crop;
        plan.boxX = boxX;
        plan.boxY = boxY;
        plan.boxW = plan.outW = boxW;
        plan.boxH = plan.outH = boxH;
        return;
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
        return;
    const int side = int(std::sqrt(double(sumSquares)));
    if (!fitsInt(int64_t(side) * side * imgChannel))
        return;
    corelog::writef("rotate angle = %g", theta);

    plan.kind = TiltPlan::Rotate;
    plan.theta = theta;
    plan.boxX = boxX;
    plan.boxY = boxY;
    plan.boxW = boxW;
    plan.boxH = boxH;
    plan.side = side;
    plan.lx = int((side - boxW) / 2.0);
    plan.ly = int((side - boxH) / 2.0);
    const double s = std::sin(theta);
    const double co = std::cos(theta);
    const double c = side / 2.0;
    plan.term.resize(size_t(side));
    plan.sinTerm.resize(size_t(side));
    for (int i = 0; i < side; ++i) {
        plan.term[size_t(i)] = (i - c) * co + c;
        plan.sinTerm[size_t(i)] = (i - c) * s;
    }
    plan.sinNegative = s < 0;
    // Along a canvas row the sampled column steps by 0 or 1 when the terms
    // grow by less than 1 (the additions of a row's offset round by far less
    // than the margin).
    plan.unitSteps = true;
    for (int i = 1; i < side && plan.unitSteps; ++i) {
        const double step = plan.term[size_t(i)] - plan.term[size_t(i - 1)];
        plan.unitSteps = step > 0 && step < 1.0 - 1e-9;
    }

    const BoxSearch sheet = Rotation<Page>(plan, page).findBox(threshold, plan.spans);
    plan.outX = 0;
    plan.outY = 0;
    plan.outW = plan.outH = side;
    if (sheet.found()) {
        plan.outX = sheet.left();
        plan.outY = sheet.top();
        plan.outW = sheet.width();
        plan.outH = sheet.height();
    }
}

template <class Page> void renderTiltOf(const TiltPlan& plan, Page& page, uchar* firstRow, ptrdiff_t rowStep)
{
    SideRender<Page> render(plan, page, firstRow, rowStep);
    int r0, r1;
    while (render.nextRow() != INT_MAX)
        render.step(r0, r1);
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

void renderTilt(const TiltPlan& plan, PackedPageRows& page, uchar* firstRow, ptrdiff_t rowStep)
{
    renderTiltOf(plan, page, firstRow, rowStep);
}

void renderTilt(const TiltPlan& plan, RawSideRows& page, uchar* firstRow, ptrdiff_t rowStep)
{
    renderTiltOf(plan, page, firstRow, rowStep);
}

std::unique_ptr<TiltRender> startRender(const TiltPlan& plan, RawSideRows& page, uchar* firstRow, ptrdiff_t rowStep)
{
    return std::make_unique<SideRender<RawSideRows>>(plan, page, firstRow, rowStep);
}

} // namespace detail

unsigned char* ImgProcess::imageTiltCorrection(unsigned char* pixel, int& w, int& h, int imgChannel)
{
    if (!pixel || w <= 0 || h <= 0 || (imgChannel != 1 && imgChannel != 3))
        return pixel;
    if (!fitsInt(int64_t(w) * h * imgChannel))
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
