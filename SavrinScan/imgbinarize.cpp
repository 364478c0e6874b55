// Reduces a grey page to black and white, with a fixed threshold or one
// computed from the page's own histogram (maximal between-class variance).
#include <cstdint>

#include "imgprocess.h"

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

void ImgProcess::imageBinarization(unsigned char* grayPixel, int w, int h, int threshold)
{
    if (!grayPixel || w <= 0 || h <= 0)
        return;
    const size_t count = size_t(w) * size_t(h);
    // The settings keep -1 for "automatic"; every value outside 1..254 means it.
    if (threshold <= 0 || threshold > 254) {
        int64_t histogram[256] = {};
        for (size_t i = 0; i < count; ++i)
            ++histogram[grayPixel[i]];
        threshold = automaticThreshold(histogram);
    }
    const unsigned t = unsigned(threshold);
    for (size_t i = 0; i < count; ++i)
        grayPixel[i] = grayPixel[i] < t ? 0 : 255;
}

} // namespace savrin
