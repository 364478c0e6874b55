// Reduces a grey page to black and white, with a fixed threshold or one
// computed from the page's own histogram (maximal between-class variance).
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <climits>
#include <cstdint>
#include <cstring>

#include "imgprocess.h"
#include "imgsource.h"

namespace savrin {

namespace {

// The highest grey value of the darker class; 1 when no candidate could be
// scored (an empty page, or one of a single grey value).
int automaticThreshold(const int64_t (&histogram)[256])
{
    double sum = 0;
    int64_t n = 0;
    for (int i = 0; i < 256; ++i) {
        sum += double(i) * double(histogram[i]);
        n += histogram[i];
    }
    int64_t n1 = 0;
    double csum = 0;
    double fmax = -1.0;
    int threshold = 1;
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
        if (sb > fmax) {
            fmax = sb;
            threshold = i;
        }
    }
    return threshold;
}

} // namespace

namespace detail {

// Four tables in turn, so that runs of equal bytes do not wait on one
// counter.
void countGrey(const uchar* topRow, ptrdiff_t rowStep, int w, int h, int64_t (&histogram)[256])
{
    uint32_t tables[4][256] = {};
    uint32_t* t0 = tables[0];
    uint32_t* t1 = tables[1];
    uint32_t* t2 = tables[2];
    uint32_t* t3 = tables[3];
    for (int y = 0; y < h; ++y) {
        const uchar* p = topRow + rowStep * y;
        int x = 0;
        for (; x + 8 <= w; x += 8) {
            uint64_t v;
            std::memcpy(&v, p + x, 8);
            ++t0[v & 0xFF];
            ++t1[(v >> 8) & 0xFF];
            ++t2[(v >> 16) & 0xFF];
            ++t3[(v >> 24) & 0xFF];
            ++t0[(v >> 32) & 0xFF];
            ++t1[(v >> 40) & 0xFF];
            ++t2[(v >> 48) & 0xFF];
            ++t3[v >> 56];
        }
        for (; x < w; ++x)
            ++t0[p[x]];
    }
    for (int i = 0; i < 256; ++i)
        histogram[i] += int64_t(t0[i]) + t1[i] + t2[i] + t3[i];
}

int otsuThreshold(const int64_t (&histogram)[256])
{
    return automaticThreshold(histogram);
}

} // namespace detail

namespace {

// Below the threshold black, else white.
void thresholdRow(uchar* p, int w, unsigned t)
{
    int x = 0;
#ifdef __SSE2__
    const __m128i limit = _mm_set1_epi8(char(t));
    for (; x + 16 <= w; x += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x));
        // max(v, t) == v exactly when v >= t.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + x), _mm_cmpeq_epi8(_mm_max_epu8(v, limit), v));
    }
#endif
    for (; x < w; ++x)
        p[x] = p[x] < t ? 0 : 255;
}

} // namespace

namespace detail {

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

void applyThreshold(uchar* topRow, ptrdiff_t rowStep, int w, int h, int threshold)
{
    for (int y = 0; y < h; ++y)
        thresholdRow(topRow + rowStep * y, w, unsigned(threshold));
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
