/*
 * Takes a raw two-sided scan apart and turns it into straightened pages and BMP files. split
 * untangles each line into a front and a back page, and tilt finds the sheet edges on a reduced
 * image, then cuts or rotates the full-size page. straighten runs both for each side, and files
 * applies binarize and bmp to the result. Pages travel between the steps as packed top-down rows;
 * padding and bottom-up order appear only in bmp. The results are meant for byte-for-byte
 * comparison, so truncations, constants and the order of floating-point operations are part of
 * what is defined here.
 */
#pragma once

// Plain, step-by-step versions of the split and of tilt correction, written
// for clarity rather than speed. The library's own code must give exactly
// the same bytes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace reference {

using Bytes = std::vector<unsigned char>;

inline int clamp255(int v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// YUV 4:2:2 rows of w two-byte units into R, G, B.
inline Bytes yuvToRgb(const Bytes& yuv, int w, int h)
{
    // w must be even: two neighbouring units share one U and one V, and an even unit reads its V
    // from the unit after it.
    Bytes rgb(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Units are stored as Y U, Y V. Pixels 0 and 1 take Y from bytes 0 and 2, and both
            // take U from byte 1 and V from byte 3.
            const size_t unit = (size_t(y) * w + x) * 2;
            const int Y = yuv[unit];
            int U, V;
            if (x % 2 == 0) {
                U = yuv[unit + 1];
                V = yuv[unit + 3];
            } else {
                U = yuv[unit - 1];
                V = yuv[unit + 1];
            }
            // Fixed-point arithmetic with 8 fraction bits. Y = 126 with U = V = 128 gives 32812 >>
            // 8 = 128 for R, 126 for G and 128 for B. Sums outside the byte range are left to
            // clamp255.
            const int R = (298 * Y + 411 * V - 57344) >> 8;
            const int G = (298 * Y - 101 * U - 211 * V + 34739) >> 8;
            const int B = (298 * Y + 519 * U - 71117) >> 8;
            const size_t o = (size_t(y) * w + x) * 3;
            rgb[o] = clamp255(R);
            rgb[o + 1] = clamp255(G);
            rgb[o + 2] = clamp255(B);
        }
    }
    return rgb;
}

// Both sides share w and h. Rows are packed, with one byte a pixel for grey and three for colour.
struct SplitPages {
    Bytes front, back;
    int w = 0, h = 0;
};

// Segments, unit order, sides, conversion and mirror, one after the other.
inline SplitPages split(const unsigned char* data, int len, int dpi, int channels, float ppi = 8.64f)
{
    SplitPages out;
    // Units in one raw line, both sides together: 200 dpi gives 200 * 8.64 * 2 = 3456, so each
    // page is 1728 pixels wide.
    const int imgDataW = int(dpi * ppi * 2);
    const int N = channels == 1 ? imgDataW : 2 * imgDataW;
    // Whole lines only; the bytes of an incomplete last line are ignored, and less than one line
    // gives a height of 0.
    const int H = len / N;
    const int segmentLen = imgDataW / 3;
    out.w = imgDataW / 2;
    out.h = H;
    const size_t sideBytes = size_t(N / 2) * H;
    Bytes back(sideBytes), front(sideBytes), tmp(N);
    size_t backPos = 0, frontPos = 0;
    for (int y = 0; y < H; ++y) {
        const unsigned char* line = data + size_t(y) * N;
        if (channels == 1) {
            // Next write position in each of the three segments. Chunks of 32 bytes go to them in
            // turn: at 200 dpi bytes 0, 32 and 64 land at 0, 1152 and 2304, and byte 96 at 32. The
            // line must be a multiple of 96 units for the segments to fill exactly.
            int seg[3] = {0, segmentLen, 2 * segmentLen};
            for (int x = 0; x < N; ++x)
                tmp[seg[(x / 32) % 3]++] = line[x];
        } else {
            // The same pattern with two-byte units: 16 units make a 32-byte chunk, and the
            // positions count bytes, hence the doubled segment lengths.
            int seg[3] = {0, 2 * segmentLen, 4 * segmentLen};
            for (int x = 0; x < N / 2; ++x) {
                int& pos = seg[(x / 16) % 3];
                tmp[pos++] = line[2 * x];
                tmp[pos++] = line[2 * x + 1];
            }
        }
        // Both branches reorder a 16-byte block alike: the pairs are reversed but each keeps its
        // inner order, so bytes 0..15 become 14, 15, 12, 13, ... 0, 1. For colour this keeps Y
        // ahead of its U or V.
        for (int b = 0; b < N / 16; ++b) {
            unsigned char* p = tmp.data() + 16 * b;
            if (channels == 1) {
                std::reverse(p, p + 16);
                for (int j = 0; j < 16; j += 2)
                    std::swap(p[j], p[j + 1]);
            } else {
                for (int j = 0; j < 4; ++j) {
                    std::swap(p[2 * j], p[2 * (7 - j)]);
                    std::swap(p[2 * j + 1], p[2 * (7 - j) + 1]);
                }
            }
        }
        // Blocks of 16 bytes now alternate between the sides, the back first. The two positions
        // run on from line to line, so each side fills up as consecutive rows of N / 2 bytes.
        for (int i = 0; i < N; ++i) {
            if ((i / 16) % 2 == 0)
                back[backPos++] = tmp[i];
            else
                front[frontPos++] = tmp[i];
        }
    }
    // Conversion has to come before the mirror: reversing the raw units would put V where U is
    // expected.
    if (channels != 1) {
        front = yuvToRgb(front, out.w, H);
        back = yuvToRgb(back, out.w, H);
    }
    const int c = channels == 1 ? 1 : 3;
    for (Bytes* page : {&front, &back}) {
        for (int y = 0; y < H; ++y) {
            unsigned char* row = page->data() + size_t(y) * out.w * c;
            // Stops at the middle, since going on would swap the pixels back. Channels trade
            // places with their own kind, so the byte order inside a pixel stays.
            for (int x = 0; x < out.w / 2; ++x)
                for (int k = 0; k < c; ++k)
                    std::swap(row[x * c + k], row[(out.w - 1 - x) * c + k]);
        }
    }
    out.front = std::move(front);
    out.back = std::move(back);
    return out;
}

// With unchanged set, tilt leaves the size and pixels empty and the caller must use its own page.
// Otherwise pixels holds a cut page, turned by theta radians if rotated is set.
struct TiltResult {
    bool unchanged = false; // the page itself would come back
    bool rotated = false;
    double theta = 0;
    int w = 0, h = 0;
    Bytes pixels;
};

struct Pt {
    double X, Y;
};

// Looks for a steady stretch of ten points from each end of the list and takes the slope between
// the outermost points of the two. Points must be ordered by row. Returns false, with k untouched,
// when a stretch is missing or the edge is exactly vertical.
inline bool edgeSlope(const std::vector<Pt>& pts, double& k)
{
    const int size = int(pts.size());
    if (size < 2)
        return false;
    int top = -1, bottom = -1, topCount = 0, bottomCount = 0;
    const Pt* topPrev = nullptr;
    const Pt* bottomPrev = nullptr;
    for (int i = 0; i < size; ++i) {
        if (top < 0) {
            if (i == 0) {
                topPrev = &pts[i];
            } else {
                if (std::fabs(pts[i].X - topPrev->X) < 5.0)
                    ++topCount;
                else
                    topCount = 0;
                topPrev = &pts[i];
                // Nine close steps in a row mean ten points, so the stretch began nine earlier.
                // With a jump at point 3, the count reaches 9 at point 12 and top becomes 3.
                if (topCount > 8)
                    top = i - 9;
            }
        }
        if (bottom < 0) {
            const int j = size - 1 - i;
            if (i == 0) {
                bottomPrev = &pts[j];
            } else {
                if (std::fabs(pts[j].X - bottomPrev->X) < 5.0)
                    ++bottomCount;
                else
                    bottomCount = 0;
                bottomPrev = &pts[j];
                if (bottomCount > 8)
                    bottom = j + 9;
            }
        }
        if (top >= 0 && bottom >= 0)
            break;
    }
    if (top < 0 || bottom < 0)
        return false;
    const double dY = pts[bottom].Y - pts[top].Y;
    const double dX = pts[bottom].X - pts[top].X;
    // Equal X would divide by zero. Reporting no slope makes tilt cut such an upright sheet
    // without turning it.
    if (!(std::fabs(dX) > 0))
        return false;
    k = dY / dX;
    return true;
}

// Page bytes at or past the end of the buffer read as 0; detection pixels
// whose nearest page pixel lies outside the page hold 0 and are not examined.
inline TiltResult tilt(const unsigned char* pixel, int w, int h, int ch, int threshold = 50, float ppi = 8.64f)
{
    TiltResult r;
    const int64_t total = int64_t(w) * h;
    Bytes sGray(size_t(w) * h);
    for (int64_t i = 0; i < total; ++i) {
        const unsigned char* p = pixel + i * ch;
        // Integer weights that sum to 100, truncated: bytes 10, 20, 30 give 1810 / 100 = 18.
        sGray[i] = ch == 1 ? p[0] : (30 * p[0] + 59 * p[1] + 11 * p[2]) / 100;
    }
    // The detection image is 864 pixels wide whatever the page size. A 1728-pixel page gets scale
    // 0.5, and 2200 rows become 1100.
    const int dw = int(100.0f * ppi);
    const double scale = double(dw) / w;
    const int dh = int(h * scale);
    Bytes dGray(size_t(dw) * dh, 0);
    int minX = dw, minY = dh, maxX = 0, maxY = 0;
    for (int y = 0; y < dh; ++y) {
        int count = 0;
        for (int x = 0; x < dw; ++x) {
            const int col = int(x / scale + 0.5);
            const int row = int(y / scale + 0.5);
            // Rounding can step past the page when it is narrower than the detection image: w =
            // 432 gives scale 2, and x = 863 maps to column 432.
            if (col >= w || row >= h)
                continue;
            const int v = sGray[size_t(row) * w + col];
            dGray[size_t(y) * dw + x] = v;
            if (v > threshold) {
                // Only from the ninth bright pixel in a row on does a run count, which keeps
                // specks out of the box. minX therefore lies 8 to the right of where the run
                // began.
                if (++count > 8) {
                    minX = std::min(minX, x);
                    minY = std::min(minY, y);
                    maxX = std::max(maxX, x);
                    maxY = std::max(maxY, y);
                }
            } else {
                count = 0;
            }
        }
    }
    // The limits start out crossed, so they are still crossed if no run was found.
    if (!(minX <= maxX && minY <= maxY)) {
        r.unchanged = true;
        return r;
    }
    // Takes back the 8 pixels on the left; the right limit needs no correction. A run from 100 to
    // 763 gives minX = 108, so cX = 100 and cW = 664.
    const int cX = minX - 8, cY = minY, cW = maxX - cX + 1, cH = maxY - cY + 1;

    // Each row adds at most one point per edge, from top to bottom, which is the order edgeSlope
    // needs. Coordinates are relative to the box.
    std::vector<Pt> leftStart, rightEnd;
    const int band = int(cW / 5.0);
    // Only the middle three fifths of the rows are measured, away from the corners: a box 1000
    // high uses rows 200 to 799.
    const int f = int(cH / 5.0);
    for (int y = f; y < 4 * f; ++y) {
        int lc = 0, rc = 0;
        bool ld = false, rd = false;
        for (int x = 0; x < band; ++x) {
            if (ld && rd)
                break;
            if (!ld) {
                if (dGray[size_t(cY + y) * dw + cX + x] > threshold) {
                    if (++lc > 8) {
                        leftStart.push_back({double(x - 8), double(y)});
                        ld = true;
                    }
                } else {
                    lc = 0;
                }
            }
            if (!rd) {
                if (dGray[size_t(cY + y) * dw + cX + cW - 1 - x] > threshold) {
                    if (++rc > 8) {
                        // x counts inward from the right border here, so the outer end of the run
                        // lies 8 columns to the right of the ninth pixel.
                        rightEnd.push_back({double(cW - 1 - x + 8), double(y)});
                        rd = true;
                    }
                } else {
                    rc = 0;
                }
            }
        }
    }
    double lk = 0, rk = 0;
    const bool lm = edgeSlope(leftStart, lk);
    const bool rm = edgeSlope(rightEnd, rk);
    // Back to full-size page pixels: at scale 0.5, box column 100 becomes page column 200.
    const int X = int(cX / scale), Y = int(cY / scale), W = int(cW / scale), Hh = int(cH / scale);
    auto pageByte = [&](int64_t pix, int k) -> unsigned char { return pix < total ? pixel[pix * ch + k] : 0; };
    // One edge alone is not enough to turn the page, so the box is cut out as it stands.
    if (!lm || !rm) {
        r.w = W;
        r.h = Hh;
        r.pixels.resize(size_t(W) * Hh * ch);
        for (int y = 0; y < Hh; ++y)
            for (int i = 0; i < W * ch; ++i) {
                const int64_t byte = (int64_t(Y + y) * w + X) * ch + i;
                r.pixels[(size_t(y) * W) * ch + i] = byte < total * ch ? pixel[byte] : 0;
            }
        return r;
    }
    const double PI = 3.1415926;
    // Moving negative angles up by PI puts edges leaning either way close to PI / 2, so that they
    // can be averaged. Slopes 20 and -20 give about 1.521 and 1.621, whose mean means no tilt.
    double a = std::atan(lk);
    if (a < 0)
        a += PI;
    double b = std::atan(rk);
    if (b < 0)
        b += PI;
    const double theta = PI / 2 - (a + b) / 2.0;
    r.rotated = true;
    r.theta = theta;
    const double s = std::sin(theta), co = std::cos(theta);
    // The square canvas has the box diagonal as its side, so the box fits at any angle: 3 x 4
    // needs 5. lx and ly are the margins that centre the box in it.
    const int R = int(std::sqrt(double(W * W + Hh * Hh)));
    const double c = R / 2.0;
    const int lx = int((R - W) / 2.0), ly = int((R - Hh) / 2.0);
    Bytes canvas(size_t(R) * R * ch, 0);
    int bx0 = R, by0 = R, bx1 = 0, by1 = 0;
    for (int y = 0; y < R; ++y) {
        int count = 0;
        for (int x = 0; x < R; ++x) {
            // Works backwards from each canvas pixel to its source, so the turned page has no
            // holes. The position is truncated to one pixel, without blending.
            const double rx = ((x - c) * co + c) + (y - c) * s;
            const double ry = ((y - c) * co + c) - (x - c) * s;
            const int tx = int(rx), ty = int(ry);
            if (!(lx <= tx && tx < R - lx && ly <= ty && ty < R - ly))
                continue;
            const int64_t src = int64_t(Y + ty - ly) * w + (X + tx - lx);
            unsigned char* dst = canvas.data() + (size_t(y) * R + x) * ch;
            for (int k = 0; k < ch; ++k)
                dst[k] = pageByte(src, k);
            const int g = ch == 1 ? dst[0] : (30 * dst[0] + 59 * dst[1] + 11 * dst[2]) / 100;
            if (g > threshold) {
                if (++count > 8) {
                    bx0 = std::min(bx0, x);
                    by0 = std::min(by0, y);
                    bx1 = std::max(bx1, x);
                    by1 = std::max(by1, y);
                }
            } else {
                count = 0;
            }
        }
    }
    // If nothing bright enough is left after turning, the whole canvas is the result.
    if (!(bx0 <= bx1 && by0 <= by1)) {
        r.w = r.h = R;
        r.pixels = std::move(canvas);
        return r;
    }
    const int left = bx0 - 8, top = by0, bw = bx1 - left + 1, bh = by1 - top + 1;
    r.w = bw;
    r.h = bh;
    r.pixels.resize(size_t(bw) * bh * ch);
    for (int y = 0; y < bh; ++y)
        std::copy_n(canvas.data() + (size_t(top + y) * R + left) * ch, size_t(bw) * ch,
                    r.pixels.data() + size_t(y) * bw * ch);
    return r;
}

} // namespace reference

namespace reference {

// Binarization of a grey page in place: fixed threshold 1..254, else the
// automatic one (maximal between-class variance, lowest value among equals).
inline void binarize(Bytes& grey, int threshold)
{
    // A threshold outside 1..254 asks for the automatic choice, which overwrites the parameter.
    if (threshold <= 0 || threshold > 254) {
        int hist[256] = {};
        for (unsigned char v : grey)
            ++hist[v];
        double sum = 0;
        int n = 0;
        for (int i = 0; i < 256; ++i) {
            sum += double(i) * hist[i];
            n += hist[i];
        }
        int n1 = 0;
        // Starting below zero lets the first candidate win even with a variance of 0; the strict
        // comparison further down then keeps the lowest of equal values.
        double csum = 0, fmax = -1.0;
        // Stays 1 when the page has a single grey value, since no split into two classes exists:
        // an all-zero page stays black, any other turns white.
        threshold = 1;
        for (int i = 0; i < 256; ++i) {
            n1 += hist[i];
            // Both classes need pixels, or the means below would divide by zero. Once the upper
            // class is empty it stays so, hence the break there.
            if (n1 == 0)
                continue;
            const int n2 = n - n1;
            if (n2 == 0)
                break;
            csum += double(i) * hist[i];
            const double m1 = csum / n1, m2 = (sum - csum) / n2;
            const double sb = double(n1) * double(n2) * (m1 - m2) * (m1 - m2);
            if (sb > fmax) {
                fmax = sb;
                threshold = i;
            }
        }
    }
    for (unsigned char& v : grey)
        v = v < threshold ? 0 : 255;
}

// BMP file of a packed top-down page: headers, grey palette for one channel,
// rows bottom-up padded with zeros to 4 bytes.
inline Bytes bmp(const Bytes& pixels, int w, int h, int c)
{
    // Rounds the row up to whole 32-bit words: 5 colour pixels are 120 bits, and 151 / 32 * 4
    // gives 16 bytes.
    const int stride = (w * c * 8 + 31) / 32 * 4;
    const int off = c == 1 ? 1078 : 54;
    // The zero fill already supplies the row padding, the reserved fields and every header field
    // not set below.
    Bytes out(size_t(off) + size_t(stride) * h, 0);
    // Writes the lowest byte first on any host, so 0x4D42 comes out as 'B', 'M'.
    auto put = [&](int at, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out[size_t(at + i)] = (unsigned char)(v >> (8 * i));
    };
    put(0, 0x4D42, 2);
    put(2, uint32_t(out.size()), 4);
    put(10, uint32_t(off), 4);
    put(14, 40, 4);
    put(18, uint32_t(w), 4);
    put(22, uint32_t(h), 4);
    put(26, 1, 2);
    put(28, uint32_t(c * 8), 2);
    if (c == 1)
        for (int i = 0; i < 256; ++i)
            out[54 + 4 * i] = out[55 + 4 * i] = out[56 + 4 * i] = (unsigned char)i;
    for (int y = 0; y < h; ++y)
        std::copy_n(pixels.begin() + size_t(h - 1 - y) * w * c, size_t(w) * c,
                    out.begin() + off + size_t(stride) * y);
    return out;
}

// Both sides of a raw sheet through split and tilt correction, then through
// binarization (black-and-white grey sheets) and the BMP builder, one step
// after the other. No pages when the sheet has no complete line.
struct StraightPages {
    // Index 0 is the front, 1 the back.
    TiltResult side[2];
    int channels = 1;
};

inline StraightPages straighten(const unsigned char* data, int len, int dpi, int channels)
{
    StraightPages out;
    out.channels = channels == 1 ? 1 : 3;
    const SplitPages pages = split(data, len, dpi, channels);
    // Both results keep their width of 0 and empty pixels, which files takes as no page.
    if (pages.h <= 0)
        return out;
    for (int side = 0; side < 2; ++side) {
        const Bytes& page = side == 0 ? pages.front : pages.back;
        TiltResult& t = out.side[side];
        t = tilt(page.data(), pages.w, pages.h, out.channels);
        // Fills in the page itself, so that later steps need not treat this case apart.
        if (t.unchanged) {
            t.pixels = page;
            t.w = pages.w;
            t.h = pages.h;
        }
    }
    return out;
}

struct SheetFiles {
    Bytes front, back;
};

inline SheetFiles files(const StraightPages& pages, bool binarizeIt, int threshold)
{
    SheetFiles files;
    for (int side = 0; side < 2; ++side) {
        const TiltResult& t = pages.side[side];
        if (t.pixels.empty() && t.w == 0)
            continue;
        // Binarizes a copy, so the same straightened pages can be encoded again with another
        // threshold. Colour pages pass through even when binarizeIt is set.
        Bytes pixels = t.pixels;
        if (binarizeIt && pages.channels == 1)
            binarize(pixels, threshold);
        (side == 0 ? files.front : files.back) = bmp(pixels, t.w, t.h, pages.channels);
    }
    return files;
}

} // namespace reference
