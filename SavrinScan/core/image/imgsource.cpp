// Page rows for tilt correction: from a packed page, or converted from the
// raw sheet band by band.
#include "imgsource.h"
#include "imgyuvsse.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define SAVRIN_AVX2_COLOUR 1
#endif

#include <algorithm>
#include <atomic>
#include <cstring>

namespace savrin {
namespace detail {

uchar* ReusableBuffer::get(size_t bytes)
{
    if (bytes > _size || !_data) {
        delete[] _data;
        _data = nullptr;
        _size = 0;
        _data = new uchar[bytes ? bytes : 1];
        _size = bytes;
    }
    return _data;
}

namespace {

// A scan line is a run of 32-byte bursts that cycle over three segments.
// Bytes 0 to 15 of a burst are back-side pixels, bytes 16 to 31 front-side.
constexpr int kBurstLen = 32;
constexpr int kHalfLen = 16;
constexpr int kSegments = 3;


// Grey: the 16 bytes of a half-burst keep their order, each pair swapped.
inline void swapPairs(const uchar* src, uchar* dst)
{
#ifdef __SSE2__
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)));
#else
    for (int j = 0; j < kHalfLen; j += 2) {
        dst[j] = src[j + 1];
        dst[j + 1] = src[j];
    }
#endif
}

// Colour: the eight units of a half-burst keep their arrival order; a pair
// takes V from its first unit and U from its second.
#ifdef __SSE2__
// The same integer formulas eight pixels at a time in 16-bit lanes; the
// saturating packs clamp to 0..255.
inline void convertHalf(const uchar* units, uchar* rgb)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i r16, g16, b16;
    yuvHalfToRgb16(units, r16, g16, b16);
    const __m128i r = _mm_packus_epi16(r16, zero);
    const __m128i g = _mm_packus_epi16(g16, zero);
    const __m128i b = _mm_packus_epi16(b16, zero);
    // R G B 0 per pixel, then squeeze out every fourth byte.
    const __m128i rg = _mm_unpacklo_epi8(r, g);
    const __m128i b0 = _mm_unpacklo_epi8(b, zero);
    const __m128i lo24 = _mm_set_epi32(0, 0xFFFFFF, 0, 0xFFFFFF);
    const __m128i hi24 = _mm_set_epi32(0xFFFF, 0xFF000000, 0xFFFF, 0xFF000000);
    const __m128i keep6 = _mm_set_epi32(0, 0, 0xFFFF, int(0xFFFFFFFF));
    __m128i packed[2];
    for (int part = 0; part < 2; ++part) {
        const __m128i rgbx = part == 0 ? _mm_unpacklo_epi16(rg, b0) : _mm_unpackhi_epi16(rg, b0);
        // Each 64-bit lane: two pixels, 6 bytes.
        const __m128i six = _mm_or_si128(_mm_and_si128(rgbx, lo24), _mm_and_si128(_mm_srli_epi64(rgbx, 8), hi24));
        // 12 bytes: lane 0, then lane 1 moved down by two bytes.
        packed[part] = _mm_or_si128(_mm_and_si128(six, keep6), _mm_srli_si128(_mm_andnot_si128(keep6, six), 2));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rgb), _mm_or_si128(packed[0], _mm_slli_si128(packed[1], 12)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rgb + 16), _mm_srli_si128(packed[1], 4));
}
#else
inline void convertHalf(const uchar* units, uchar* rgb)
{
    for (int p = 0; p < 4; ++p) {
        const uchar* u = units + 4 * p;
        const int v = u[1];
        const int cb = u[3];
        yuvToRgb(u[0], cb, v, rgb + 6 * p);
        yuvToRgb(u[2], cb, v, rgb + 6 * p + 3);
    }
}
#endif

// Fetches burst i of the scan line at `line` (0: none) into the cache; a
// row's conversion goes through as many bursts as the line has. The address
// is only computed, never dereferenced. Always inlined: inlined the usual
// way into the always-inlined loader of the vector conversions, GCC 12 left
// the fetches out of their loops.
__attribute__((always_inline)) inline void prefetchBurst(uintptr_t line, int i)
{
#ifdef __SSE2__
    if (line)
        _mm_prefetch(reinterpret_cast<const char*>(line + uintptr_t(kBurstLen) * unsigned(i)), _MM_HINT_T0);
#else
    (void)line;
    (void)i;
#endif
}

// Byte offset, within a scan line, of the burst whose halves make the i-th
// 16-byte block of a page row. Rows take the bursts segment by segment,
// segment 2 first, and inside a segment from its last burst to its first;
// this undoes the segment interleaving and the row mirror in one step.
std::vector<int> burstOffsets(int lineLen)
{
    const int bursts = lineLen / kBurstLen;
    const int perSegment = bursts / kSegments;
    std::vector<int> offsets(bursts);
    for (int i = 0; i < bursts; ++i) {
        const int segment = kSegments - 1 - i / perSegment;
        const int inSegment = perSegment - 1 - i % perSegment;
        offsets[i] = kBurstLen * (kSegments * inSegment + segment);
    }
    return offsets;
}

// Where page pixel `col` of one side lies in a scan line: grey, its byte;
// colour, the bytes of its Y, U and V.
struct PixelBytes {
    int y, u, v;
};

inline PixelBytes pixelBytesOf(const SheetLayout& layout, int sideOffset, int col)
{
    if (layout.channels == 1) {
        const int byte = layout.offsets[col / kHalfLen] + sideOffset + ((col % kHalfLen) ^ 1);
        return {byte, byte, byte};
    }
    const int base = layout.offsets[col / 8] + sideOffset;
    const int j = col % 8;
    return {base + 2 * j, base + 2 * (j | 1) + 1, base + 2 * (j & ~1) + 1};
}

} // namespace

bool computeLayout(const uchar* data, int dataLen, int dpi, int channels, float pixelPerInch, SheetLayout& layout,
                   std::string& why)
{
    if (channels != 1 && channels != 3) {
        why = "channel count " + std::to_string(channels);
        return false;
    }
    if (dpi <= 0 || !(pixelPerInch > 0.0f)) {
        why = "resolution " + std::to_string(dpi);
        return false;
    }
    // Pixels over both sides, in single precision as the device counts them.
    const float lineW = dpi * pixelPerInch * 2;
    if (!(lineW < 1073741824.0f)) {
        why = "resolution " + std::to_string(dpi);
        return false;
    }
    const int imgDataW = int(lineW);
    const int64_t lineLen = channels == 1 ? int64_t(imgDataW) : 2 * int64_t(imgDataW);
    // Three equal segments of whole bursts.
    if (lineLen <= 0 || lineLen % (kSegments * kBurstLen) != 0) {
        why = "resolution " + std::to_string(dpi) + " gives a line of " + std::to_string(lineLen) + " bytes";
        return false;
    }
    if (!data || dataLen < lineLen) {
        why = std::to_string(data ? dataLen : 0) + " bytes, shorter than one line of " + std::to_string(lineLen);
        return false;
    }
    layout.pageW = imgDataW / 2;
    layout.lineLen = int(lineLen);
    layout.height = dataLen / layout.lineLen;
    layout.channels = channels;
    layout.offsets = burstOffsets(layout.lineLen);
    return true;
}

#ifdef SAVRIN_AVX2_COLOUR
namespace {

// The colour conversion with AVX2, where the processor has it: the same
// split formulas in 16-bit lanes as yuvHalfToRgb16 (imgyuvsse.h), whose
// remainder sums come from one multiply-add of unsigned pixel bytes by signed
// coefficient bytes each (no sum reaches the saturation).
//
// Sixteen pixels, two half-bursts, one per lane: bytes 0-15 and 8-23 of the
// 24 of each lane's eight.
__attribute__((target("avx2"), always_inline)) inline void
convertSixteen(__m256i raw, __m128i& first0, __m128i& second0, __m128i& first1, __m128i& second1)
{
    // Each pixel's Y beside its pair's V, its Y beside U, and U beside V, as
    // 16-bit lanes (Y0 V Y1 U per pixel pair in the half-burst).
    const __m256i pickYV = _mm256_setr_epi8(0, 1, 2, 1, 4, 5, 6, 5, 8, 9, 10, 9, 12, 13, 14, 13, 0, 1, 2, 1, 4, 5, 6, 5,
                                            8, 9, 10, 9, 12, 13, 14, 13);
    const __m256i pickYU = _mm256_setr_epi8(0, 3, 2, 3, 4, 7, 6, 7, 8, 11, 10, 11, 12, 15, 14, 15, 0, 3, 2, 3, 4, 7, 6,
                                            7, 8, 11, 10, 11, 12, 15, 14, 15);
    const __m256i pickUV = _mm256_setr_epi8(3, 1, 3, 1, 7, 5, 7, 5, 11, 9, 11, 9, 15, 13, 15, 13, 3, 1, 3, 1, 7, 5, 7,
                                            5, 11, 9, 11, 9, 15, 13, 15, 13);
    const __m256i coefYV = _mm256_set1_epi16(27 << 8 | 42);          // 42Y + 27V
    const __m256i coefUV = _mm256_set1_epi16(18 << 8 | (256 - 101)); // -101U + 18V
    const __m256i coefYU = _mm256_set1_epi16(7 << 8 | 42);           // 42Y + 7U
    const __m256i lowByte = _mm256_set1_epi16(0xFF);
    const __m256i addR = _mm256_set1_epi16(-24576);
    const __m256i addG = _mm256_set1_epi16(1971);
    const __m256i addB = _mm256_set1_epi16(-5581);
    const __m256i moveR = _mm256_set1_epi16(-128);
    const __m256i moveG = _mm256_set1_epi16(128);
    const __m256i moveB = _mm256_set1_epi16(-256);
    // Bytes 0-15 and 8-23 of the 24 of eight pixels, from R0..R7 G0..G7 and
    // B0..B7 in each lane.
    const __m256i firstRG = _mm256_setr_epi8(0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5, 0, 8, -1, 1, 9, -1,
                                             2, 10, -1, 3, 11, -1, 4, 12, -1, 5);
    const __m256i firstB = _mm256_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1, -1, 0, -1,
                                            -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
    const __m256i secondRG = _mm256_setr_epi8(-1, 3, 11, -1, 4, 12, -1, 5, 13, -1, 6, 14, -1, 7, 15, -1, -1, 3, 11, -1,
                                              4, 12, -1, 5, 13, -1, 6, 14, -1, 7, 15, -1);
    const __m256i secondB = _mm256_setr_epi8(2, -1, -1, 3, -1, -1, 4, -1, -1, 5, -1, -1, 6, -1, -1, 7, 2, -1, -1, 3, -1,
                                             -1, 4, -1, -1, 5, -1, -1, 6, -1, -1, 7);
    const __m256i yv = _mm256_shuffle_epi8(raw, pickYV);
    const __m256i yu = _mm256_shuffle_epi8(raw, pickYU);
    const __m256i uv = _mm256_shuffle_epi8(raw, pickUV);
    const __m256i y = _mm256_and_si256(yv, lowByte);
    const __m256i v = _mm256_srli_epi16(yv, 8);
    const __m256i u = _mm256_srli_epi16(yu, 8);
    const __m256i a = _mm256_maddubs_epi16(yv, coefYV);
    const __m256i r =
        _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(y, v), moveR),
                         _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(a, _mm256_slli_epi16(v, 7)), addR), 8));
    const __m256i g = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_sub_epi16(y, v), moveG),
        _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(a, _mm256_maddubs_epi16(uv, coefUV)), addG), 8));
    const __m256i b = _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(y, _mm256_add_epi16(u, u)), moveB),
                                       _mm256_srai_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(yu, coefYU), addB), 8));
    // Saturating packs clamp to 0..255.
    const __m256i rg = _mm256_packus_epi16(r, g);
    const __m256i bb = _mm256_packus_epi16(b, b);
    const __m256i first = _mm256_or_si256(_mm256_shuffle_epi8(rg, firstRG), _mm256_shuffle_epi8(bb, firstB));
    const __m256i second = _mm256_or_si256(_mm256_shuffle_epi8(rg, secondRG), _mm256_shuffle_epi8(bb, secondB));
    first0 = _mm256_castsi256_si128(first);
    second0 = _mm256_castsi256_si128(second);
    first1 = _mm256_extracti128_si256(first, 1);
    second1 = _mm256_extracti128_si256(second, 1);
}

// The half-bursts of page blocks i and i + 1 of one side; the same bursts
// of the line at `ahead` (0: none) are fetched meanwhile.
__attribute__((always_inline)) inline void loadHalfPair(const int* offsets, int i, const uchar* line, int sideOffset,
                                                        uintptr_t ahead, __m128i& first, __m128i& second)
{
    prefetchBurst(ahead, i);
    prefetchBurst(ahead, i + 1);
    first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + offsets[i] + sideOffset));
    second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + offsets[i + 1] + sideOffset));
}

// A whole row, two half-bursts per step.
__attribute__((target("avx2"))) void convertColourRowAvx2(const int* offsets, int blocks, const uchar* line,
                                                          int sideOffset, uchar* row, uintptr_t ahead)
{
    int i = 0;
    for (; i + 2 <= blocks; i += 2) {
        __m128i lo, hi;
        loadHalfPair(offsets, i, line, sideOffset, ahead, lo, hi);
        __m128i f0, s0, f1, s1;
        convertSixteen(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), f0, s0, f1, s1);
        uchar* dst = row + 24 * i;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), f0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 8), s0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 24), f1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32), s1);
    }
    if (i < blocks) {
        // An odd last half-burst: its eight pixels alone.
        prefetchBurst(ahead, i);
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + offsets[i] + sideOffset));
        __m128i f0, s0, f1, s1;
        convertSixteen(_mm256_castsi128_si256(lo), f0, s0, f1, s1);
        uchar* dst = row + 24 * i;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), f0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 8), s0);
    }
}

// GCC's AVX-512 headers start some constants from an undefined vector,
// which its flow analysis takes for a use of an uninitialized value.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// The same with AVX-512, two half-bursts (16 pixels, whose 48 bytes lie
// together in the row) per step; an odd last one goes through AVX2.
__attribute__((target("avx512f,avx512bw,avx2"))) void
convertColourRowAvx512(const int* offsets, int blocks, const uchar* line, int sideOffset, uchar* row, uintptr_t ahead)
{
    const __m512i coefR = _mm512_set1_epi32(411 << 16 | 298);
    const __m512i coefB = _mm512_set1_epi32(519 << 16 | 298);
    const __m512i coefGu = _mm512_set1_epi32(int(0xFF9B012Au)); // (298, -101)
    const __m512i coefGv = _mm512_set1_epi32(int(0xFF2D0000u)); // (0, -211)
    const __m512i addR = _mm512_set1_epi32(-57344);
    const __m512i addG = _mm512_set1_epi32(34739);
    const __m512i addB = _mm512_set1_epi32(-71117);
    // r0 g0 b0 r1 g1 b1 ... from r0..r3 g0..g3 b0..b3, in each 128-bit lane.
    const __m512i order = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1));
    // The 12 bytes of each lane together.
    const __m512i together = _mm512_setr_epi32(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 3, 7, 11, 15);
    const __m512i zero = _mm512_setzero_si512();
    int i = 0;
    for (; i + 2 <= blocks; i += 2) {
        __m128i a, b;
        loadHalfPair(offsets, i, line, sideOffset, ahead, a, b);
        // Y0 V Y1 U per pixel pair, as 16-bit lanes; four pixels per lane.
        const __m512i u16 = _mm512_cvtepu8_epi16(_mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1));
        const __m512i yv =
            _mm512_shufflehi_epi16(_mm512_shufflelo_epi16(u16, _MM_SHUFFLE(1, 2, 1, 0)), _MM_SHUFFLE(1, 2, 1, 0));
        const __m512i yu =
            _mm512_shufflehi_epi16(_mm512_shufflelo_epi16(u16, _MM_SHUFFLE(3, 2, 3, 0)), _MM_SHUFFLE(3, 2, 3, 0));
        const __m512i r = _mm512_srai_epi32(_mm512_add_epi32(_mm512_madd_epi16(yv, coefR), addR), 8);
        const __m512i g = _mm512_srai_epi32(
            _mm512_add_epi32(_mm512_add_epi32(_mm512_madd_epi16(yu, coefGu), _mm512_madd_epi16(yv, coefGv)), addG), 8);
        const __m512i bl = _mm512_srai_epi32(_mm512_add_epi32(_mm512_madd_epi16(yu, coefB), addB), 8);
        const __m512i bytes = _mm512_packus_epi16(_mm512_packs_epi32(r, g), _mm512_packs_epi32(bl, zero));
        const __m512i rgb = _mm512_permutexvar_epi32(together, _mm512_shuffle_epi8(bytes, order));
        uchar* dst = row + 24 * i;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm512_castsi512_si256(rgb));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32), _mm512_extracti32x4_epi32(rgb, 2));
    }
    if (i < blocks)
        convertColourRowAvx2(offsets + i, blocks - i, line, sideOffset, row + 24 * i, 0);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The widest conversion allowed (ColourConversionLevel).
std::atomic<int> g_colourLevel{2};

int colourLevel()
{
    static const int have = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
                                ? 2
                                : (__builtin_cpu_supports("avx2") ? 1 : 0);
    return std::min(have, g_colourLevel.load(std::memory_order_relaxed));
}

} // namespace
#endif

ColourConversionLevel::ColourConversionLevel(Level widest)
{
#ifdef SAVRIN_AVX2_COLOUR
    _before = g_colourLevel.exchange(int(widest));
#else
    (void)widest;
    _before = 0;
#endif
}

ColourConversionLevel::~ColourConversionLevel()
{
#ifdef SAVRIN_AVX2_COLOUR
    g_colourLevel.store(_before);
#endif
}

WideColourConversion::WideColourConversion(bool use)
    : _level(use ? ColourConversionLevel::Widest : ColourConversionLevel::Baseline)
{
}

WideColourConversion::~WideColourConversion() = default;

void convertRawRow(const SheetLayout& layout, const uchar* line, int side, uchar* row, const uchar* ahead)
{
    const uintptr_t aheadAt = reinterpret_cast<uintptr_t>(ahead);
    const int sideOffset = side == 0 ? kHalfLen : 0;
    const int blocks = int(layout.offsets.size());
    const int* offsets = layout.offsets.data();
    if (layout.channels == 1) {
        for (int i = 0; i < blocks; ++i) {
            prefetchBurst(aheadAt, i);
            swapPairs(line + offsets[i] + sideOffset, row + i * kHalfLen);
        }
    } else {
#ifdef SAVRIN_AVX2_COLOUR
        const int level = colourLevel();
        if (level == 2) {
            convertColourRowAvx512(offsets, blocks, line, sideOffset, row, aheadAt);
            return;
        }
        if (level == 1) {
            convertColourRowAvx2(offsets, blocks, line, sideOffset, row, aheadAt);
            return;
        }
#endif
        constexpr int kRgbPerHalf = kHalfLen / 2 * 3;
        for (int i = 0; i < blocks; ++i) {
            prefetchBurst(aheadAt, i);
            convertHalf(line + offsets[i] + sideOffset, row + i * kRgbPerHalf);
        }
    }
}

// ------------------------------------------------------------ packed page

PackedPageRows::PackedPageRows(const uchar* data, int w, int h, int channels)
    : PageRows(w, h, channels)
    , _data(data)
    , _tail(size_t(w + 1) * channels * 2, 0)
{
    if (h > 0)
        std::memcpy(_tail.data(), data + (int64_t(h) - 1) * w * channels, size_t(w) * channels);
}

// ------------------------------------------------------------ raw side

RawSideRows::RawSideRows(const uchar* raw, const SheetLayout& layout, int side, ReusableBuffer& ring)
    : PageRows(layout.pageW, layout.height, layout.channels)
    , _raw(raw)
    , _layout(layout)
    , _sideOffset(side == 0 ? kHalfLen : 0)
    , _ringBuffer(ring)
    , _rowBytes(size_t(layout.pageW + 1) * layout.channels)
    , _zeroRow(_rowBytes, 0)
    , _colBytes(size_t(layout.pageW) * 3)
{
    for (int col = 0; col < _w; ++col) {
        const PixelBytes at = pixelBytesOf(_layout, _sideOffset, col);
        _colBytes[size_t(3 * col)] = at.y;
        _colBytes[size_t(3 * col + 1)] = at.u;
        _colBytes[size_t(3 * col + 2)] = at.v;
    }
}

void RawSideRows::pixelBytes(int row, int col, uchar* out) const
{
    const uchar* line = _raw + int64_t(row) * _layout.lineLen;
    const PixelBytes at = pixelBytesOf(_layout, _sideOffset, col);
    if (_channels == 1)
        out[0] = line[at.y];
    else
        yuvToRgb(line[at.y], line[at.u], line[at.v], out);
}

void RawSideRows::reserveRows(int rows)
{
    rows = std::max(1, std::min(rows, _h));
    if (rows <= _capacity)
        return;
    _capacity = rows;
    _ring = _ringBuffer.get(_rowBytes * size_t(_capacity));
    _slotRow.assign(size_t(_capacity), -1);
}

void RawSideRows::prepare(int lo, int hi)
{
    lo = std::max(lo, 0);
    hi = std::min(hi, _h - 1);
    if (hi < lo)
        return;
    if (hi - lo + 1 > _capacity)
        reserveRows(hi - lo + 1);
    for (int r = lo; r <= hi; ++r) {
        const int slot = r % _capacity;
        if (_slotRow[size_t(slot)] == r)
            continue;
        uchar* dst = _ring + _rowBytes * size_t(slot);
        // The lines are converted in order: the one two further on is
        // fetched meanwhile.
        const uchar* line = _raw + int64_t(r) * _layout.lineLen;
        convertRawRow(_layout, line, _sideOffset == kHalfLen ? 0 : 1, dst,
                      r + 2 < _h ? line + 2 * int64_t(_layout.lineLen) : nullptr);
        // The pixel after the row's end is the next row's first.
        uchar* after = dst + size_t(_w) * _channels;
        if (r + 1 < _h)
            pixelBytes(r + 1, 0, after);
        else
            std::memset(after, 0, size_t(_channels));
        _slotRow[size_t(slot)] = r;
    }
}

} // namespace detail
} // namespace savrin
