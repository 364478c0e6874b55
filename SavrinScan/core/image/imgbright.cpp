// The first and last bright column of a stretch of a page row, for the
// darkness proofs of the tilt correction's box searches: a whole stretch of
// a row read in one go (16 bytes at a time, straight from the raw line)
// costs far less than looking up its pixels one by one.
#include "imgsource.h"
#include "imgyuvsse.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>

namespace savrin {
namespace detail {

namespace {

// A half-burst of a raw line: 16 grey pixels or 8 colour pixels of one side.
constexpr int kHalfLen = 16;

// Thresholds for which every grey value is bright or none is.
inline bool allBright(int threshold)
{
    return threshold < 0;
}
inline bool noneBright(int threshold)
{
    return threshold >= 255;
}

#ifdef __SSE2__
// Bit j set when pixel j of a raw grey half-burst is bright (greater than
// the threshold, 0..254); the bytes of each pair are swapped in the line.
inline unsigned brightGreyHalf(const uchar* half, __m128i thresholdPlusOne)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(half));
    const unsigned m = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, thresholdPlusOne), v)));
    return ((m & 0x5555u) << 1) | ((m >> 1) & 0x5555u);
}

// Bit j set when pixel j of a raw colour half-burst is bright: the integer
// conversion to R, G and B of the rows, clamped to 0..255, and then
// (30 R + 59 G + 11 B) / 100 > t, that is 30 R + 59 G + 11 B > 100 t + 99.
inline unsigned brightColourHalf(const uchar* units, __m128i limit)
{
    __m128i r, g, b;
    yuvHalfToRgb16(units, r, g, b);
    const __m128i zero = _mm_setzero_si128();
    const __m128i top = _mm_set1_epi16(255);
    auto clamp = [&](__m128i c) { return _mm_min_epi16(_mm_max_epi16(c, zero), top); };
    // At most 25500: no 16-bit overflow.
    const __m128i sum = _mm_add_epi16(
        _mm_add_epi16(_mm_mullo_epi16(clamp(r), _mm_set1_epi16(30)), _mm_mullo_epi16(clamp(g), _mm_set1_epi16(59))),
        _mm_mullo_epi16(clamp(b), _mm_set1_epi16(11)));
    const __m128i bright = _mm_cmpgt_epi16(sum, limit);
    return unsigned(_mm_movemask_epi8(_mm_packs_epi16(bright, zero))) & 0xFFu;
}
#endif

// Bits of the pixels [from, to) of a block whose first pixel is `first`
// and which holds `n` pixels.
inline unsigned blockMask(int first, int n, int from, int to)
{
    const int a = std::max(from - first, 0), b = std::min(to - first, n);
    if (b <= a)
        return 0;
    return ((b >= 32 ? ~0u : (1u << b) - 1)) & ~((1u << a) - 1);
}

#ifdef __SSE2__
// The bright pixels of one raw page row, a half-burst at a time; the same
// stretch of the row `ahead` bytes further on is fetched meanwhile.
class BrightHalves
{
public:
    // Row `row` (below h) of a raw side of h rows.
    BrightHalves(const uchar* raw, const SheetLayout& layout, int sideOffset, int channels, int h, int row,
                 int threshold, int aheadRows)
        : _line(raw + int64_t(row) * layout.lineLen + sideOffset)
        , _offsets(layout.offsets.data())
        , _grey(channels == 1)
        , _ahead(aheadRows > 0 && row + aheadRows < h ? ptrdiff_t(aheadRows) * layout.lineLen : 0)
        , _greyLimit(_mm_set1_epi8(char(threshold + 1)))
        , _colourLimit(_mm_set1_epi16(short(100 * threshold + 99)))
    {
    }
    // Pixels per half-burst.
    int perBlock() const { return _grey ? kHalfLen : kHalfLen / 2; }
    // Bit j set when pixel j of half-burst `block` is bright and lies in
    // [from, to).
    unsigned bits(int block, int from, int to) const
    {
        const uchar* half = _line + _offsets[block];
        if (_ahead)
            _mm_prefetch(reinterpret_cast<const char*>(half + _ahead), _MM_HINT_T0);
        const int n = perBlock();
        return (_grey ? brightGreyHalf(half, _greyLimit) : brightColourHalf(half, _colourLimit)) &
               blockMask(block * n, n, from, to);
    }

private:
    const uchar* const _line;
    const int* const _offsets;
    const bool _grey;
    const ptrdiff_t _ahead;
    const __m128i _greyLimit, _colourLimit;
};
#endif

} // namespace

// ------------------------------------------------------------ packed page

int PackedPageRows::firstBright(int row, int from, int to, int threshold, int) const
{
    from = std::max(from, 0);
    if (from >= to || noneBright(threshold))
        return to;
    if (allBright(threshold) || row < 0)
        return from;
    // Column w of a row is the next row's first pixel, and greyAt reads
    // everything past the last pixel as 0; beyond that nothing is known.
    const int end = std::min(to, _w + 1);
    for (int col = from; col < end; ++col)
        if (greyAt(row, col) > threshold)
            return col;
    return end < to ? end : to;
}

int PackedPageRows::lastBright(int row, int from, int to, int threshold, int) const
{
    from = std::max(from, 0);
    if (from >= to || noneBright(threshold))
        return from - 1;
    if (allBright(threshold) || row < 0 || to > _w + 1)
        return to - 1;
    for (int col = to - 1; col >= from; --col)
        if (greyAt(row, col) > threshold)
            return col;
    return from - 1;
}

// ------------------------------------------------------------ raw side


int RawSideRows::firstBright(int row, int from, int to, int threshold, int aheadRows) const
{
    from = std::max(from, 0);
    if (from >= to || noneBright(threshold))
        return to;
    if (allBright(threshold) || row < 0)
        return from;
    if (row >= _h) // greyAt reads 0 there
        return to;
    const int end = std::min(to, _w);
#ifdef __SSE2__
    if (from < end) {
        // The bursts of a stretch lie apart in the line, which the processor
        // does not foresee: those of the row asked for next are fetched now.
        const BrightHalves halves(_raw, _layout, _sideOffset, _channels, _h, row, threshold, aheadRows);
        const int perBlock = halves.perBlock();
        for (int block = from / perBlock; block * perBlock < end; ++block)
            if (const unsigned bits = halves.bits(block, from, end))
                return block * perBlock + __builtin_ctz(bits);
    }
#else
    (void)aheadRows;
    for (int col = from; col < end; ++col)
        if (greyAt(row, col) > threshold)
            return col;
#endif
    if (to <= _w)
        return to;
    // Column w is the next row's first pixel; beyond it nothing is known.
    if (from <= _w && greyAt(row, _w) > threshold)
        return _w;
    return to > _w + 1 ? std::max(from, _w + 1) : to;
}

int RawSideRows::lastBright(int row, int from, int to, int threshold, int aheadRows) const
{
    from = std::max(from, 0);
    if (from >= to || noneBright(threshold))
        return from - 1;
    if (allBright(threshold) || row < 0 || to > _w + 1)
        return to - 1;
    if (row >= _h)
        return from - 1;
    if (to == _w + 1) {
        if (greyAt(row, _w) > threshold)
            return _w;
        --to;
    }
    if (from >= to)
        return from - 1;
#ifdef __SSE2__
    const BrightHalves halves(_raw, _layout, _sideOffset, _channels, _h, row, threshold, aheadRows);
    const int perBlock = halves.perBlock();
    for (int block = (to - 1) / perBlock; block >= 0 && (block + 1) * perBlock > from; --block)
        if (const unsigned bits = halves.bits(block, from, to))
            return block * perBlock + 31 - __builtin_clz(bits);
#else
    (void)aheadRows;
    for (int col = to - 1; col >= from; --col)
        if (greyAt(row, col) > threshold)
            return col;
#endif
    return from - 1;
}

} // namespace detail
} // namespace savrin
