#pragma once

// An independent reading of raw sheet data, done step by step the way the
// host library takes it apart: gather the three segments, reverse the unit
// order inside each 16-byte block, split the blocks between back and front,
// convert colour from YUV 4:2:2, mirror every row. Colour results are given
// as a viewer shows the host's BMP files, whose blue slot holds the first
// computed byte.

#include "scannersim.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace simtest {

inline int pageWidthFor(int dpi)
{
    return dpi == 200 ? 1728 : dpi == 300 ? 2592 : dpi == 600 ? 5184 : 0;
}

inline void hostConvert(int y, int u, int v, uint8_t out[3])
{
    auto clamp = [](int x) { return static_cast<uint8_t>(x < 0 ? 0 : x > 255 ? 255 : x); };
    out[0] = clamp((298 * y + 411 * v - 57344) >> 8);
    out[1] = clamp((298 * y - 101 * u - 211 * v + 34739) >> 8);
    out[2] = clamp((298 * y + 519 * u - 71117) >> 8);
}

inline void decodeRaw(const std::vector<uint8_t>& raw, int dpi, bool colour, scansim::Image& front,
                      scansim::Image& back)
{
    const int w = pageWidthFor(dpi);
    const int imgDataW = 2 * w;
    const int n = colour ? 2 * imgDataW : imgDataW;
    const int h = static_cast<int>(raw.size() / n);
    const int bpp = colour ? 2 : 1;
    std::vector<uint8_t> sideF(static_cast<size_t>(w) * h * bpp), sideB(sideF.size());
    std::vector<uint8_t> tmp(n);
    size_t posF = 0, posB = 0;
    for (int y = 0; y < h; ++y) {
        const uint8_t* line = raw.data() + static_cast<size_t>(y) * n;
        int seg[3] = {0, n / 3, 2 * n / 3};
        for (int x = 0; x < n; x += 32) {
            const int s = (x / 32) % 3;
            std::memcpy(&tmp[seg[s]], line + x, 32);
            seg[s] += 32;
        }
        for (int b = 0; b < n; b += 16) {
            uint8_t block[16];
            for (int j = 0; j < 8; ++j) {
                block[2 * j] = tmp[b + 2 * (7 - j)];
                block[2 * j + 1] = tmp[b + 2 * (7 - j) + 1];
            }
            std::memcpy(&tmp[b], block, 16);
        }
        for (int b = 0; b < n; b += 16) {
            if ((b / 16) % 2 == 0) {
                std::memcpy(&sideB[posB], &tmp[b], 16);
                posB += 16;
            } else {
                std::memcpy(&sideF[posF], &tmp[b], 16);
                posF += 16;
            }
        }
    }
    auto finish = [&](const std::vector<uint8_t>& side, scansim::Image& page) {
        page.width = w;
        page.height = h;
        page.channels = colour ? 3 : 1;
        page.pixels.assign(static_cast<size_t>(w) * h * page.channels, 0);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const int mx = w - 1 - x; // mirror
                uint8_t* dst = &page.pixels[(static_cast<size_t>(y) * w + mx) * page.channels];
                if (!colour) {
                    dst[0] = side[static_cast<size_t>(y) * w + x];
                    continue;
                }
                const uint8_t* unit = &side[(static_cast<size_t>(y) * w + x) * 2];
                const int yy = unit[0];
                const int u = x % 2 == 0 ? unit[1] : unit[-1];
                const int v = x % 2 == 0 ? unit[3] : unit[1];
                uint8_t c[3];
                hostConvert(yy, u, v, c);
                dst[0] = c[2]; // the viewer's red is the host's third byte
                dst[1] = c[1];
                dst[2] = c[0];
            }
        }
    };
    finish(sideF, front);
    finish(sideB, back);
}

} // namespace simtest
