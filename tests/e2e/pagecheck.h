#pragma once

// Checks a delivered BMP page against the sheet the simulator printed.

#include <QImage>

#include <cmath>
#include <cstring>
#include <vector>

#include "scannersim.h"

namespace e2e {

struct BmpInfo {
    int width = 0, height = 0, bitCount = 0, offBits = 0, fileSize = 0;
};

inline BmpInfo bmpInfo(const std::vector<uchar>& bmp)
{
    BmpInfo i;
    if (bmp.size() < 54)
        return i;
    std::memcpy(&i.fileSize, bmp.data() + 2, 4);
    std::memcpy(&i.offBits, bmp.data() + 10, 4);
    std::memcpy(&i.width, bmp.data() + 18, 4);
    std::memcpy(&i.height, bmp.data() + 22, 4);
    int16_t bits;
    std::memcpy(&bits, bmp.data() + 28, 2);
    i.bitCount = bits;
    return i;
}

// The page as a viewer shows it, in the simulator's image form.
inline scansim::Image toImage(const QImage& img, bool colour)
{
    scansim::Image out;
    out.width = img.width();
    out.height = img.height();
    out.channels = colour ? 3 : 1;
    out.pixels.resize(size_t(out.width) * out.height * out.channels);
    QImage conv = img.convertToFormat(colour ? QImage::Format_RGB888 : QImage::Format_Grayscale8);
    for (int y = 0; y < out.height; ++y)
        std::memcpy(out.pixels.data() + size_t(y) * out.width * out.channels, conv.constScanLine(y),
                    size_t(out.width) * out.channels);
    return out;
}

// Mean absolute difference of block means (blocks of `block` pixels square,
// every channel), over the area both images cover, aligned at the top left.
inline double blockDifference(const scansim::Image& a, const scansim::Image& b, int block)
{
    const int w = std::min(a.width, b.width), h = std::min(a.height, b.height), c = a.channels;
    double total = 0;
    long count = 0;
    for (int by = 0; by + block <= h; by += block) {
        for (int bx = 0; bx + block <= w; bx += block) {
            for (int ch = 0; ch < c; ++ch) {
                double sa = 0, sb = 0;
                for (int y = by; y < by + block; ++y) {
                    for (int x = bx; x < bx + block; ++x) {
                        sa += a.pixels[(size_t(y) * a.width + x) * c + ch];
                        sb += b.pixels[(size_t(y) * b.width + x) * c + ch];
                    }
                }
                total += std::fabs(sa - sb) / (block * block);
                ++count;
            }
        }
    }
    return count ? total / count : 1e9;
}

} // namespace e2e
