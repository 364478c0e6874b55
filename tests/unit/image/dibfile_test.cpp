// The in-memory BMP files: sizes, headers, palette, rows and what a real
// image reader makes of them.
#include <gtest/gtest.h>

#include <QImage>

#include <climits>
#include <memory>

#include "dibfile.h"

using namespace savrin;

namespace {

// Builds the value from single bytes, lowest first, so the result depends on neither the host's
// byte order nor alignment. Bytes 54, 4, 0, 0 give 54 + 4 * 256 = 1078.
int32_t le32(const uchar* p)
{
    // Each byte is widened to unsigned before the shift; as a plain int, a top byte of 128 or more
    // shifted by 24 would run into the sign bit.
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

int16_t le16(const uchar* p)
{
    return int16_t(uint16_t(p[0] | p[1] << 8));
}

// Owns the returned array and frees it with delete[]. len starts at -1, which matches no expected
// size, so a builder that leaves it unset is noticed.
struct Bmp {
    std::unique_ptr<uchar[]> data;
    int len = -1;
};

// An empty vector is passed as null, so the cases with zero width or height also check that no
// pixel pointer is needed when there are no pixels.
Bmp build(std::vector<uchar>& pixels, int w, int h, int c)
{
    Bmp b;
    b.data.reset(DibFile::CreateDibFile(pixels.empty() ? nullptr : pixels.data(), w, h, c, b.len));
    return b;
}

// 7 is odd, so the values repeat only after 256 bytes. Rows of 1728 bytes start 64 apart in value,
// which makes swapped or shifted rows fail the comparison.
std::vector<uchar> pattern(int w, int h, int c)
{
    std::vector<uchar> v(size_t(w) * h * c);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = uchar(i * 7 + 3);
    return v;
}

} // namespace

TEST(DibFile, SizesAndHeaders)
{
    // For 5 x 2 colour a row has 15 bytes, padded to 16, so the file has 54 + 2 * 16 = 86. A zero
    // width or height still gives a valid file of headers, plus the palette for grey.
    struct Case {
        int w, h, c, stride, offBits, size;
    } cases[] = {
        {1728, 2, 1, 1728, 1078, 4534}, {1727, 2, 1, 1728, 1078, 4534}, {5, 2, 3, 16, 54, 86}, {1, 1, 1, 4, 1078, 1082},
        {1728, 0, 1, 1728, 1078, 1078}, {4, 0, 3, 12, 54, 54},          {2, 3, 3, 8, 54, 78},  {0, 3, 1, 0, 1078, 1078},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "x" << c.c);
        std::vector<uchar> px = pattern(c.w, c.h, c.c);
        Bmp b = build(px, c.w, c.h, c.c);
        ASSERT_NE(b.data, nullptr);
        // Has to stop the test on a mismatch, because the reads below rely on this length.
        ASSERT_EQ(b.len, c.size);
        const uchar* d = b.data.get();
        EXPECT_EQ(d[0], 'B');
        EXPECT_EQ(d[1], 'M');
        EXPECT_EQ(le32(d + 2), c.size);
        EXPECT_EQ(le16(d + 6), 0);
        EXPECT_EQ(le16(d + 8), 0);
        EXPECT_EQ(le32(d + 10), c.offBits);
        EXPECT_EQ(le32(d + 14), 40);
        EXPECT_EQ(le32(d + 18), c.w);
        EXPECT_EQ(le32(d + 22), c.h);
        EXPECT_EQ(le16(d + 26), 1);
        EXPECT_EQ(le16(d + 28), c.c * 8);
        for (int off = 30; off < 54; off += 4)
            EXPECT_EQ(le32(d + off), 0) << "offset " << off;
        // Rows bottom first, bytes as given, padding zero.
        for (int i = 0; i < c.h; ++i) {
            const uchar* row = d + c.offBits + size_t(i) * c.stride;
            const uchar* src = px.data() + size_t(c.h - 1 - i) * c.w * c.c;
            EXPECT_TRUE(std::equal(src, src + c.w * c.c, row)) << "stored row " << i;
            for (int k = c.w * c.c; k < c.stride; ++k)
                EXPECT_EQ(row[k], 0) << "padding of stored row " << i;
        }
    }
}

TEST(DibFile, GreyPalette)
{
    std::vector<uchar> px(4, 9);
    Bmp b = build(px, 2, 2, 1);
    // The palette takes 256 * 4 bytes after the 54 header bytes, and the two rows of 2 bytes are
    // padded to 4 each.
    ASSERT_EQ(b.len, 1078 + 8);
    for (int i = 0; i < 256; ++i) {
        const uchar* e = b.data.get() + 54 + 4 * i;
        EXPECT_EQ(e[0], i);
        EXPECT_EQ(e[1], i);
        EXPECT_EQ(e[2], i);
        EXPECT_EQ(e[3], 0);
    }
}

// A real reader accepts the files; the first byte of a colour pixel lands in
// the slot BMP reads as blue.
TEST(DibFile, ReaderShowsThePageUpright)
{
    {
        // Three-byte rows need one padding byte, so a reader that disagreed about stride or row
        // order would show other values.
        std::vector<uchar> px = {10, 20, 30, 40, 50, 60}; // 3 x 2 grey
        Bmp b = build(px, 3, 2, 1);
        QImage img;
        ASSERT_TRUE(img.loadFromData(b.data.get(), b.len, "BMP"));
        ASSERT_EQ(img.width(), 3);
        ASSERT_EQ(img.height(), 2);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(qGray(img.pixel(x, y)), px[y * 3 + x]) << x << "," << y;
    }
    {
        std::vector<uchar> px = pattern(5, 3, 3);
        Bmp b = build(px, 5, 3, 3);
        QImage img;
        ASSERT_TRUE(img.loadFromData(b.data.get(), b.len, "BMP"));
        ASSERT_EQ(img.width(), 5);
        ASSERT_EQ(img.height(), 3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                const uchar* p = px.data() + (y * 5 + x) * 3;
                const QRgb rgb = img.pixel(x, y);
                EXPECT_EQ(qBlue(rgb), p[0]);
                EXPECT_EQ(qGreen(rgb), p[1]);
                EXPECT_EQ(qRed(rgb), p[2]);
            }
    }
}

TEST(DibFile, Refusals)
{
    // 50000 * 50000 is 2.5 billion, above INT_MAX. In the last case the row itself still fits:
    // 2147482647 pads to 2147482648, and only adding the 1078 header bytes passes the limit.
    struct Case {
        const char* what;
        int w, h, c;
        bool withData;
    } cases[] = {
        {"two channels", 4, 4, 2, true},
        {"four channels", 4, 4, 4, true},
        {"no channels", 4, 4, 0, true},
        {"negative width", -4, 4, 1, true},
        {"negative height", 4, -4, 3, true},
        {"no pixels", 4, 4, 1, false},
        // A small buffer: a builder that missed the overflow would read past it.
        {"size over int", 50000, 50000, 1, true},
        {"stride over int", INT_MAX, 1, 3, true},
        {"over int by the headers", INT_MAX - 1000, 1, 1, true},
    };
    std::vector<uchar> px(4 * 4 * 3, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts at a value other than 0, so the check below proves that a refusal writes the
        // length.
        int len = 123;
        uchar* out = DibFile::CreateDibFile(c.withData ? px.data() : nullptr, c.w, c.h, c.c, len);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(len, 0);
        delete[] out;
    }
}
