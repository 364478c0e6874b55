#pragma once

// The integer YUV to R, G, B formulas of the raw colour rows (yuvToRgb in
// imgsource.h), eight pixels of a half-burst at a time with SSE2: madd forms
// 298 Y + 411 V and the like from (Y, chroma) pairs exactly in 32 bits, and
// the arithmetic shift is the same shift. The results are not clamped yet.
#ifdef __SSE2__
#include <emmintrin.h>

#include <QtGlobal>

namespace savrin {
namespace detail {

// units: the 16 bytes Y0 V Y1 U Y2 V' Y3 U' ... of eight pixels; part k of
// each result holds pixels 4k..4k+3 as 32-bit lanes.
inline void yuvHalfToRgb32(const uchar* units, __m128i (&r32)[2], __m128i (&g32)[2], __m128i (&b32)[2])
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units));
    for (int part = 0; part < 2; ++part) {
        // Y0 V Y1 U Y2 V' Y3 U' as 16-bit lanes.
        const __m128i u16 = part == 0 ? _mm_unpacklo_epi8(raw, zero) : _mm_unpackhi_epi8(raw, zero);
        const __m128i yv =
            _mm_shufflehi_epi16(_mm_shufflelo_epi16(u16, _MM_SHUFFLE(1, 2, 1, 0)), _MM_SHUFFLE(1, 2, 1, 0));
        const __m128i yu =
            _mm_shufflehi_epi16(_mm_shufflelo_epi16(u16, _MM_SHUFFLE(3, 2, 3, 0)), _MM_SHUFFLE(3, 2, 3, 0));
        r32[part] = _mm_srai_epi32(
            _mm_add_epi32(_mm_madd_epi16(yv, _mm_set1_epi32(411 << 16 | 298)), _mm_set1_epi32(-57344)), 8);
        const __m128i gYU = _mm_madd_epi16(yu, _mm_set_epi16(-101, 298, -101, 298, -101, 298, -101, 298));
        const __m128i gV = _mm_madd_epi16(yv, _mm_set_epi16(-211, 0, -211, 0, -211, 0, -211, 0));
        g32[part] = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(gYU, gV), _mm_set1_epi32(34739)), 8);
        b32[part] = _mm_srai_epi32(
            _mm_add_epi32(_mm_madd_epi16(yu, _mm_set1_epi32(519 << 16 | 298)), _mm_set1_epi32(-71117)), 8);
    }
}

} // namespace detail
} // namespace savrin
#endif
