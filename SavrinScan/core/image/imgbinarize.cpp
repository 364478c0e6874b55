// Reduces a grey page to black and white, with a fixed threshold or one
// computed from the page's own histogram (maximal between-class variance).
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define SAVRIN_AVX2_BINARIZE 1
#endif

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "imggreycount.h"
#include "imgprocess.h"
#include "imgsource.h"

namespace savrin {

namespace {

// The best split of a histogram by between-class variance: `best` the
// highest grey value of the darker class (-1 when no candidate could be
// scored: an empty page, or one of a single grey value), with its score,
// the means of both classes and the pixels of the darker one.
struct OtsuSplit {
    int best = -1;
    double score = -1.0;
    double m1 = 0, m2 = 0;
    int64_t n1 = 0, n = 0;
};

OtsuSplit otsuSplit(const int64_t (&histogram)[256])
{
    OtsuSplit split;
    double sum = 0;
    int64_t n = 0;
    for (int i = 0; i < 256; ++i) {
        sum += double(i) * double(histogram[i]);
        n += histogram[i];
    }
    split.n = n;
    int64_t n1 = 0;
    double csum = 0;
    for (int i = 0; i < 256; ++i) {
        n1 += histogram[i];
        if (n1 == 0)
            continue;
        const int64_t n2 = n - n1;
        if (n2 == 0)
            break;
        csum += double(i) * double(histogram[i]);
        const double m1 = csum / n1;
        const double m2 = (sum - csum) / n2;
        const double sb = double(n1) * double(n2) * (m1 - m2) * (m1 - m2);
        if (sb > split.score) {
            split.score = sb;
            split.best = i;
            split.m1 = m1;
            split.m2 = m2;
            split.n1 = n1;
        }
    }
    return split;
}

// The highest grey value of the darker class; 1 when no candidate could be
// scored.
int automaticThreshold(const int64_t (&histogram)[256])
{
    const OtsuSplit split = otsuSplit(histogram);
    return split.best < 0 ? 1 : split.best;
}

} // namespace

namespace detail {

namespace {

std::atomic<bool> g_runShortcut{true};

#ifdef __SSE2__
// 16 bytes reduced in place to the band [lo, hi) (below black, from hi on
// white, the values between kept); `kept` gathers the bytes kept.
inline void reduceBlock(uchar* q, __m128i vlo, __m128i vhi, __m128i& kept)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i atLeastLo = _mm_cmpeq_epi8(_mm_max_epu8(v, vlo), v);
    const __m128i atLeastHi = _mm_cmpeq_epi8(_mm_max_epu8(v, vhi), v);
    const __m128i between = _mm_andnot_si128(atLeastHi, atLeastLo);
    kept = _mm_or_si128(kept, between);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q), _mm_or_si128(_mm_and_si128(v, between), atLeastHi));
}
#endif

// 16 bytes into the eight tables, byte k of the block into table k % 8.
__attribute__((always_inline)) inline void countBlock(const uchar* p, uint32_t (&t)[8][256])
{
    uint64_t a, b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, 8);
    ++t[0][a & 0xFF];
    ++t[1][(a >> 8) & 0xFF];
    ++t[2][(a >> 16) & 0xFF];
    ++t[3][(a >> 24) & 0xFF];
    ++t[4][(a >> 32) & 0xFF];
    ++t[5][(a >> 40) & 0xFF];
    ++t[6][(a >> 48) & 0xFF];
    ++t[7][a >> 56];
    ++t[0][b & 0xFF];
    ++t[1][(b >> 8) & 0xFF];
    ++t[2][(b >> 16) & 0xFF];
    ++t[3][(b >> 24) & 0xFF];
    ++t[4][(b >> 32) & 0xFF];
    ++t[5][(b >> 40) & 0xFF];
    ++t[6][(b >> 48) & 0xFF];
    ++t[7][b >> 56];
}

} // namespace

void GreyCounter::add(const uchar* topRow, ptrdiff_t rowStep, int w, int h)
{
    if (!topRow || w <= 0 || h <= 0)
        return;
    // Rows a few bytes apart (a BMP file's row padding) are counted as one
    // stretch of memory from the lowest row to the end of the highest, and
    // the bytes between them are taken off again: the row ends then cost
    // nothing, and the counts are exact whatever those bytes hold.
    const ptrdiff_t step = rowStep < 0 ? -rowStep : rowStep;
    const ptrdiff_t gap = step - w;
    if (h > 1 && gap >= 0 && gap <= 16) {
        const uchar* low = rowStep < 0 ? topRow + rowStep * (h - 1) : topRow;
        const int64_t span = int64_t(step) * (h - 1) + w;
        // In slices that keep every table counter far below 2^32.
        const int64_t slice = int64_t(INT_MAX) / 2;
        for (int64_t at = 0; at < span; at += slice) {
            const int n = int(std::min(slice, span - at));
            addRow(low + at, n);
            _tableBytes += n;
            if (_tableBytes > INT_MAX)
                flushTables();
        }
        if (gap > 0) {
            for (int y = 0; y + 1 < h; ++y) {
                const uchar* g = low + step * y + w;
                for (ptrdiff_t i = 0; i < gap; ++i)
                    --_total[g[i]];
            }
        }
        return;
    }
    for (int y = 0; y < h; ++y) {
        addRow(topRow + rowStep * y, w);
        _tableBytes += w;
        // No table counter can pass 2^32 - 1.
        if (_tableBytes > INT_MAX)
            flushTables();
    }
}

#ifdef __SSE2__
namespace {

// The sum of the 16 byte lanes.
inline int64_t laneSum(__m128i v)
{
    const __m128i sums = _mm_sad_epu8(v, _mm_setzero_si128());
    return int64_t(_mm_cvtsi128_si32(sums)) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
}

} // namespace
#endif

void GreyCounter::addRow(const uchar* p, int w)
{
    // Only read: the reduction is off.
    countRow<false>(const_cast<uchar*>(p), w, 0, 0);
}

void GreyCounter::addReduced(uchar* topRow, ptrdiff_t rowStep, int w, int h, ThresholdBand band, uchar* rowKept)
{
    if (!topRow || w <= 0 || h <= 0)
        return;
    const unsigned lo = unsigned(std::max(0, band.lo)), hi = unsigned(std::min(255, band.hi));
    for (int y = 0; y < h; ++y) {
        rowKept[y] = countRow<true>(topRow + rowStep * y, w, lo, hi) ? 1 : 0;
        _tableBytes += w;
        if (_tableBytes > INT_MAX)
            flushTables();
    }
}

template <bool kReduce> bool GreyCounter::countRow(uchar* p, int w, unsigned lo, unsigned hi)
{
    // The reduction of one value, and whether the band keeps it.
    auto reduced = [&](unsigned v) { return v < lo ? 0u : (v >= hi ? 255u : v); };
    auto keeps = [&](unsigned v) { return v >= lo && v < hi; };
    int x = 0;
    bool kept = false;
#ifdef __SSE2__
    const __m128i vlo = _mm_set1_epi8(char(lo)), vhi = _mm_set1_epi8(char(hi));
    __m128i anyKept = _mm_setzero_si128();
    // 16 bytes counted, then reduced in place.
    auto countAndReduce = [&](uchar* q) {
        countBlock(q, _tables);
        if constexpr (kReduce)
            reduceBlock(q, vlo, vhi, anyKept);
    };
    if (g_runShortcut.load(std::memory_order_relaxed)) {
        // Bytes equal to one of the two values are counted in byte lanes
        // (one count per lane and block, emptied before a lane can pass 255);
        // reduced, each becomes its value's reduction.
        __m128i a = _mm_set1_epi8(char(_pair[0]));
        __m128i b = _mm_set1_epi8(char(_pair[1]));
        __m128i ra = _mm_set1_epi8(char(reduced(unsigned(_pair[0]))));
        __m128i rb = _mm_set1_epi8(char(reduced(unsigned(_pair[1]))));
        bool keptA = keeps(unsigned(_pair[0])), keptB = keeps(unsigned(_pair[1]));
        __m128i inA = _mm_setzero_si128(), inB = _mm_setzero_si128();
        int lanesUsed = 0;
        int failed = 0; // blocks of other values in a row
        auto empty = [&] {
            _pairCount[0] += laneSum(inA);
            _pairCount[1] += laneSum(inB);
            inA = _mm_setzero_si128();
            inB = _mm_setzero_si128();
            lanesUsed = 0;
        };
        auto store = [&](int at, __m128i isA, __m128i isB) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + at),
                             _mm_or_si128(_mm_and_si128(isA, ra), _mm_and_si128(isB, rb)));
        };
        while (w - x >= 16) {
            if (lanesUsed > 250)
                empty();
            if (w - x >= 64) {
                const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x));
                const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x + 16));
                const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x + 32));
                const __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x + 48));
                const __m128i a0 = _mm_cmpeq_epi8(v0, a), a1 = _mm_cmpeq_epi8(v1, a);
                const __m128i a2 = _mm_cmpeq_epi8(v2, a), a3 = _mm_cmpeq_epi8(v3, a);
                const __m128i b0 = _mm_cmpeq_epi8(v0, b), b1 = _mm_cmpeq_epi8(v1, b);
                const __m128i b2 = _mm_cmpeq_epi8(v2, b), b3 = _mm_cmpeq_epi8(v3, b);
                const __m128i all = _mm_and_si128(_mm_and_si128(_mm_or_si128(a0, b0), _mm_or_si128(a1, b1)),
                                                  _mm_and_si128(_mm_or_si128(a2, b2), _mm_or_si128(a3, b3)));
                if (_mm_movemask_epi8(all) == 0xFFFF) {
                    // Equal bytes are -1: subtracting counts them.
                    inA = _mm_sub_epi8(_mm_sub_epi8(inA, _mm_add_epi8(a0, a1)), _mm_add_epi8(a2, a3));
                    inB = _mm_sub_epi8(_mm_sub_epi8(inB, _mm_add_epi8(b0, b1)), _mm_add_epi8(b2, b3));
                    if constexpr (kReduce) {
                        store(x, a0, b0);
                        store(x + 16, a1, b1);
                        store(x + 32, a2, b2);
                        store(x + 48, a3, b3);
                        if ((keptA && _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a0, a1), _mm_or_si128(a2, a3)))) ||
                            (keptB && _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(b0, b1), _mm_or_si128(b2, b3)))))
                            kept = true;
                    }
                    lanesUsed += 4;
                    x += 64;
                    failed = 0;
                    continue;
                }
            }
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x));
            const __m128i isA = _mm_cmpeq_epi8(v, a), isB = _mm_cmpeq_epi8(v, b);
            const int maskA = _mm_movemask_epi8(isA);
            const int maskB = _mm_movemask_epi8(isB);
            const int maskAB = maskA | maskB;
            if (maskAB == 0xFFFF) {
                inA = _mm_sub_epi8(inA, isA);
                inB = _mm_sub_epi8(inB, isB);
                if constexpr (kReduce) {
                    store(x, isA, isB);
                    if ((keptA && maskA) || (keptB && maskB))
                        kept = true;
                }
                ++lanesUsed;
                x += 16;
                failed = 0;
                continue;
            }
            // A byte of neither value takes the place of the value that the
            // block lacks (else of the second one): paper with text, then
            // with a drawing, then a dark area with marks.
            const int other = p[x + __builtin_ctz(unsigned(~maskAB) & 0xFFFFu)];
            countAndReduce(p + x);
            const int slot = maskA ? 1 : 0;
            empty();
            _total[_pair[slot]] += _pairCount[slot];
            _pairCount[slot] = 0;
            _pair[slot] = other;
            (slot ? b : a) = _mm_set1_epi8(char(other));
            (slot ? rb : ra) = _mm_set1_epi8(char(reduced(unsigned(other))));
            (slot ? keptB : keptA) = keeps(unsigned(other));
            // Noise or a picture: the tests would only cost time, so the
            // next blocks are counted straight away.
            if (++failed == 8) {
                failed = 0;
                const int stop = w - x > 16 * 17 ? x + 16 * 17 : w;
                int next = x + 16;
                for (; stop - next >= 16; next += 16)
                    countAndReduce(p + next);
                x = next - 16;
            }
            x += 16;
        }
        empty();
    }
    for (; w - x >= 16; x += 16)
        countAndReduce(p + x);
    if constexpr (kReduce)
        kept = kept || _mm_movemask_epi8(anyKept) != 0;
#endif
    for (; x < w; ++x) {
        ++_tables[x & 7][p[x]];
        if constexpr (kReduce) {
            kept = kept || keeps(p[x]);
            p[x] = uchar(reduced(p[x]));
        }
    }
    return kept;
}

void GreyCounter::addValue(int value, int64_t count)
{
    _total[value & 0xFF] += count;
}

void GreyCounter::flushTables()
{
    for (int i = 0; i < 256; ++i) {
        int64_t sum = 0;
        for (int k = 0; k < 8; ++k) {
            sum += _tables[k][i];
            _tables[k][i] = 0;
        }
        _total[i] += sum;
    }
    _tableBytes = 0;
}

void GreyCounter::takeInto(int64_t (&histogram)[256])
{
    flushTables();
    for (int k = 0; k < 2; ++k) {
        _total[_pair[k]] += _pairCount[k];
        _pairCount[k] = 0;
    }
    for (int i = 0; i < 256; ++i) {
        histogram[i] += _total[i];
        _total[i] = 0;
    }
}

void GreyCounter::peekInto(int64_t (&histogram)[256])
{
    flushTables();
    for (int i = 0; i < 256; ++i)
        histogram[i] += _total[i];
    for (int k = 0; k < 2; ++k)
        histogram[_pair[k]] += _pairCount[k];
}

namespace {

// 1: bands from the rows counted; 0: none; 2: the forced band.
std::atomic<int> g_bandMode{1};
std::atomic<int> g_forcedLo{1}, g_forcedHi{0};

// The band of a histogram, or an empty one.
ThresholdBand bandOf(const int64_t (&histogram)[256])
{
    const OtsuSplit split = otsuSplit(histogram);
    const int best = split.best;
    const int64_t n = split.n, n1Best = split.n1;
    ThresholdBand band;
    if (best < 0 || split.score <= 0)
        return band;
    // Both classes of some weight.
    const int64_t n2Best = n - n1Best;
    if (n1Best * 64 < n || n2Best * 64 < n)
        return band;
    // Every threshold lies between the means of the classes it makes. The
    // threshold of rows whose dark class is (nearly) one value lies at that
    // value, and would stay there if the rest of the page were the same:
    // such rows give no band, and the value next to the dark class's mean
    // is left out of every band.
    band.lo = int(std::ceil(split.m1)) + 1;
    band.hi = int(std::ceil(split.m2)) - 1;
    if (band.lo >= best || best > band.hi)
        band = ThresholdBand();
    return band;
}

} // namespace

ThresholdBand provisionalBand(GreyCounter& counter, int64_t counted, int64_t total, int64_t& nextCheck)
{
    const int mode = g_bandMode.load(std::memory_order_relaxed);
    if (mode == 2)
        return ThresholdBand{g_forcedLo.load(std::memory_order_relaxed), g_forcedHi.load(std::memory_order_relaxed)};
    if (mode == 0 || counted < nextCheck || counted > total / 2)
        return ThresholdBand();
    // At every sixteenth of the page from the first eighth on.
    nextCheck = std::max(counted + 1, nextCheck + total / 16);
    int64_t histogram[256] = {};
    counter.peekInto(histogram);
    return bandOf(histogram);
}

namespace {

// One row to the band; true if it kept values of it.
bool reduceRow(uchar* p, int w, unsigned lo, unsigned hi)
{
    int x = 0;
    bool kept = false;
#ifdef __SSE2__
    const __m128i vlo = _mm_set1_epi8(char(lo)), vhi = _mm_set1_epi8(char(hi));
    __m128i any = _mm_setzero_si128();
    for (; w - x >= 16; x += 16)
        reduceBlock(p + x, vlo, vhi, any);
    kept = _mm_movemask_epi8(any) != 0;
#endif
    for (; x < w; ++x) {
        const unsigned v = p[x];
        if (v < lo)
            p[x] = 0;
        else if (v >= hi)
            p[x] = 255;
        else
            kept = true;
    }
    return kept;
}

} // namespace

ProvisionalBand::ProvisionalBand(bool use)
    : _before{g_bandMode.exchange(use ? 1 : 0), g_forcedLo.load(), g_forcedHi.load()}
{
}

ProvisionalBand::ProvisionalBand(ThresholdBand forced)
    : _before{g_bandMode.load(), g_forcedLo.exchange(forced.lo), g_forcedHi.exchange(forced.hi)}
{
    g_bandMode.store(2);
}

ProvisionalBand::~ProvisionalBand()
{
    g_forcedLo.store(_before[1]);
    g_forcedHi.store(_before[2]);
    g_bandMode.store(_before[0]);
}

GreyRunShortcut::GreyRunShortcut(bool use)
    : _before(g_runShortcut.exchange(use))
{
}

GreyRunShortcut::~GreyRunShortcut()
{
    g_runShortcut.store(_before);
}

void countGrey(const uchar* topRow, ptrdiff_t rowStep, int w, int h, int64_t (&histogram)[256])
{
    GreyCounter counter;
    counter.add(topRow, rowStep, w, h);
    counter.takeInto(histogram);
}

int otsuThreshold(const int64_t (&histogram)[256])
{
    return automaticThreshold(histogram);
}

} // namespace detail

namespace {

// Below the threshold black, else white: max(v, t) == v exactly when v >= t.
void thresholdRow(uchar* p, int w, unsigned t)
{
    int x = 0;
#ifdef __SSE2__
    const __m128i limit = _mm_set1_epi8(char(t));
    for (; w - x >= 16; x += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + x), _mm_cmpeq_epi8(_mm_max_epu8(v, limit), v));
    }
#endif
    for (; x < w; ++x)
        p[x] = p[x] < t ? 0 : 255;
}

#ifdef SAVRIN_AVX2_BINARIZE
__attribute__((target("avx2"))) void thresholdRowAvx2(uchar* p, int w, unsigned t)
{
    const __m256i limit = _mm256_set1_epi8(char(t));
    int x = 0;
    for (; w - x >= 64; x += 64) {
        const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + x));
        const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + x + 32));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + x), _mm256_cmpeq_epi8(_mm256_max_epu8(v0, limit), v0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + x + 32), _mm256_cmpeq_epi8(_mm256_max_epu8(v1, limit), v1));
    }
    for (; w - x >= 32; x += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + x));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + x), _mm256_cmpeq_epi8(_mm256_max_epu8(v, limit), v));
    }
    // The upper halves cleared before the narrow code (see thresholdRowToBitsAvx2).
    _mm256_zeroupper();
    thresholdRow(p + x, w - x, t);
}

std::atomic<bool> g_wideBinarization{true};

bool useAvx2()
{
    static const bool have = __builtin_cpu_supports("avx2");
    return have && g_wideBinarization.load(std::memory_order_relaxed);
}
#endif

#ifdef SAVRIN_AVX2_BINARIZE
// reduceRow of 32 bytes at a time; the rest as there.
__attribute__((target("avx2"))) bool reduceRowAvx2(uchar* p, int w, unsigned lo, unsigned hi)
{
    if (w < 32)
        return detail::reduceRow(p, w, lo, hi);
    const __m256i vlo = _mm256_set1_epi8(char(lo)), vhi = _mm256_set1_epi8(char(hi));
    __m256i any = _mm256_setzero_si256();
    // The last bytes as the end of one more block over bytes done already:
    // reduced bytes stay as they are, and keep what they kept.
    for (int x = 0;; x += 32) {
        x = std::min(x, w - 32);
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + x));
        const __m256i atLeastLo = _mm256_cmpeq_epi8(_mm256_max_epu8(v, vlo), v);
        const __m256i atLeastHi = _mm256_cmpeq_epi8(_mm256_max_epu8(v, vhi), v);
        const __m256i between = _mm256_andnot_si256(atLeastHi, atLeastLo);
        any = _mm256_or_si256(any, between);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + x),
                            _mm256_or_si256(_mm256_and_si256(v, between), atLeastHi));
        if (x == w - 32)
            break;
    }
    return _mm256_movemask_epi8(any) != 0;
}
#endif

// Reverses the bits within each byte: the vector masks hold the first pixel
// in the lowest bit, the page wants it in the highest.
inline uint64_t reverseBitsInBytes(uint64_t v)
{
    v = ((v >> 1) & 0x5555555555555555ull) | ((v & 0x5555555555555555ull) << 1);
    v = ((v >> 2) & 0x3333333333333333ull) | ((v & 0x3333333333333333ull) << 2);
    return ((v >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((v & 0x0F0F0F0F0F0F0F0Full) << 4);
}

// The pixels [x, w) of a row from `x` on (x a multiple of 8) into their
// bytes of bits, one at a time.
void bitsOfRest(const uchar* p, int x, int w, unsigned t, uchar* bits)
{
    for (; x < w; x += 8) {
        unsigned byte = 0;
        const int n = std::min(8, w - x);
        for (int k = 0; k < n; ++k)
            byte |= (p[x + k] >= t ? 0x80u : 0u) >> k;
        bits[x / 8] = uchar(byte);
    }
}

// One row into its bits (see thresholdToBits).
void thresholdRowToBits(const uchar* p, int w, unsigned t, uchar* bits)
{
    int x = 0;
#ifdef __SSE2__
    // 32 pixels to 32 bits: max(v, t) == v exactly when v >= t. The masks
    // come out in little-endian byte order, as the bytes are stored.
    const __m128i limit = _mm_set1_epi8(char(t));
    for (; w - x >= 32; x += 32) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x + 16));
        const uint32_t mask = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(a, limit), a))) |
                              uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(b, limit), b))) << 16;
        const uint32_t out = uint32_t(reverseBitsInBytes(mask));
        std::memcpy(bits + x / 8, &out, 4);
    }
#endif
    bitsOfRest(p, x, w, t, bits);
}

#ifdef SAVRIN_AVX2_BINARIZE
__attribute__((target("avx2"))) void thresholdRowToBitsAvx2(const uchar* p, int w, unsigned t, uchar* bits)
{
    const __m256i limit = _mm256_set1_epi8(char(t));
    int x = 0;
    for (; w - x >= 64; x += 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + x));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + x + 32));
        const uint64_t mask = uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(a, limit), a)))) |
                              uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(b, limit), b))))
                                  << 32;
        const uint64_t out = reverseBitsInBytes(mask);
        std::memcpy(bits + x / 8, &out, 8);
    }
    // The rest in code without the wide registers: their upper halves are
    // cleared first, as a return would (the compiler leaves them set on a
    // jump into another function), or every later instruction on the
    // narrow registers would wait on them.
    _mm256_zeroupper();
    thresholdRowToBits(p + x, w - x, t, bits + x / 8);
}
#endif

} // namespace

namespace detail {

void thresholdToBits(const uchar* topRow, ptrdiff_t rowStep, int w, int h, int threshold, uchar* bits,
                     ptrdiff_t bitStride)
{
    if (!topRow || !bits || w <= 0 || h <= 0)
        return;
    void (*const row)(const uchar*, int, unsigned, uchar*) =
#ifdef SAVRIN_AVX2_BINARIZE
        useAvx2() ? thresholdRowToBitsAvx2 :
#endif
                  thresholdRowToBits;
    const unsigned t = unsigned(std::min(255, std::max(0, threshold)));
    const ptrdiff_t used = (ptrdiff_t(w) + 7) / 8;
    for (int y = 0; y < h; ++y) {
        uchar* out = bits + bitStride * y;
        row(topRow + rowStep * y, w, t, out);
        if (bitStride > used)
            std::memset(out + used, 0, size_t(bitStride - used));
    }
}

void binarizeRows(uchar* topRow, ptrdiff_t rowStep, int w, int h, int threshold)
{
    if (!topRow || w <= 0 || h <= 0)
        return;
    // The settings keep -1 for "automatic"; every value outside 1..254 means it.
    if (threshold <= 0 || threshold > 254) {
        int64_t histogram[256] = {};
        countGrey(topRow, rowStep, w, h, histogram);
        threshold = automaticThreshold(histogram);
    }
    applyThreshold(topRow, rowStep, w, h, threshold);
}

void reduceToBand(uchar* topRow, ptrdiff_t rowStep, int w, int h, ThresholdBand band, uchar* rowKept)
{
    if (!topRow || w <= 0 || h <= 0)
        return;
    bool (*const row)(uchar*, int, unsigned, unsigned) =
#ifdef SAVRIN_AVX2_BINARIZE
        useAvx2() ? reduceRowAvx2 :
#endif
                  reduceRow;
    const unsigned lo = unsigned(std::max(0, band.lo)), hi = unsigned(std::min(255, band.hi));
    for (int y = 0; y < h; ++y)
        rowKept[y] = row(topRow + rowStep * y, w, lo, hi) ? 1 : 0;
}

void applyThreshold(uchar* topRow, ptrdiff_t rowStep, int w, int h, int threshold)
{
    if (!topRow || w <= 0 || h <= 0)
        return;
    // In rising addresses (BMP rows are stored bottom row first), the order
    // in which the processor fetches ahead best.
    if (rowStep < 0) {
        topRow += rowStep * (h - 1);
        rowStep = -rowStep;
    }
    void (*const row)(uchar*, int, unsigned) =
#ifdef SAVRIN_AVX2_BINARIZE
        useAvx2() ? thresholdRowAvx2 :
#endif
                  thresholdRow;
    const unsigned t = unsigned(threshold);
    // Rows a few bytes apart (a BMP file's row padding) go through as one
    // stretch of memory, a batch of rows at a time, with the bytes between
    // them put back afterwards.
    const ptrdiff_t gap = rowStep - w;
    constexpr int kBatch = 64, kMaxGap = 16;
    if (h > 1 && gap >= 0 && gap <= kMaxGap && rowStep <= INT_MAX / kBatch) {
        uchar kept[kBatch][kMaxGap];
        for (int y0 = 0; y0 < h; y0 += kBatch) {
            const int n = std::min(kBatch, h - y0);
            uchar* first = topRow + rowStep * y0;
            for (int i = 0; i + 1 < n; ++i)
                std::memcpy(kept[i], first + rowStep * i + w, size_t(gap));
            row(first, int(rowStep * (n - 1) + w), t);
            for (int i = 0; i + 1 < n; ++i)
                std::memcpy(first + rowStep * i + w, kept[i], size_t(gap));
        }
        return;
    }
    for (int y = 0; y < h; ++y)
        row(topRow + rowStep * y, w, t);
}

WideBinarization::WideBinarization(bool use)
{
#ifdef SAVRIN_AVX2_BINARIZE
    _before = g_wideBinarization.exchange(use);
#else
    (void)use;
    _before = false;
#endif
}

WideBinarization::~WideBinarization()
{
#ifdef SAVRIN_AVX2_BINARIZE
    g_wideBinarization.store(_before);
#endif
}

} // namespace detail

void ImgProcess::imageBinarization(unsigned char* grayPixel, int w, int h, int threshold)
{
    if (!grayPixel || w <= 0 || h <= 0)
        return;
    // One long row when the page fits, so that short rows cost nothing extra.
    if (int64_t(w) * h <= INT_MAX)
        detail::binarizeRows(grayPixel, 0, w * h, 1, threshold);
    else
        detail::binarizeRows(grayPixel, w, w, h, threshold);
}

} // namespace savrin
