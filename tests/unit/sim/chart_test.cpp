// Pages of the simulated sheets: the chart with its readable code, and whole
// sheets laid on the backing, read back with the step-by-step reference.

#include "rawreference.h"
#include "scannersim.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace scansim;

namespace {

// Checks the simulator's page drawing from two ends: a rendered sheet side must give back its
// number and side through the chart reader, and an encoded sheet, decoded again by the reference
// decoder, must show that same rendering in the right place on the dark backing. The small image
// helpers imitate what happens to a page on the way, such as shifted cuts, resampling and
// black-and-white conversion, or measure where the bright sheet lies. The tests share no state;
// each one renders or encodes its own sheets. Where sizes are expected, they follow from
// millimetres times dpi divided by 25.4, rounded.
Image crop(const Image& src, int x0, int y0, int w, int h)
{
    Image out;
    out.width = w;
    out.height = h;
    out.channels = src.channels;
    // Filled with paper white first, so whatever lies outside the source stays 235. A negative
    // offset or an oversized width therefore adds a paper margin instead of reading out of bounds.
    out.pixels.assign(static_cast<size_t>(w) * h * src.channels, 235);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int sx = x + x0, sy = y + y0;
            if (sx < 0 || sy < 0 || sx >= src.width || sy >= src.height)
                continue;
            for (int c = 0; c < src.channels; ++c)
                out.pixels[(static_cast<size_t>(y) * w + x) * src.channels + c] =
                    src.pixels[(static_cast<size_t>(sy) * src.width + sx) * src.channels + c];
        }
    }
    return out;
}

// Walks the target and looks up the source by dividing by the factor. Sizes are truncated, which
// keeps the lookup inside the source: 50 pixels at 1.04 become 52, and the last one, 51, reads
// from int(51 / 1.04) = 49.
Image nearestScale(const Image& src, double factor)
{
    Image out;
    out.width = static_cast<int>(src.width * factor);
    out.height = static_cast<int>(src.height * factor);
    out.channels = src.channels;
    out.pixels.resize(static_cast<size_t>(out.width) * out.height * out.channels);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            for (int c = 0; c < out.channels; ++c)
                out.pixels[(static_cast<size_t>(y) * out.width + x) * out.channels + c] =
                    src.pixels[(static_cast<size_t>(int(y / factor)) * src.width + int(x / factor)) * src.channels + c];
    return out;
}

// Takes a copy, so the caller's page is untouched. Every channel is cut separately: 127 becomes 0,
// 128 becomes 255.
Image thresholded(Image img)
{
    for (auto& p : img.pixels)
        p = p >= 128 ? 255 : 0;
    return img;
}

// Bounding box of the pixels brighter than the host's sheet threshold.
struct Box {
    // Starts inside out, so the first bright pixel sets all four edges. The right and bottom edges
    // are inclusive, which is why widths and heights are computed with + 1; a page without a
    // bright pixel keeps x1 < x0.
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
};
// Looks at the first channel only. The limit of 50 lies between the backing (20) and paper white
// (235), so on a decoded grey page the box encloses the sheet.
Box brightBox(const Image& img)
{
    Box b;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            if (img.pixels[(static_cast<size_t>(y) * img.width + x) * img.channels] > 50) {
                b.x0 = std::min(b.x0, x);
                b.y0 = std::min(b.y0, y);
                b.x1 = std::max(b.x1, x);
                b.y1 = std::max(b.y1, y);
            }
    return b;
}

} // namespace

TEST(Chart, CodeIsReadAtEveryResolutionGreyAndColour)
{
    struct Case {
        Sheet sheet;
        int number;
        Side side;
    };
    Sheet numbered = a4();
    numbered.number = 4711;
    // The cases mix paper sizes, both sides and one- to four-digit numbers. The number to draw is
    // passed in separately, so it is given again even for the sheet that carries its own.
    const Case cases[] = {
        {a4(), 7, Side::Front}, {numbered, 4711, Side::Back}, {card(), 12, Side::Back}, {letter(), 3, Side::Front}};
    for (int dpi : {200, 300, 600}) {
        for (bool colour : {false, true}) {
            for (const auto& c : cases) {
                const Image page = renderSheetSide(c.sheet, c.side, dpi, colour, c.number);
                ASSERT_EQ(page.width, static_cast<int>(std::lround(c.sheet.widthMm * dpi / 25.4)));
                ASSERT_EQ(page.height, static_cast<int>(std::lround(c.sheet.heightMm * dpi / 25.4)));
                ASSERT_EQ(page.channels, colour ? 3 : 1);
                // Reset for every page, so a number left over from the previous case cannot
                // satisfy the comparison.
                int number = -1;
                Side side = Side::Front;
                ASSERT_TRUE(readChartCode(page, number, side)) << dpi << " " << colour << " " << c.number;
                EXPECT_EQ(number, c.number);
                EXPECT_EQ(side, c.side);
            }
        }
    }
}

TEST(Chart, CodeSurvivesCropOffsetsResamplingAndThresholding)
{
    for (bool colour : {false, true}) {
        const Image page = renderSheetSide(card(), Side::Back, 200, colour, 321);
        // Each variant disturbs the page differently: cut on the left with one padded row at the
        // bottom, padded all round, shrunk, shifted and then enlarged, and shifted and then
        // reduced to black and white. The reader has to find the code without relying on exact
        // positions, scale or grey levels.
        const Image variants[] = {
            crop(page, 3, 2, page.width - 5, page.height - 1),
            crop(page, -3, -3, page.width + 4, page.height + 6),
            nearestScale(page, 0.97),
            nearestScale(crop(page, 2, -2, page.width, page.height), 1.04),
            thresholded(crop(page, -2, 3, page.width + 1, page.height - 4)),
        };
        for (const Image& v : variants) {
            int number = -1;
            Side side = Side::Front;
            ASSERT_TRUE(readChartCode(v, number, side)) << colour << " " << v.width << "x" << v.height;
            EXPECT_EQ(number, 321);
            EXPECT_EQ(side, Side::Back);
        }
    }
}

TEST(Chart, PagesWithoutACodeAreNotRead)
{
    Image blank;
    blank.width = 1654;
    blank.height = 2339;
    blank.channels = 1;
    blank.pixels.assign(static_cast<size_t>(blank.width) * blank.height, 235);
    int number = -1;
    Side side = Side::Front;
    EXPECT_FALSE(readChartCode(blank, number, side));
    EXPECT_FALSE(readChartCode(Image(), number, side));
    Image chart = renderSheetSide(a4(), Side::Front, 200, false, 5);
    Image upsideDown = chart;
    // Reversing the whole array turns the page by 180 degrees. That holds only for a grey page;
    // with three channels it would also swap the channel order within each pixel.
    std::reverse(upsideDown.pixels.begin(), upsideDown.pixels.end());
    EXPECT_FALSE(readChartCode(upsideDown, number, side));
    Image truncated = chart;
    // Width and height still claim a full page while only 100 bytes are left, so the reader has to
    // compare the buffer with the dimensions before indexing into it.
    truncated.pixels.resize(100);
    EXPECT_FALSE(readChartCode(truncated, number, side));
}

TEST(Chart, ChartHasPaperWhiteInkAndBrightEdges)
{
    const Image page = renderSheetSide(a4(), Side::Front, 200, false, 1);
    ASSERT_EQ(page.width, 1654);
    size_t dark = 0;
    for (uint8_t p : page.pixels)
        dark += p < 50;
    // At 1654 x 2339 pixels this asks for more than 77374 dark ones, about 2 percent of the page.
    EXPECT_GT(dark, page.pixels.size() / 50); // there is ink
    // The box must reach all four borders. Ink along a whole edge would make the sheet look
    // smaller than it is when it is located by brightness.
    const Box b = brightBox(page);
    EXPECT_EQ(b.x0, 0);
    EXPECT_EQ(b.y0, 0);
    EXPECT_EQ(b.x1, page.width - 1);
    EXPECT_EQ(b.y1, page.height - 1);
    EXPECT_EQ(page.pixels[0], 235); // paper white in the corner
    EXPECT_EQ(page.pixels[page.pixels.size() - 1], 235);
}

TEST(SheetEncoding, UprightSheetSitsCentredOnTheBackingWithMargins)
{
    Sheet sheet = a4();
    const std::vector<uint8_t> raw = encodeSheet(sheet, 200, false, 9);
    const int margin = 79; // 10 mm at 200 dpi
    // A grey line has 1728 pixels per side at one byte each, and front and back together make 3456
    // bytes. With 2339 + 158 = 2497 lines, the data is 8629632 bytes long.
    ASSERT_EQ(raw.size(), static_cast<size_t>(3456) * (2339 + 2 * margin));
    Image front, back;
    simtest::decodeRaw(raw, 200, false, front, back);
    // 37 pixels of backing on either side. As the sheet is centred, the same cut fits the back
    // too, although the back is mirrored.
    const int left = (1728 - 1654) / 2;
    for (Side side : {Side::Front, Side::Back}) {
        const Image& got = side == Side::Front ? front : back;
        const Image want = renderSheetSide(sheet, side, 200, false, 9);
        // Grey data must survive encoding and decoding without any loss, so the pixels are
        // compared exactly.
        EXPECT_EQ(crop(got, left, margin, 1654, 2339).pixels, want.pixels);
        EXPECT_EQ(got.pixels[0], 20); // the backing
        EXPECT_EQ(got.pixels[static_cast<size_t>(margin - 1) * 1728 + 864], 20);
        EXPECT_EQ(got.pixels[static_cast<size_t>(1000) * 1728 + left - 1], 20);
        int number = 0;
        Side read = Side::Front;
        ASSERT_TRUE(readChartCode(crop(got, left, margin, 1654, 2339), number, read));
        EXPECT_EQ(number, 9);
        EXPECT_EQ(read, side);
    }
}

TEST(SheetEncoding, OffsetAndTiltAppearMirroredOnTheBack)
{
    Sheet sheet; // small enough to stay inside the scan line when turned
    sheet.widthMm = 150;
    sheet.heightMm = 200;
    sheet.offsetMm = 5;
    sheet.tiltDeg = 3;
    sheet.number = 2;
    const std::vector<uint8_t> raw = encodeSheet(sheet, 200, false, 1);
    Image front, back;
    simtest::decodeRaw(raw, 200, false, front, back);
    const double a = 3 * M_PI / 180;
    // The box around a turned rectangle is w cos a + h sin a wide and w sin a + h cos a high. Here
    // 1181.1 x 1574.8 pixels turned by 3 degrees need about 1261.9 x 1634.5, and the two margins
    // bring the page to roughly 1792 lines.
    const double w = 150 * 200 / 25.4, h = 200 * 200 / 25.4;
    const double boxW = w * std::cos(a) + h * std::sin(a);
    const double boxH = w * std::sin(a) + h * std::cos(a);
    EXPECT_NEAR(front.height, boxH + 2 * 79, 2);
    // About 39.4 pixels, so the centre is expected near 903.4 on the front and 824.6 on the back,
    // to either side of the line's middle at 864.
    const double shift = 5 * 200 / 25.4;
    for (Side side : {Side::Front, Side::Back}) {
        const Image& img = side == Side::Front ? front : back;
        const Box b = brightBox(img);
        const double centreX = (b.x0 + b.x1 + 1) / 2.0;
        EXPECT_NEAR(b.x1 + 1 - b.x0, boxW, 3);
        EXPECT_NEAR(b.y1 + 1 - b.y0, boxH, 3);
        EXPECT_NEAR(b.y0, 79, 2);
        // Turned clockwise, the sheet's top left corner is its highest point; on the back everything is mirrored.
        int sumX = 0, count = 0;
        // Averages the bright columns of the topmost sheet row, which holds just the tip of the
        // highest corner. By the rotation that corner lies some 549 pixels from the centre, well
        // beyond the 400 asked for below, while an upright sheet would average out at the centre.
        for (int x = 0; x < img.width; ++x)
            if (img.pixels[static_cast<size_t>(b.y0) * img.width + x] > 50) {
                sumX += x;
                ++count;
            }
        ASSERT_GT(count, 0);
        const double topX = double(sumX) / count;
        if (side == Side::Front) {
            EXPECT_NEAR(centreX, 864 + shift, 2);
            EXPECT_LT(topX, centreX - 400);
        } else {
            EXPECT_NEAR(centreX, 864 - shift, 2);
            EXPECT_GT(topX, centreX + 400);
        }
    }
}

TEST(SheetEncoding, ColourSheetShowsTheChartColours)
{
    Sheet sheet = card();
    const std::vector<uint8_t> raw = encodeSheet(sheet, 300, true, 4);
    Image front, back;
    simtest::decodeRaw(raw, 300, true, front, back);
    const Image want = renderSheetSide(sheet, Side::Front, 300, true, 4);
    const int margin = 118; // 10 mm at 300 dpi
    const int left = (2592 - want.width) / 2;
    const Image got = crop(front, left, margin, want.width, want.height);
    // Counts channel values, not pixels. A difference of up to 3 is allowed for the conversion to
    // the scanner's colour format and back.
    size_t close = 0;
    for (size_t i = 0; i < got.pixels.size(); ++i)
        close += std::abs(got.pixels[i] - want.pixels[i]) <= 3;
    // Chroma is shared by pixel pairs, so only edges inside a pair differ.
    EXPECT_GT(close, got.pixels.size() * 97 / 100);
    int number = 0;
    Side side = Side::Back;
    ASSERT_TRUE(readChartCode(got, number, side));
    EXPECT_EQ(number, 4);
    EXPECT_EQ(side, Side::Front);
    // The backing stays dark in colour too.
    EXPECT_LT(front.pixels[0], 30);
    EXPECT_LT(front.pixels[1], 30);
    EXPECT_LT(front.pixels[2], 30);
}

// With a raw length set, resolution, colour and number must have no influence: two calls that
// differ in all three give the same 1000 bytes. That makes such sheets usable as known data
// wherever only the transfer matters.
TEST(SheetEncoding, RawLengthSheetsAreAFixedPattern)
{
    Sheet sheet;
    sheet.rawLength = 1000;
    const std::vector<uint8_t> a = encodeSheet(sheet, 200, false, 1);
    const std::vector<uint8_t> b = encodeSheet(sheet, 600, true, 7);
    ASSERT_EQ(a.size(), 1000u);
    EXPECT_EQ(a, b);
    EXPECT_GT(std::count(a.begin(), a.end(), a[0]), 0);
    EXPECT_LT(std::count(a.begin(), a.end(), a[0]), 50); // not a constant fill
}
