// Splitting raw sheets into front and back pages, and the colour conversion.
#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "imgprocess_access.h"
#include "imgsource.h"
#include "reference.h"

using namespace savrin;
using Access = ImgProcessTestAccess;

namespace {

struct SplitOutput {
    uchar* front = nullptr;
    uchar* back = nullptr;
    int wFront = -1, hFront = -1, wBack = -1, hBack = -1;
    ~SplitOutput()
    {
        delete[] front;
        delete[] back;
    }
};

void runSplit(ImageSteps& s, ImgProcess::DataInfo* info, SplitOutput& out)
{
    Access::split(s.proc, info, out.front, out.wFront, out.hFront, out.back, out.wBack, out.hBack);
}

std::vector<uchar> randomBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uchar> v(n);
    for (auto& b : v)
        b = uchar(rng());
    return v;
}

int lineLen(int dpi, int channels)
{
    const int w = int(dpi * 8.64f * 2);
    return channels == 1 ? w : 2 * w;
}

} // namespace

TEST(Split, PageSizesAndIncompleteLine)
{
    struct Case {
        int dpi, channels, len, w, h;
        bool incomplete;
    } cases[] = {
        {200, 1, 3456 * 2339, 1728, 2339, false},   {200, 1, 3456 * 10 + 100, 1728, 10, true},
        {200, 3, 6912 * 100, 1728, 100, false},     {300, 1, 5184 * 3, 2592, 3, false},
        {300, 3, 10368 * 3 + 10367, 2592, 3, true}, {600, 1, 10368 * 2, 5184, 2, false},
        {600, 3, 20736 * 2 + 1, 5184, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dpi << " dpi, " << c.channels << " channels, " << c.len << " bytes");
        ImageSteps s;
        LogCapture log;
        auto info = makeSheet(std::vector<uchar>(c.len, 0x80), c.dpi, c.channels);
        SplitOutput out;
        runSplit(s, info.get(), out);
        EXPECT_EQ(out.wFront, c.w);
        EXPECT_EQ(out.wBack, c.w);
        EXPECT_EQ(out.hFront, c.h);
        EXPECT_EQ(out.hBack, c.h);
        ASSERT_NE(out.front, nullptr);
        ASSERT_NE(out.back, nullptr);
        EXPECT_EQ(log.count("not a full data!!!"), c.incomplete ? 1 : 0);
        EXPECT_EQ(int(log.lines().size()), c.incomplete ? 1 : 0);
    }
}

TEST(Split, SurplusBytesAreNotRead)
{
    // The record claims only the complete lines plus 100 bytes; the buffer is
    // exactly that long, so AddressSanitizer would see any read past it. The
    // pages must not depend on the surplus either.
    ImageSteps s;
    std::vector<uchar> raw = randomBytes(3456 * 10 + 100, 3);
    auto a = makeSheet(raw, 200, 1);
    std::fill(raw.end() - 100, raw.end(), 0);
    auto b = makeSheet(raw, 200, 1);
    SplitOutput oa, ob;
    runSplit(s, a.get(), oa);
    runSplit(s, b.get(), ob);
    ASSERT_EQ(oa.hFront, 10);
    EXPECT_TRUE(std::equal(oa.front, oa.front + 1728 * 10, ob.front));
    EXPECT_TRUE(std::equal(oa.back, oa.back + 1728 * 10, ob.back));
}

// Where single line bytes land on a 200 dpi grey page.
TEST(Split, GreyPixelPositions)
{
    struct Case {
        bool front;
        int pixel, lineByte;
    } cases[] = {
        {true, 0, 3441},  {true, 1, 3440},   {true, 2, 3443},   {true, 3, 3442},   {true, 16, 3345},  {true, 1724, 29},
        {true, 1725, 28}, {true, 1726, 31},  {true, 1727, 30},  {false, 0, 3425},  {false, 1, 3424},  {false, 2, 3427},
        {false, 3, 3426}, {false, 1724, 13}, {false, 1725, 12}, {false, 1726, 15}, {false, 1727, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.front ? "front" : "back") << " pixel " << c.pixel);
        std::vector<uchar> line(3456, 0);
        line[c.lineByte] = 0xA5;
        ImageSteps s;
        auto info = makeSheet(line, 200, 1);
        SplitOutput out;
        runSplit(s, info.get(), out);
        ASSERT_EQ(out.hFront, 1);
        const uchar* page = c.front ? out.front : out.back;
        const uchar* other = c.front ? out.back : out.front;
        EXPECT_EQ(page[c.pixel], 0xA5);
        EXPECT_EQ(std::count(page, page + 1728, 0xA5), 1);
        EXPECT_EQ(std::count(other, other + 1728, 0xA5), 0);
    }
}

// Which units give a 200 dpi colour pixel its Y, U and V.
TEST(Split, ColourPixelPositions)
{
    struct Case {
        bool front;
        int pixel, yUnit, vUnit, uUnit;
    } cases[] = {
        {true, 0, 3448, 3448, 3449},  {true, 1, 3449, 3448, 3449}, {true, 8, 3400, 3400, 3401},
        {false, 0, 3440, 3440, 3441}, {false, 1726, 6, 6, 7},      {false, 1727, 7, 6, 7},
    };
    const std::vector<uchar> line = randomBytes(6912, 11);
    ImageSteps s;
    auto info = makeSheet(line, 200, 3);
    SplitOutput out;
    runSplit(s, info.get(), out);
    ASSERT_EQ(out.hFront, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.front ? "front" : "back") << " pixel " << c.pixel);
        // One pixel made of exactly those bytes, converted by the plain formula.
        std::vector<uchar> yuv = {line[2 * c.yUnit], line[2 * c.uUnit + 1], line[2 * c.yUnit], line[2 * c.vUnit + 1]};
        const std::vector<uchar> rgb = reference::yuvToRgb(yuv, 2, 1);
        const uchar* px = (c.front ? out.front : out.back) + 3 * c.pixel;
        EXPECT_EQ(px[0], rgb[0]);
        EXPECT_EQ(px[1], rgb[1]);
        EXPECT_EQ(px[2], rgb[2]);
    }
}

// The whole mapping, against the step-by-step version, at every resolution.
// Colour rows go through the processor's widest conversion; the baseline
// one (for processors without it) is checked here too.
TEST(Split, MatchesStepByStepVersion)
{
    for (bool wide : {true, false})
    for (int dpi : {100, 200, 250, 300, 600}) {
        for (int channels : {1, 3}) {
            SCOPED_TRACE(testing::Message() << dpi << " dpi, " << channels << " channels"
                                            << (wide ? "" : ", baseline conversion"));
            const detail::WideColourConversion use(wide);
            const int n = lineLen(dpi, channels);
            const std::vector<uchar> raw = randomBytes(size_t(n) * 5 + 17, unsigned(dpi + channels));
            ImageSteps s;
            auto info = makeSheet(raw, dpi, channels);
            SplitOutput out;
            runSplit(s, info.get(), out);
            const reference::SplitPages ref = reference::split(raw.data(), int(raw.size()), dpi, channels);
            ASSERT_EQ(out.wFront, ref.w);
            ASSERT_EQ(out.hFront, ref.h);
            const size_t bytes = size_t(ref.w) * ref.h * channels;
            ASSERT_EQ(ref.front.size(), bytes);
            EXPECT_TRUE(std::equal(ref.front.begin(), ref.front.end(), out.front));
            EXPECT_TRUE(std::equal(ref.back.begin(), ref.back.end(), out.back));
        }
    }
}

// Every colour conversion path the processor has (the widest ones take
// two half-bursts per step, so lines of an odd number of bursts per side
// end with a single one), against the step-by-step version.
TEST(Split, EveryColourConversionPathMatchesStepByStep)
{
    using Level = detail::ColourConversionLevel;
    for (Level::Level level : {Level::Baseline, Level::Avx2, Level::Avx512}) {
        for (int dpi : {25, 75, 200, 600}) {
            SCOPED_TRACE(testing::Message() << dpi << " dpi, conversion level " << int(level));
            const Level use(level);
            const int n = lineLen(dpi, 3);
            const std::vector<uchar> raw = randomBytes(size_t(n) * 7 + 5, unsigned(dpi * 3 + int(level)));
            ImageSteps s;
            auto info = makeSheet(raw, dpi, 3);
            SplitOutput out;
            runSplit(s, info.get(), out);
            const reference::SplitPages ref = reference::split(raw.data(), int(raw.size()), dpi, 3);
            ASSERT_EQ(out.wFront, ref.w);
            ASSERT_EQ(out.hFront, ref.h);
            ASSERT_EQ(ref.front.size(), size_t(ref.w) * ref.h * 3);
            EXPECT_TRUE(std::equal(ref.front.begin(), ref.front.end(), out.front));
            EXPECT_TRUE(std::equal(ref.back.begin(), ref.back.end(), out.back));
        }
    }
}

// Every Y, U and V value together, once each, through every conversion
// path: the vector ones compute the formulas in pieces and must give the
// same byte for every input.
TEST(Split, EveryYuvTripleConvertsExactly)
{
    // Pixel pairs Y0 V Y1 U: the pairs count through all Y values for each
    // U, and through all U for each V.
    constexpr int kPairs = 1 << 23;
    const int dpi = 600;
    const int n = lineLen(dpi, 3);
    const int lines = int((int64_t(kPairs) * 4 + n - 1) / n);
    std::vector<uchar> raw(size_t(n) * lines, 0);
    for (int q = 0; q < kPairs; ++q) {
        raw[4 * size_t(q)] = uchar(2 * q);
        raw[4 * size_t(q) + 1] = uchar(q >> 15);
        raw[4 * size_t(q) + 2] = uchar(2 * q + 1);
        raw[4 * size_t(q) + 3] = uchar(q >> 7);
    }
    const reference::SplitPages ref = reference::split(raw.data(), int(raw.size()), dpi, 3);
    using Level = detail::ColourConversionLevel;
    for (Level::Level level : {Level::Baseline, Level::Avx2, Level::Avx512}) {
        SCOPED_TRACE(testing::Message() << "conversion level " << int(level));
        const Level use(level);
        ImageSteps s;
        auto info = makeSheet(raw, dpi, 3);
        SplitOutput out;
        runSplit(s, info.get(), out);
        ASSERT_EQ(out.wFront, ref.w);
        ASSERT_EQ(out.hFront, ref.h);
        EXPECT_TRUE(std::equal(ref.front.begin(), ref.front.end(), out.front));
        EXPECT_TRUE(std::equal(ref.back.begin(), ref.back.end(), out.back));
    }
}

TEST(Split, ConversionValues)
{
    struct Case {
        int y, u, v, r, g, b;
    } cases[] = {
        {0, 0, 0, 0, 135, 0},           {16, 128, 128, 0, 0, 0},        {128, 128, 128, 130, 128, 130},
        {235, 128, 128, 255, 253, 255}, {255, 255, 255, 255, 121, 255},
    };
    ImageSteps s;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "YUV " << c.y << " " << c.u << " " << c.v);
        // Two pixels sharing U (unit 0) and V (unit 1).
        uchar yuv[4] = {uchar(c.y), uchar(c.u), uchar(c.y), uchar(c.v)};
        uchar* rgb = Access::yuv442ToRGB(s.proc, yuv, 2, 1);
        ASSERT_NE(rgb, nullptr);
        for (int p = 0; p < 2; ++p) {
            EXPECT_EQ(rgb[3 * p], c.r);
            EXPECT_EQ(rgb[3 * p + 1], c.g);
            EXPECT_EQ(rgb[3 * p + 2], c.b);
        }
        delete[] rgb;
    }
}

TEST(Split, ConversionSharesChromaInPairs)
{
    ImageSteps s;
    std::vector<uchar> yuv = randomBytes(2 * 6 * 3, 5); // 6 x 3 units
    uchar* rgb = Access::yuv442ToRGB(s.proc, yuv.data(), 6, 3);
    ASSERT_NE(rgb, nullptr);
    const std::vector<uchar> ref = reference::yuvToRgb(yuv, 6, 3);
    EXPECT_TRUE(std::equal(ref.begin(), ref.end(), rgb));
    delete[] rgb;
    // An odd width would pair a row's last pixel with the next row.
    EXPECT_EQ(Access::yuv442ToRGB(s.proc, yuv.data(), 5, 3), nullptr);
    EXPECT_EQ(Access::yuv442ToRGB(s.proc, nullptr, 6, 3), nullptr);
}

TEST(Split, Reverse)
{
    ImageSteps s;
    uchar bytes[16];
    for (int i = 0; i < 16; ++i)
        bytes[i] = uchar(i);
    uchar* p = bytes;
    Access::reverse(s.proc, p, 16);
    EXPECT_EQ(p, bytes);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(bytes[i], 15 - i);
    for (int len : {0, 1, -5}) {
        Access::reverse(s.proc, p, len);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(bytes[i], 15 - i) << "length " << len;
    }
    Access::reverse(s.proc, p, 3);
    EXPECT_EQ(bytes[0], 13);
    EXPECT_EQ(bytes[1], 14);
    EXPECT_EQ(bytes[2], 15);
    EXPECT_EQ(bytes[3], 12);
}

// Sheets that do not fit the line layout, or whose sizes cannot be trusted,
// are refused: no pages, zero sizes, one log line, nothing read out of bounds.
TEST(Split, Refusals)
{
    struct Case {
        const char* what;
        int dpi, channels, len, bufferLen;
        bool nullData;
    } cases[] = {
        {"resolution 0 (empty settings file)", 0, 1, 3456 * 4, 3456 * 4, false},
        {"negative resolution", -200, 1, 3456 * 4, 3456 * 4, false},
        {"line not of three whole segments", 201, 1, 3473 * 4, 3473 * 4, false},
        {"line of 17 bytes", 1, 1, 1000, 1000, false},
        {"resolution whose line overflows", INT_MAX, 1, 3456 * 4, 3456 * 4, false},
        {"large resolution, tiny buffer", 60000, 3, 3456 * 4, 3456 * 4, false},
        {"channel count 0", 200, 0, 6912 * 4, 6912 * 4, false},
        {"channel count 2", 200, 2, 6912 * 4, 6912 * 4, false},
        {"channel count 4", 200, 4, 6912 * 4, 6912 * 4, false},
        {"channel count -1", 200, -1, 6912 * 4, 6912 * 4, false},
        {"no data", 200, 1, 3456 * 4, 0, true},
        {"shorter than one line", 200, 1, 3455, 3455, false},
        {"colour, shorter than one line", 200, 3, 6911, 6911, false},
        {"empty", 200, 1, 0, 0, false},
        {"negative length", 200, 1, -3456, 0, false},
        {"INT_MIN length", 600, 3, INT_MIN, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageSteps s;
        LogCapture log;
        auto info = makeSheet(std::vector<uchar>(size_t(c.bufferLen), 0x77), c.dpi, c.channels);
        info->DataLen = c.len;
        if (c.nullData) {
            delete[] info->Data;
            info->Data = nullptr;
        }
        SplitOutput out;
        runSplit(s, info.get(), out);
        EXPECT_EQ(out.front, nullptr);
        EXPECT_EQ(out.back, nullptr);
        EXPECT_EQ(out.wFront, 0);
        EXPECT_EQ(out.hFront, 0);
        EXPECT_EQ(out.wBack, 0);
        EXPECT_EQ(out.hBack, 0);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_TRUE(log.lines()[0].startsWith("raw sheet refused")) << log.lines()[0].toStdString();
    }
    ImageSteps s;
    LogCapture log;
    SplitOutput out;
    runSplit(s, nullptr, out);
    EXPECT_EQ(out.front, nullptr);
    EXPECT_EQ(out.hFront, 0);
    EXPECT_EQ(log.lines().size(), 1u);
}
