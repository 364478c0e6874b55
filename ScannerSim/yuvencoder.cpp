#include "yuvencoder.h"

#include <cmath>

namespace scansim {

namespace {

int clampByte(int v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

int clampRound(double v)
{
    return clampByte(static_cast<int>(std::lround(v)));
}

// Channels in the host's computing order: c0 = 298Y + 411V - 57344,
// c1 = 298Y - 101U - 211V + 34739, c2 = 298Y + 519U - 71117, each >> 8.
// Wanted host bytes: c0 = viewer blue, c1 = green, c2 = viewer red.
struct Wanted {
    double c0, c1, c2; // 256 * (byte + 0.5): the middle of the interval that floors to the byte
};

Wanted wanted(const uint8_t* rgb)
{
    return {256.0 * (rgb[2] + 0.5), 256.0 * (rgb[1] + 0.5), 256.0 * (rgb[0] + 0.5)};
}

// Exact solution of the three linear equations for one pixel.
void solve(const Wanted& w, double& y, double& u, double& v)
{
    const double a = 101.0 / 519.0;
    const double c = 211.0 / 411.0;
    const double t0 = w.c0 + 57344.0; // 298Y + 411V
    const double t2 = w.c2 + 71117.0; // 298Y + 519U
    const double t1 = w.c1 - 34739.0; // 298Y - 101U - 211V
    const double y298 = (t1 + a * t2 + c * t0) / (1.0 + a + c);
    y = y298 / 298.0;
    v = (t0 - y298) / 411.0;
    u = (t2 - y298) / 519.0;
}

int error(const uint8_t* rgb, int y, int u, int v)
{
    uint8_t got[3];
    hostYuvToBytes(y, u, v, got);
    const int e0 = got[0] - rgb[2];
    const int e1 = got[1] - rgb[1];
    const int e2 = got[2] - rgb[0];
    return e0 * e0 + e1 * e1 + e2 * e2;
}

// Best luma for fixed chroma: least squares over the three channels, then the
// neighbouring integers checked with the exact host formulas (clamping included).
uint8_t bestLuma(const uint8_t* rgb, int u, int v)
{
    const Wanted w = wanted(rgb);
    const double y298 =
        ((w.c0 + 57344.0 - 411.0 * v) + (w.c1 - 34739.0 + 101.0 * u + 211.0 * v) + (w.c2 + 71117.0 - 519.0 * u)) / 3.0;
    const int centre = static_cast<int>(std::floor(y298 / 298.0));
    int best = clampByte(centre);
    int bestError = error(rgb, best, u, v);
    for (int candidate = centre - 1; candidate <= centre + 2; ++candidate) {
        const int y = clampByte(candidate);
        const int e = error(rgb, y, u, v);
        if (e < bestError) {
            bestError = e;
            best = y;
        }
    }
    return static_cast<uint8_t>(best);
}

} // namespace

void hostYuvToBytes(int y, int u, int v, uint8_t out[3])
{
    out[0] = static_cast<uint8_t>(clampByte((298 * y + 411 * v - 57344) >> 8));
    out[1] = static_cast<uint8_t>(clampByte((298 * y - 101 * u - 211 * v + 34739) >> 8));
    out[2] = static_cast<uint8_t>(clampByte((298 * y + 519 * u - 71117) >> 8));
}

YuvPair encodeYuvPair(const uint8_t* rgb0, const uint8_t* rgb1)
{
    double y0, u0, v0, y1, u1, v1;
    solve(wanted(rgb0), y0, u0, v0);
    solve(wanted(rgb1), y1, u1, v1);
    const int u = clampRound((u0 + u1) / 2.0);
    const int v = clampRound((v0 + v1) / 2.0);
    return {bestLuma(rgb0, u, v), bestLuma(rgb1, u, v), static_cast<uint8_t>(u), static_cast<uint8_t>(v)};
}

} // namespace scansim
