// Tilt correction's box searches: the box of the bright sheet on the
// scanner's dark backing, found by the run rule, first on the detection
// image of the page and then on the canvas that the turned page is laid on.
#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "imgsource.h"
#include "imgtiltparts.h"

namespace savrin {
namespace detail {
namespace tilt {

namespace {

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
template <class Range, class Bright, class Darkness> class BoxSearcher
{
public:
    BoxSearcher(int width, int height, Range& range, Bright& bright, const Darkness& dark)
        : _height(height)
        , _box(width, height)
        , _range(range)
        , _bright(bright)
        , _dark(dark)
    {
    }

    BoxSearch run()
    {
        int top = 0;
        while (top < _height && !searchWholeRow(top))
            ++top;
        if (top == _height)
            return _box;
        int bottom = _height - 1;
        while (bottom > top && !searchWholeRow(bottom))
            --bottom;
        for (int y = top + 1; y < bottom; ++y)
            widenByRow(y);
        return _box;
    }

private:
    // Row y searched from both ends; false when it has no qualifying pixel.
    bool searchWholeRow(int y)
    {
        int lo, hi;
        _range(y, lo, hi);
        lo = _dark.firstMaybe(y, lo, hi);
        if (lo >= hi)
            return false;
        hi = _dark.lastMaybe(y, lo, hi) + 1;
        auto b = [&](int x) { return _bright(y, x); };
        const int first = firstQualifying(lo, hi, b);
        if (first < 0)
            return false;
        _box.addRow(y, first, lastQualifying(lo, hi, b));
        return true;
    }

    // Row y, which lies between the top and the bottom row, searched only
    // where it can widen the box.
    void widenByRow(int y)
    {
        int lo, hi;
        _range(y, lo, hi);
        auto b = [&](int x) { return _bright(y, x); };
        // A pixel left of minX needs only pixels left of it; one right of
        // maxX only pixels from maxX - 7 on.
        const int leftEnd = std::min(hi, _box.minX);
        const int leftFrom = _dark.firstMaybe(y, lo, leftEnd);
        if (leftFrom < leftEnd) {
            const int first = firstQualifying(leftFrom, leftEnd, b);
            if (first >= 0)
                _box.minX = first;
        }
        const int rightFrom = std::max(lo, _box.maxX - kContinueWLen + 1);
        const int rightEnd = rightFrom < hi ? _dark.lastMaybe(y, rightFrom, hi) + 1 : rightFrom;
        if (rightFrom < rightEnd) {
            const int last = lastQualifying(rightFrom, rightEnd, b);
            if (last >= 0)
                _box.maxX = last;
        }
    }

    const int _height;
    BoxSearch _box;
    Range& _range;
    Bright& _bright;
    const Darkness& _dark;
};

template <class Range, class Bright, class Darkness>
BoxSearch searchBox(int width, int height, Range range, Bright bright, const Darkness& dark)
{
    return BoxSearcher<Range, Bright, Darkness>(width, height, range, bright, dark).run();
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
    CanvasDarkness(const TiltPlan& plan, const Page& page, int threshold)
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

// The box search on the canvas of a rotation plan (see canvasPageRow).
template <class Page> class CanvasSearch
{
public:
    CanvasSearch(const TiltPlan& plan, const Page& page)
        : _plan(plan)
        , _page(page)
        , _term(plan.term.data())
        , _sinTerm(plan.sinTerm.data())
        , _c(plan.side / 2.0)
    {
    }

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
            [&](int y, int x) {
                return _page.greyAt(canvasPageRow(_plan, x, y), canvasPageCol(_plan, x, y)) > threshold;
            },
            CanvasDarkness(_plan, _page, threshold));
    }

private:
    // Canvas columns [x0, x1) of row y that take a page pixel. Both sample
    // coordinates are monotone along a row (cos is positive, as the angle
    // lies within a quarter turn of upright), so the accepted pixels of a
    // row form one interval: those whose sampled column lies within the box
    // and whose sampled row does.
    // s and co: sin and cos of the angle.
    void rowSpan(int y, double s, double co, int& x0, int& x1) const
    {
        int a, b, c, d;
        columnsWithinBox(y, co, a, b);
        rowsWithinBox(y, s, c, d);
        x0 = a > c ? a : c;
        x1 = b < d ? b : d;
        if (x1 < x0)
            x1 = x0;
    }

    // Each end of the columns [from, to) of row y whose sampled coordinate
    // lies within the box is where the coordinate, a straight line in x,
    // reaches its limit; the column computed from the line is only a guess,
    // settled with the coordinate itself.
    void columnsWithinBox(int y, double co, int& from, int& to) const
    {
        const int side = _plan.side, lx = _plan.lx;
        const double rs = _sinTerm[y];
        auto tx = [&](int x) { return int(_term[x] + rs); };
        const int hiX = side - lx;
        auto txReaches = [&](int limit) { return _c + (limit - _c - rs) / co; };
        from = firstTrueNear(0, side, guessAt(0, side, txReaches(lx)), [&](int x) { return tx(x) >= lx; });
        to = firstTrueNear(from, side, guessAt(from, side, txReaches(hiX)), [&](int x) { return tx(x) >= hiX; });
    }
    void rowsWithinBox(int y, double s, int& from, int& to) const
    {
        const int side = _plan.side, ly = _plan.ly;
        const double rt = _term[y];
        auto ty = [&](int x) { return int(rt - _sinTerm[x]); };
        const int hiY = side - ly;
        auto tyReaches = [&](int limit) { return _c + (rt - limit) / s; };
        if (_plan.sinNegative) {
            from = firstTrueNear(0, side, guessAt(0, side, tyReaches(ly)), [&](int x) { return ty(x) >= ly; });
            to = firstTrueNear(from, side, guessAt(from, side, tyReaches(hiY)), [&](int x) { return ty(x) >= hiY; });
        } else {
            from = firstTrueNear(0, side, guessAt(0, side, tyReaches(hiY)), [&](int x) { return ty(x) < hiY; });
            to = firstTrueNear(from, side, guessAt(from, side, tyReaches(ly)), [&](int x) { return ty(x) < ly; });
        }
    }

    const TiltPlan& _plan;
    const Page& _page;
    const double* _term;
    const double* _sinTerm;
    const double _c;
};

template <class Page> BoxSearch findDetectionBoxOf(const Page& page, const DetectionGrid& grid, int threshold)
{
    return searchBox(
        grid.width, grid.height,
        [&](int y, int& lo, int& hi) {
            lo = 0;
            hi = grid.rowOf[size_t(y)] < 0 ? 0 : grid.validCols;
        },
        [&](int y, int x) { return grid.bright(page, threshold, x, y); }, NoDarkness());
}

} // namespace

BoxSearch findDetectionBox(const PackedPageRows& page, const DetectionGrid& grid, int threshold)
{
    return findDetectionBoxOf(page, grid, threshold);
}

BoxSearch findDetectionBox(const RawSideRows& page, const DetectionGrid& grid, int threshold)
{
    return findDetectionBoxOf(page, grid, threshold);
}

BoxSearch findCanvasBox(const TiltPlan& plan, const PackedPageRows& page, int threshold, std::vector<int>& spans)
{
    return CanvasSearch<PackedPageRows>(plan, page).findBox(threshold, spans);
}

BoxSearch findCanvasBox(const TiltPlan& plan, const RawSideRows& page, int threshold, std::vector<int>& spans)
{
    return CanvasSearch<RawSideRows>(plan, page).findBox(threshold, spans);
}

} // namespace tilt
} // namespace detail
} // namespace savrin
