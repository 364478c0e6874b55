#pragma once

// Synthetic pages and raw sheets: a bright sheet with some print on it, laid
// at a tilt on the scanner's dark backing, and the raw line layout that
// carries two such pages.
#include <cmath>
#include <cstdint>
#include <vector>

namespace synthetic {

using Bytes = std::vector<unsigned char>;

struct Page {
    int w = 0, h = 0, channels = 1;
    Bytes pixels;
};

struct SheetPlacement {
    double width, height;    // sheet size in pixels
    double centreX, centreY; // sheet centre on the page
    double tiltDeg;          // positive turns it clockwise as the page is seen
};

inline uint32_t mix(uint32_t v)
{
    v ^= v >> 16;
    v *= 0x7feb352dU;
    v ^= v >> 15;
    v *= 0x846ca68bU;
    v ^= v >> 16;
    return v;
}

// Backing of grey 8..39; sheet of grey 190..254 with dark bars of "print"
// kept a tenth of the sheet away from its edges.
inline Page tiltedSheet(int w, int h, int channels, const SheetPlacement& s, uint32_t seed = 1)
{
    Page p;
    p.w = w;
    p.h = h;
    p.channels = channels;
    p.pixels.resize(size_t(w) * h * channels);
    const double t = s.tiltDeg * 3.14159265358979323846 / 180.0;
    const double ct = std::cos(t), st = std::sin(t);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double dx = x + 0.5 - s.centreX, dy = y + 0.5 - s.centreY;
            // Sheet coordinates: the page point turned back by the tilt.
            const double u = dx * ct + dy * st;
            const double v = -dx * st + dy * ct;
            const uint32_t r = mix(uint32_t(y) * 73856093U ^ uint32_t(x) * 19349663U ^ seed);
            unsigned char px[3];
            if (std::fabs(u) <= s.width / 2 && std::fabs(v) <= s.height / 2) {
                const bool margin = std::fabs(u) > s.width * 0.4 || std::fabs(v) > s.height * 0.4;
                const bool print = !margin && (int(v + s.height) / 7) % 5 == 0 && (int(u + s.width) / 23) % 3 != 0;
                const int base = print ? 10 + int(r % 35) : 190 + int(r % 65);
                px[0] = base;
                px[1] = channels == 3 ? (base + int(u) % 40 + 40) % 256 : base;
                px[2] = channels == 3 ? (base + int(v) % 30 + 60) % 256 : base;
                if (channels == 3 && !print) {
                    px[1] = 190 + (r >> 8) % 60;
                    px[2] = 180 + (r >> 16) % 70;
                }
            } else {
                px[0] = px[1] = px[2] = 8 + r % 32;
            }
            std::copy(px, px + channels, p.pixels.begin() + (size_t(y) * w + x) * channels);
        }
    }
    return p;
}

// Raw sheet for two grey pages or two colour pages as the device sends them.
// A page row is made of the 16-byte halves of the line's 32-byte bursts
// (front: bytes 16-31, back: 0-15), segment 2, 1, 0 in turn, each segment
// from its last burst to its first. Grey halves carry their pixels pairwise
// swapped; colour halves carry eight Y/chroma units in pixel order, V in the
// first unit of a pair and U in the second. Colour pages are encoded from
// their luma only (U = V = 128).
inline Bytes encode(const Page& front, const Page& back, int dpi)
{
    const bool colour = front.channels == 3;
    const int imgDataW = int(dpi * 8.64f * 2);
    const int lineLen = colour ? 2 * imgDataW : imgDataW;
    const int bursts = lineLen / 32, perSegment = bursts / 3;
    Bytes raw(size_t(lineLen) * front.h);
    for (int y = 0; y < front.h; ++y) {
        unsigned char* line = raw.data() + size_t(y) * lineLen;
        for (int i = 0; i < bursts; ++i) {
            const int segment = 2 - i / perSegment, inSegment = perSegment - 1 - i % perSegment;
            unsigned char* burst = line + 32 * (3 * inSegment + segment);
            for (int side = 0; side < 2; ++side) {
                const Page& page = side == 0 ? back : front;
                unsigned char* half = burst + 16 * side;
                if (!colour) {
                    const unsigned char* src = page.pixels.data() + size_t(y) * page.w + 16 * i;
                    for (int j = 0; j < 16; ++j)
                        half[j ^ 1] = src[j];
                } else {
                    const unsigned char* src = page.pixels.data() + (size_t(y) * page.w + 8 * i) * 3;
                    for (int j = 0; j < 8; ++j) {
                        const unsigned char* rgb = src + 3 * j;
                        const int luma = (30 * rgb[0] + 59 * rgb[1] + 11 * rgb[2]) / 100;
                        half[2 * j] = (unsigned char)(16 + luma * 219 / 255);
                        half[2 * j + 1] = 128;
                    }
                }
            }
        }
    }
    return raw;
}

} // namespace synthetic
