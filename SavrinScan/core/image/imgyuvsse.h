#pragma once

// The integer YUV to R, G, B formulas of the raw colour rows (yuvToRgb in
// imgsource.h), the eight pixels of a half-burst at a time with SSE2, one
// pixel per 16-bit lane. With 298 = 256 + 42 (and 411, 211 and 519 split the
// same way) each channel is Y plus whole multiples of U and V plus a
// remainder sum shifted by 8; moved by a multiple of 256, every remainder
// sum lies within 16 bits (its wrapped partial sums end there), so the
// arithmetic shift gives the 32-bit formula's value exactly:
//   R = Y + V - 128 + ((42Y + 155V - 24576) >> 8)
//   G = Y - V + 128 + ((42Y - 101U + 45V + 1971) >> 8)
//   B = Y + 2U - 256 + ((42Y + 7U - 5581) >> 8)
// The results are not clamped yet (they lie within -300..600).
#ifdef __SSE2__
#include <emmintrin.h>

#include "coretypes.h"

namespace savrin {
namespace detail {

// units: the 16 bytes Y0 V Y1 U Y2 V' Y3 U' ... of eight pixels; lane j of
// each result holds pixel j.
inline void yuvHalfToRgb16(const uchar* units, __m128i& r, __m128i& g, __m128i& b)
{
    // Each 16-bit lane is a pixel's Y beside the chroma byte of its unit; a
    // pair takes V from its first unit and U from its second.
    const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units));
    const __m128i y = _mm_and_si128(raw, _mm_set1_epi16(0xFF));
    const __m128i chroma = _mm_srli_epi16(raw, 8);
    const __m128i v =
        _mm_shufflehi_epi16(_mm_shufflelo_epi16(chroma, _MM_SHUFFLE(2, 2, 0, 0)), _MM_SHUFFLE(2, 2, 0, 0));
    const __m128i u =
        _mm_shufflehi_epi16(_mm_shufflelo_epi16(chroma, _MM_SHUFFLE(3, 3, 1, 1)), _MM_SHUFFLE(3, 3, 1, 1));
    auto times = [](__m128i a, short k) { return _mm_mullo_epi16(a, _mm_set1_epi16(k)); };
    auto plus = [](__m128i a, short k) { return _mm_add_epi16(a, _mm_set1_epi16(k)); };
    const __m128i y42 = times(y, 42);
    const __m128i restR = _mm_srai_epi16(plus(_mm_add_epi16(y42, times(v, 155)), -24576), 8);
    const __m128i restG = _mm_srai_epi16(plus(_mm_add_epi16(_mm_sub_epi16(y42, times(u, 101)), times(v, 45)), 1971), 8);
    const __m128i restB = _mm_srai_epi16(plus(_mm_add_epi16(y42, times(u, 7)), -5581), 8);
    r = _mm_add_epi16(_mm_add_epi16(y, v), plus(restR, -128));
    g = _mm_add_epi16(_mm_sub_epi16(y, v), plus(restG, 128));
    b = _mm_add_epi16(_mm_add_epi16(y, _mm_add_epi16(u, u)), plus(restB, -256));
}

} // namespace detail
} // namespace savrin
#endif
