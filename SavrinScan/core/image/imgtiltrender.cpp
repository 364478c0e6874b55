// Tilt correction's rendering: the straightened rows a plan describes,
// copied from the page run by run (a rotation) or row by row (a crop, or
// the page unchanged), in steps of a few dozen rows.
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

#include "coretypes.h"
#include "imgsource.h"
#include "imgtiltparts.h"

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
namespace detail {

namespace {

using tilt::firstTrue;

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

// The rotation of the sheet box onto the canvas of the plan (see
// canvasPageRow for which page pixel a canvas pixel samples), rendered for
// the plan's result rectangle, block by block. Canvas rows walk the page on
// a slant, a few dozen pixels per page row, so rows are rendered in blocks
// (the page rows of a block are prepared together) and each block in narrow
// column strips: within a strip successive canvas rows read neighbouring
// bytes of the same page rows, which keeps the reads in cache.
template <class Page> class Rotation
{
public:
    static constexpr int kBlock = TiltRender::kStepRows;
    static constexpr int kAheadPixels = 60;

    Rotation(const TiltPlan& plan, Page& page)
        : _plan(plan)
        , _page(page)
        , _term(plan.term.data())
        , _sinTerm(plan.sinTerm.data())
        , _invS(1.0 / std::sin(plan.theta))
        , _c(plan.side / 2.0)
    {
    }

    void begin(uchar* firstRow, ptrdiff_t rowStep)
    {
        _firstRow = firstRow;
        _rowStep = rowStep;
        const size_t rows = static_cast<size_t>(_plan.outH);
        std::vector<int> rowLo(rows), rowHi(rows);
        spanRows(rowLo, rowHi);
        const int band = blockBands(rowLo, rowHi);
        if (_firstRow)
            clearUnrendered();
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

    // Lowest page row of the next block; INT_MAX when all are rendered.
    int nextRow() const { return _next < int(_blockLo.size()) ? _blockLo[size_t(_next)] : INT_MAX; }

    void step(int& rowsFrom, int& rowsTo) { stepInto(_firstRow + _rowStep * (_next * kBlock), _rowStep, rowsFrom, rowsTo); }

    // The next block's rows into `rows` (its first row there).
    void stepInto(uchar* rows, ptrdiff_t rowStep, int& rowsFrom, int& rowsTo)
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
        for (int r = r0; r < r1; ++r)
            clearMargins(r, rows + rowStep * (r - r0));
        // Each strip is a row part of its own, with a run cut at each
        // strip's edge, so strips are as wide as keeps the page rows a strip
        // reads at a small angle (some 200 KB) in the second-level cache:
        // 2048 grey pixels (a whole 200 dpi row), 1024 colour ones.
        const int strip = ch == 1 ? 2048 : 1024;
        for (int sx = rx; sx < rx + rw; sx += strip) {
            const int ex = sx + strip < rx + rw ? sx + strip : rx + rw;
            for (int r = r0; r < r1; ++r) {
                const int x0 = _spanStart[size_t(r)] > sx ? _spanStart[size_t(r)] : sx;
                const int x1 = _spanEnd[size_t(r)] < ex ? _spanEnd[size_t(r)] : ex;
                if (x0 >= x1)
                    continue;
                renderRowPart(ry + r, x0, x1, rows + rowStep * (r - r0) + size_t(x0 - rx) * ch);
            }
        }
        skipEmpty();
    }

private:
    // Each result row's part of its canvas row's span, and the lowest and
    // highest page row the part samples (INT_MAX, INT_MIN for none).
    void spanRows(std::vector<int>& rowLo, std::vector<int>& rowHi)
    {
        const int rx = _plan.outX, ry = _plan.outY, rw = _plan.outW, rh = _plan.outH;
        const size_t rows = static_cast<size_t>(rh);
        _spanStart.resize(rows);
        _spanEnd.resize(rows);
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
            if (x1 > x0) {
                const int a = tilt::canvasPageRow(_plan, x0, ry + r), b = tilt::canvasPageRow(_plan, x1 - 1, ry + r);
                rowLo[size_t(r)] = a < b ? a : b;
                rowHi[size_t(r)] = a < b ? b : a;
            } else {
                rowLo[size_t(r)] = INT_MAX;
                rowHi[size_t(r)] = INT_MIN;
            }
        }
    }

    // The page rows each block needs; the most needed at once.
    int blockBands(const std::vector<int>& rowLo, const std::vector<int>& rowHi)
    {
        const int rh = _plan.outH;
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
        return band;
    }

    // The rows of blocks without any sampled pixel, which no step renders:
    // the canvas's black all along.
    void clearUnrendered() const
    {
        const size_t rowBytes = size_t(_plan.outW) * _page.channels();
        for (size_t k = 0; k < _blockLo.size(); ++k)
            if (_blockHi[k] < _blockLo[k])
                for (int r = int(k) * kBlock; r < _plan.outH && r < (int(k) + 1) * kBlock; ++r)
                    std::memset(_firstRow + _rowStep * r, 0, rowBytes);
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
        if (_plan.unitSteps) {
            renderUnitStepRowPart(y, x0, x1, dst);
            return;
        }
        const int ch = _page.channels();
        const double rs = _sinTerm[y];
        const double rt = _term[y];
        const int colShift = _plan.boxX - _plan.lx;
        const int tFirst = sampledRow(rt, x0), tLast = sampledRow(rt, x1 - 1);
        if (tFirst == tLast) {
            copyRun(x0, x1, rs, _rowTable[size_t(tFirst + _rowOffset)], colShift, dst);
            return;
        }
        // Rows fall along x when the sine is positive, else they rise.
        const bool falling = tLast < tFirst;
        const int dir = falling ? -1 : 1;
        int x = x0;
        for (int t = tFirst; x < x1; t += dir) {
            const int end = t == tLast ? x1 : runEnd(rt, t, falling, x0, x1);
            if (end <= x)
                continue;
            copyRun(x, end, rs, _rowTable[size_t(t + _rowOffset)], colShift, dst);
            dst += size_t(end - x) * ch;
            x = end;
        }
    }

    // The same for a plan whose sampled columns step by 0 or 1, the common
    // case, with less work per run: the estimate of where a run ends moves
    // by the same length from run to run, and the column a run starts at is
    // known from the end of the one before. Each end is still settled with
    // the very expressions that decide the pixels.
    void renderUnitStepRowPart(int y, int x0, int x1, uchar* dst) const
    {
        const double rt = _term[y];
        const int tFirst = sampledRow(rt, x0), tLast = sampledRow(rt, x1 - 1);
        if (tLast < tFirst)
            unitStepRuns<true>(y, x0, x1, tFirst, tLast, dst);
        else
            unitStepRuns<false>(y, x0, x1, tFirst, tLast, dst);
    }

    // Rows fall along x when the sine is positive, else they rise.
    template <bool falling>
    SAVRIN_ALWAYS_INLINE void unitStepRuns(int y, int x0, int x1, int tFirst, int tLast, uchar* dst) const
    {
        const int ch = _page.channels();
        const double rs = _sinTerm[y];
        const double rt = _term[y];
        const double* term = _term;
        const int colShift = _plan.boxX - _plan.lx;
        constexpr int dir = falling ? -1 : 1;
        // Where the run of page row t ends, before it is settled: as in
        // runEnd, one page row further on it lies 1 / |sin| columns later.
        double bound = falling ? _c + (rt - tFirst) * _invS : _c + (rt - tFirst - 1) * _invS;
        const double boundStep = falling ? _invS : -_invS;
        const double lowest = double(x0), highest = double(x1);
        int x = x0;
        int col = int(term[x0] + rs);
        for (int t = tFirst;; t += dir, bound += boundStep) {
            int end = x1;
            if (t != tLast) {
                if (!(bound < highest))
                    end = x1;
                else if (!(bound > lowest))
                    end = x0;
                else
                    end = int(bound) + 1;
                end = settleRunEnd(rt, t, falling, x0, x1, end);
            }
            if (end <= x)
                continue;
            const uchar* row = _rowTable[size_t(t + _rowOffset)];
            const int n = end - x;
            const uchar* src = row + int64_t(col + colShift) * ch;
            const uintptr_t ahead = reinterpret_cast<uintptr_t>(src) + uintptr_t(intptr_t(_ahead));
            SAVRIN_PREFETCH(reinterpret_cast<const void*>(ahead));
            SAVRIN_PREFETCH(reinterpret_cast<const void*>(ahead + 64));
            if (end == x1) {
                copyUnitStepRun(x, end, rs, col, row, colShift, dst);
                return;
            }
            // The next run's column; the run is one block of the page row
            // when the columns stepped by one all the way to it (a repeat
            // right at its end only sends it the longer way).
            const int next = int(term[end] + rs);
            if (next - col == n)
                copyBytes(dst, src, size_t(n) * ch);
            else
                copyUnitStepRun(x, end, rs, col, row, colShift, dst);
            dst += size_t(n) * ch;
            x = end;
            col = next;
        }
    }

    // The canvas row's sampled row at column x, less ly (rt: term[y]).
    int sampledRow(double rt, int x) const { return int(rt - _sinTerm[x]); }

    // The first column of [x0, x1] from which the sampled row has passed t
    // (x1 if none).
    int runEnd(double rt, int t, bool falling, int x0, int x1) const
    {
        const double bound = falling ? _c + (rt - t) * _invS : _c + (rt - t - 1) * _invS;
        int end;
        if (!(bound < double(x1)))
            end = x1;
        else if (!(bound > double(x0)))
            end = x0;
        else
            end = int(bound) + 1;
        return settleRunEnd(rt, t, falling, x0, x1, end);
    }

    // The exact end of runEnd from an estimate `end` in [x0, x1]: the
    // sampled row is monotone, so the first column past t is found from
    // any start.
    SAVRIN_ALWAYS_INLINE int settleRunEnd(double rt, int t, bool falling, int x0, int x1, int end) const
    {
        auto passed = [&](int x) { return falling ? sampledRow(rt, x) < t : sampledRow(rt, x) > t; };
        while (end > x0 && passed(end - 1))
            --end;
        while (end < x1 && !passed(end))
            ++end;
        return end;
    }

    // Copies canvas pixels [x, end) of one run from one page row; canvas
    // column tx samples page column tx + colShift.
    SAVRIN_ALWAYS_INLINE void copyRun(int x, int end, double rs, const uchar* row, int colShift, uchar* dst) const
    {
        const int ch = _page.channels();
        // Mostly the sampled columns of a run are consecutive (the cosine of
        // a small angle is close to 1): the run is then one block of the
        // page row. Each column is still computed as above.
        const int first = int(_term[x] + rs);
        // Only an address: it may lie outside the ring, which a hint allows.
        const uintptr_t ahead = reinterpret_cast<uintptr_t>(row) + uintptr_t(int64_t(first + colShift) * ch + _ahead);
        SAVRIN_PREFETCH(reinterpret_cast<const void*>(ahead));
        SAVRIN_PREFETCH(reinterpret_cast<const void*>(ahead + 64));
        if (_plan.unitSteps) {
            copyUnitStepRun(x, end, rs, first, row, colShift, dst);
            return;
        }
        if (consecutiveColumns(x, end, rs, first)) {
            std::memcpy(dst, row + int64_t(first + colShift) * ch, size_t(end - x) * ch);
            return;
        }
        copyEach(x, end, rs, row, colShift, dst);
    }

    // A run whose sampled columns step by 0 or 1 (first: the column of x).
    SAVRIN_ALWAYS_INLINE void copyUnitStepRun(int x, int end, double rs, int first, const uchar* row, int colShift,
                                              uchar* dst) const
    {
        const double* term = _term;
        const int ch = _page.channels();
        // The run is one block exactly when its ends lie as far apart as its
        // length.
        const int repeats = (end - 1 - x) - (int(term[end - 1] + rs) - first);
        if (repeats == 0) {
            copyBytes(dst, row + int64_t(first + colShift) * ch, size_t(end - x) * ch);
            return;
        }
        // Otherwise the run is a few blocks, each starting where the column
        // fails to step (the count of such places up to k grows by 0 or 1
        // from one column to the next, so each is found by bisection); mostly
        // there is one.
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
    }

    // Whether the sampled columns of [x, end) are first, first + 1, ...
    SAVRIN_ALWAYS_INLINE bool consecutiveColumns(int x, int end, double rs, int first) const
    {
        const double* term = _term;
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
        return i == end;
    }

    // Any other run, pixel by pixel.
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

    // Blocks without any sampled pixel need no page rows.
    void skipEmpty()
    {
        while (_next < int(_blockLo.size()) && _blockHi[size_t(_next)] < _blockLo[size_t(_next)])
            ++_next;
    }

    const TiltPlan& _plan;
    Page& _page;
    const double* _term;
    const double* _sinTerm;
    const double _invS;
    const double _c;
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

// Rows [y0, y0 + rows) of the page, columns [x0, x0 + cols), into the
// destination rows, block by block; bytes beyond a row read as 0.
template <class Page> class BoxCopy
{
public:
    static constexpr int kBlock = TiltRender::kStepRows;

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

    void step(int& rowsFrom, int& rowsTo) { stepInto(_firstRow + _rowStep * _done, _rowStep, rowsFrom, rowsTo); }

    // The next rows into `rows` (the first of them there).
    void stepInto(uchar* rows, ptrdiff_t rowStep, int& rowsFrom, int& rowsTo)
    {
        const int ch = _page.channels();
        const int avail = std::max(0, std::min(_cols, _page.width() + 1 - _x0));
        const int n = std::min(kBlock, _rows - _done);
        if (_done == 0)
            _page.reserveRows(kBlock);
        _page.prepare(_y0 + _done, _y0 + _done + n - 1);
        for (int y = _done; y < _done + n; ++y) {
            uchar* dst = rows + rowStep * (y - _done);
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
template <class Page> class SideRender : public TiltRender
{
public:
    SideRender(const TiltPlan& plan, Page& page, uchar* firstRow, ptrdiff_t rowStep)
        : _kind(plan.kind)
        , _rotation(plan, page)
        , _copy(page, plan.kind == TiltPlan::Crop ? plan.boxX : 0,
                plan.kind == TiltPlan::Crop ? plan.boxY : 0,
                plan.kind == TiltPlan::Crop ? plan.boxW : page.width(),
                plan.kind == TiltPlan::Crop ? plan.boxH : page.height(), firstRow, rowStep)
    {
        if (_kind == TiltPlan::Rotate)
            _rotation.begin(firstRow, rowStep);
    }
    int nextRow() const override
    {
        return _kind == TiltPlan::Rotate ? _rotation.nextRow() : _copy.nextRow();
    }
    void step(int& r0, int& r1) override
    {
        if (_kind == TiltPlan::Rotate)
            _rotation.step(r0, r1);
        else
            _copy.step(r0, r1);
    }
    void stepInto(uchar* rows, ptrdiff_t rowStep, int& r0, int& r1) override
    {
        if (_kind == TiltPlan::Rotate)
            _rotation.stepInto(rows, rowStep, r0, r1);
        else
            _copy.stepInto(rows, rowStep, r0, r1);
    }

private:
    const TiltPlan::Kind _kind;
    Rotation<Page> _rotation;
    BoxCopy<Page> _copy;
};

template <class Page> void renderTiltOf(const TiltPlan& plan, Page& page, uchar* firstRow, ptrdiff_t rowStep)
{
    SideRender<Page> render(plan, page, firstRow, rowStep);
    int r0, r1;
    while (render.nextRow() != INT_MAX)
        render.step(r0, r1);
}

} // namespace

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
} // namespace savrin
