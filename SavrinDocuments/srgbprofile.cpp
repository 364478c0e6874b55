/*
 * Builds an ICC profile for sRGB in memory from the colour space's published constants. The
 * primaries and white point are turned into XYZ columns, adapted from D65 to D50, and written as
 * tags together with a sampled transfer curve. Tag data is collected first in a buffer of its own,
 * because the header and tag table in front of it need its final offsets and sizes. The finished
 * bytes are built on first use and shared by every caller.
 */
#include "srgbprofile.h"

#include <array>
#include <cmath>
#include <cstring>
#include <string>

namespace savrin {

namespace {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

Vec3 mul(const Mat3& m, const Vec3& v)
{
    Vec3 r{};
    for (int i = 0; i < 3; ++i)
        r[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
    return r;
}

Mat3 mul(const Mat3& a, const Mat3& b)
{
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    return r;
}

// Inverse by cofactors. Taking the row indices from j and the column indices from i does the
// transposing, and stepping them cyclically gives each cofactor its sign, so no separate sign
// table is needed. The determinant must not be zero; it is not checked.
Mat3 inverse(const Mat3& m)
{
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const int a = (j + 1) % 3, b = (j + 2) % 3, c = (i + 1) % 3, d = (i + 2) % 3;
            r[i][j] = (m[a][c] * m[b][d] - m[a][d] * m[b][c]) / det;
        }
    return r;
}

// XYZ of a chromaticity at luminance Y = 1; y must not be zero. D65 gives about (0.9505, 1,
// 1.0891).
Vec3 xyzOf(double x, double y)
{
    return {x / y, 1.0, (1 - x - y) / y};
}

// sRGB's primaries (red, green, blue) and white, as chromaticities.
constexpr double primaries[3][2] = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}};
constexpr double d65[2] = {0.3127, 0.3290};
// The profile connection space's white (D50), as the ICC fixes it.
constexpr Vec3 d50 = {0.9642, 1.0, 0.8249};

// The columns: XYZ of full red, green and blue under D50.
Mat3 colorantsUnderD50()
{
    Mat3 p{};
    for (int c = 0; c < 3; ++c) {
        const Vec3 v = xyzOf(primaries[c][0], primaries[c][1]);
        for (int i = 0; i < 3; ++i)
            p[i][c] = v[i];
    }
    // Scaled so that red + green + blue give the white point.
    const Vec3 s = mul(inverse(p), xyzOf(d65[0], d65[1]));
    for (int i = 0; i < 3; ++i)
        for (int c = 0; c < 3; ++c)
            p[i][c] *= s[c];
    // Bradford chromatic adaptation from D65 to D50.
    const Mat3 bradford = {{{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}};
    // Both whites as cone responses, the space in which the adaptation scales each component by
    // itself.
    const Vec3 src = mul(bradford, xyzOf(d65[0], d65[1])), dst = mul(bradford, d50);
    Mat3 scale{};
    for (int i = 0; i < 3; ++i)
        scale[i][i] = dst[i] / src[i];
    // Applied from right to left: linear RGB to XYZ under D65, to cone responses, scaled, and back
    // to XYZ. Full red, green and blue then add up to `d50`, matching the white point tag.
    return mul(mul(inverse(bradford), mul(scale, bradford)), p);
}

// The sRGB transfer curve: encoded value to linear light.
double linear(double v)
{
    // Values near black use the straight part; 0.5 takes the power branch and gives about 0.214.
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// Appends values to a growing buffer with the high byte first, the byte order ICC profiles use.
class Writer
{
public:
    void u8(uint8_t v) { bytes.push_back(v); }
    void u16(uint16_t v)
    {
        u8(v >> 8);
        u8(v & 0xff);
    }
    void u32(uint32_t v)
    {
        u16(v >> 16);
        u16(v & 0xffff);
    }
    // Signed 16.16 fixed point: 0.9642 becomes 63190. Going through int32_t keeps negative values
    // in two's complement.
    void s15f16(double v) { u32(static_cast<uint32_t>(static_cast<int32_t>(std::lround(v * 65536)))); }
    // Copies exactly four characters, so shorter names need their padding space, as in "XYZ ".
    void sig(const char* s) { bytes.insert(bytes.end(), s, s + 4); }
    void text(const std::string& s) { bytes.insert(bytes.end(), s.begin(), s.end()); }
    void zeros(size_t n) { bytes.insert(bytes.end(), n, 0); }
    // The outer remainder makes the padding 0 when the size is already a multiple of 4; 10 bytes
    // get 2 more.
    void align() { zeros((4 - bytes.size() % 4) % 4); }
    // Overwrites four bytes in place; they must already have been written.
    void put32(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    }
    std::vector<uint8_t> bytes;
};

void textDescription(Writer& w, const std::string& s)
{
    w.sig("desc");
    w.zeros(4);
    // The count includes the closing zero byte: 18 for the 17 characters of the name used here.
    w.u32(static_cast<uint32_t>(s.size() + 1));
    w.text(s);
    w.u8(0);
    w.zeros(4 + 4);      // no Unicode description
    w.zeros(2 + 1 + 67); // no ScriptCode description
}

void xyz(Writer& w, const Vec3& v)
{
    w.sig("XYZ ");
    w.zeros(4);
    for (double c : v)
        w.s15f16(c);
}

std::vector<uint8_t> build()
{
    const Mat3 colorants = colorantsUnderD50();
    struct Tag {
        const char* sig;
        size_t offset, size;
    };
    std::vector<Tag> tags;
    Writer data; // the tag data, placed after the header and tag table
    auto add = [&](const char* sig, auto write) {
        // Aligned before the offset is taken, so each tag starts on a multiple of 4 and its
        // recorded size leaves the padding out.
        data.align();
        const size_t at = data.bytes.size();
        write(data);
        tags.push_back({sig, at, data.bytes.size() - at});
    };
    add("desc", [](Writer& w) { textDescription(w, "sRGB IEC61966-2.1"); });
    add("cprt", [](Writer& w) {
        w.sig("text");
        w.zeros(4);
        w.text("No copyright, use freely");
        w.u8(0);
    });
    add("wtpt", [](Writer& w) { xyz(w, d50); });
    const char* colorantTags[3] = {"rXYZ", "gXYZ", "bXYZ"};
    for (int c = 0; c < 3; ++c)
        add(colorantTags[c], [&](Writer& w) { xyz(w, {colorants[0][c], colorants[1][c], colorants[2][c]}); });
    add("rTRC", [](Writer& w) {
        constexpr int points = 1024;
        w.sig("curv");
        w.zeros(4);
        w.u32(points);
        // Dividing by points - 1 puts both ends on the curve: the first entry is 0 and the last
        // 65535.
        for (int i = 0; i < points; ++i)
            w.u16(static_cast<uint16_t>(std::lround(linear(i / double(points - 1)) * 65535)));
    });
    // The three channels share one curve.
    tags.push_back({"gTRC", tags.back().offset, tags.back().size});
    // Copies the entry just added, which itself points at the rTRC data. A tag added in between
    // would give the channels the wrong curve.
    tags.push_back({"bTRC", tags.back().offset, tags.back().size});
    data.align();

    const size_t tableSize = 4 + 12 * tags.size();
    // Nine tags make a table of 4 + 12 * 9 = 112 bytes, so the data starts at 240. The sum is a
    // multiple of 4 for any number of tags, which keeps the tags aligned in the finished profile.
    const size_t dataStart = 128 + tableSize;
    Writer p;
    p.zeros(4); // the size, set at the end
    p.zeros(4); // no preferred colour management module
    p.u32(0x02100000);
    p.sig("mntr");
    p.sig("RGB ");
    p.sig("XYZ ");
    // Fixed values instead of the clock, so the profile has the same bytes in every run.
    for (uint16_t v : {2024, 1, 1, 0, 0, 0})
        p.u16(v);
    p.sig("acsp");
    p.zeros(4 + 4 + 4 + 4 + 8); // platform, flags, maker, model, attributes
    p.u32(0);                   // perceptual
    for (double c : d50)
        p.s15f16(c);
    // Brings the header to exactly 128 bytes, which `dataStart` relies on; a field added or
    // resized above would shift every tag.
    p.zeros(4 + 16 + 28); // creator, profile ID, reserved
    p.u32(static_cast<uint32_t>(tags.size()));
    for (const Tag& t : tags) {
        p.sig(t.sig);
        // Offsets were taken within `data`; the table needs them from the start of the profile, so
        // the first tag's 0 becomes 240.
        p.u32(static_cast<uint32_t>(dataStart + t.offset));
        p.u32(static_cast<uint32_t>(t.size));
    }
    p.bytes.insert(p.bytes.end(), data.bytes.begin(), data.bytes.end());
    p.put32(0, static_cast<uint32_t>(p.bytes.size()));
    return p.bytes;
}

} // namespace

const std::vector<uint8_t>& srgbIccProfile()
{
    // Initialised once, even when several threads call first together; the reference stays valid
    // until the program's static objects are destroyed.
    static const std::vector<uint8_t> profile = build();
    return profile;
}

} // namespace savrin
