#pragma once

// The grey histogram of a page for the automatic black-and-white threshold,
// counted a few rows at a time while the rows are in cache.
#include "coretypes.h"

#include <cstddef>
#include <cstdint>

namespace savrin {
namespace detail {

// The thresholds [lo, hi] that a page's automatic threshold is expected
// among, judged from the rows counted so far. Rows reduced with it while in
// cache (below lo black, from hi on white, the values between kept) are
// finished by the page's threshold wherever it falls in the range; rows
// where none was kept are finished already.
struct ThresholdBand {
    int lo = 1, hi = 0; // empty: no band
    bool valid() const { return lo <= hi; }
    bool holds(int threshold) const { return lo <= threshold && threshold <= hi; }
};

// Counts every grey byte of the rows it is given. Scanned pages are mostly
// long stretches of one or two values (paper, text on it, backing, black
// fill): the bytes of 16-byte blocks that hold only the two current values
// are counted in vector registers, without a branch on the values. The
// bytes of other blocks go to eight tables in turn, so that runs of equal
// bytes do not wait on one counter, and make one of their values current.
class GreyCounter
{
public:
    GreyCounter() = default;
    GreyCounter(const GreyCounter&) = delete;
    GreyCounter& operator=(const GreyCounter&) = delete;

    // h rows of w bytes, row y at topRow + y * rowStep, in one buffer: up to
    // 16 bytes between rows (row padding) may be read, but are not counted.
    void add(const uchar* topRow, ptrdiff_t rowStep, int w, int h);
    // The same for rows without padding to read (row by row), each then
    // reduced to the band as reduceToBand does, in the same pass; rowKept[y]
    // becomes 1 where row y kept values of the band, else 0.
    void addReduced(uchar* topRow, ptrdiff_t rowStep, int w, int h, ThresholdBand band, uchar* rowKept);
    // `count` more pixels of one value (rows that were never rendered).
    void addValue(int value, int64_t count);
    // Adds everything counted so far to `histogram` and starts again at zero.
    void takeInto(int64_t (&histogram)[256]);
    // Adds everything counted so far to `histogram` and goes on counting.
    void peekInto(int64_t (&histogram)[256]);

private:
    void addRow(const uchar* p, int w);
    // One row counted, and reduced to [lo, hi) when kReduce; whether it kept
    // values of the band.
    template <bool kReduce> bool countRow(uchar* p, int w, unsigned lo, unsigned hi);
    void flushTables();

    int64_t _total[256] = {};
    uint32_t _tables[8][256] = {};
    int64_t _tableBytes = 0;    // bytes in _tables since they were last emptied
    int _pair[2] = {255, 0};    // the two current values, always different
    int64_t _pairCount[2] = {}; // their bytes not yet in _total
};

// The band from the histogram of the rows counted so far (`counted` of the
// page's `total` pixels): between the means of the two classes that split
// them best, once they split clearly. Tried when `counted` passes
// `nextCheck` (which it then moves on), in the first half of the page only;
// no band (an empty one) until then and where the rows do not allow one.
ThresholdBand provisionalBand(GreyCounter& counter, int64_t counted, int64_t total, int64_t& nextCheck);

// Reduces h rows of w bytes to the band (row y at topRow + y * rowStep);
// rowKept[y] becomes 1 where the row kept values of the band, else 0.
void reduceToBand(uchar* topRow, ptrdiff_t rowStep, int w, int h, ThresholdBand band, uchar* rowKept);

// While one lives, pages get no provisional band (use false) or the given
// one from their first rows on; for tests of every code path.
class ProvisionalBand
{
public:
    explicit ProvisionalBand(bool use);
    explicit ProvisionalBand(ThresholdBand forced);
    ~ProvisionalBand();
    ProvisionalBand(const ProvisionalBand&) = delete;
    ProvisionalBand& operator=(const ProvisionalBand&) = delete;

private:
    int _before[3];
};

// While one lives, histograms are counted (or not) with the shortcut for
// stretches of one value; for tests of both code paths.
class GreyRunShortcut
{
public:
    explicit GreyRunShortcut(bool use);
    ~GreyRunShortcut();
    GreyRunShortcut(const GreyRunShortcut&) = delete;
    GreyRunShortcut& operator=(const GreyRunShortcut&) = delete;

private:
    bool _before;
};

// While one lives, the threshold is applied with (or without) the widest
// vector instructions the processor has; for tests of both code paths.
class WideBinarization
{
public:
    explicit WideBinarization(bool use);
    ~WideBinarization();
    WideBinarization(const WideBinarization&) = delete;
    WideBinarization& operator=(const WideBinarization&) = delete;

private:
    bool _before;
};

} // namespace detail
} // namespace savrin
