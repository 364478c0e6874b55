// The raw line layout the device sends: the fixed pixel positions of the
// host's split, and round trips through an independent step-by-step reader.

#include "rawreference.h"
#include "scannersim.h"

#include <gtest/gtest.h>

#include <random>

using namespace scansim;
using simtest::decodeRaw;
using simtest::hostConvert;

namespace {

// Checks how encodePages weaves a front and a back page into the raw lines the device sends. Some
// tests mark one pixel or pair and look for it at a fixed line offset; others encode random pages
// and take them apart again with decodeRaw, so encoder and reader must agree on every step. The
// colour half of that reader, hostConvert, is itself pinned to fixed values. The two page helpers
// build the input, and random pages depend only on their seed, so a failure repeats.
Image page(int width, int height, int channels, uint8_t fill)
{
    Image img;
    img.width = width;
    img.height = height;
    img.channels = channels;
    // The cast comes first so that the whole product is computed in size_t, not int.
    img.pixels.assign(static_cast<size_t>(width) * height * channels, fill);
    return img;
}

Image randomPage(int width, int height, int channels, uint32_t seed)
{
    Image img = page(width, height, channels, 0);
    std::mt19937 rng(seed);
    for (auto& p : img.pixels)
        p = static_cast<uint8_t>(rng());
    return img;
}

} // namespace

struct GreyPosition {
    Side side;
    int pixel;
    int lineByte;
};

// The line runs against the page because rows are mirrored. Front pixel 0 is mirrored to column
// 1727, the last byte of the last front block; reversing the two-byte units moves it to byte 1 of
// that block, and undoing the three-way split puts it at 3441. Back pixel 0 lies one 16-byte block
// earlier, at 3425.
TEST(RawLayout, GreyPixelsLandOnTheirLineBytes)
{
    const GreyPosition cases[] = {
        {Side::Front, 0, 3441},  {Side::Front, 1, 3440},  {Side::Front, 2, 3443},  {Side::Front, 3, 3442},
        {Side::Front, 16, 3345}, {Side::Front, 1724, 29}, {Side::Front, 1725, 28}, {Side::Front, 1726, 31},
        {Side::Front, 1727, 30}, {Side::Back, 0, 3425},   {Side::Back, 1, 3424},   {Side::Back, 2, 3427},
        {Side::Back, 3, 3426},   {Side::Back, 1724, 13},  {Side::Back, 1725, 12},  {Side::Back, 1726, 15},
        {Side::Back, 1727, 14},
    };
    for (const auto& c : cases) {
        Image front = page(1728, 1, 1, 0);
        Image back = page(1728, 1, 1, 0);
        (c.side == Side::Front ? front : back).pixels[c.pixel] = 200;
        const std::vector<uint8_t> raw = encodePages(front, back, 200, false);
        ASSERT_EQ(raw.size(), 3456u);
        EXPECT_EQ(raw[c.lineByte], 200) << "pixel " << c.pixel;
        // All other pixels are 0, so a second 200 would mean the pixel was copied to another place
        // as well.
        EXPECT_EQ(std::count(raw.begin(), raw.end(), 200), 1) << "pixel " << c.pixel;
    }
}

struct ColourPosition {
    Side side;
    int pixel;     // first pixel of a pair
    int firstUnit; // unit carrying its Y and the pair's V; the next unit carries the second Y and U
};

// Two neighbouring pixels share one U and one V, so a pair is the smallest thing that can be
// placed. Front pixel 0 gives unit 3448, which is bytes 6896 to 6899 of the 6912-byte line: Y, V,
// second Y, U.
TEST(RawLayout, ColourPairsLandOnTheirUnits)
{
    const ColourPosition cases[] = {
        {Side::Front, 0, 3448}, {Side::Front, 8, 3400}, {Side::Back, 0, 3440}, {Side::Back, 1726, 6}};
    const uint8_t base[3] = {235, 235, 235};
    const uint8_t mark[3] = {200, 40, 90};
    for (const auto& c : cases) {
        Image front = page(1728, 1, 3, 235);
        Image back = page(1728, 1, 3, 235);
        Image& target = c.side == Side::Front ? front : back;
        // Both pixels get the same colour, so the shared chroma suits each of them and both can be
        // compared with the mark.
        for (int p = c.pixel; p < c.pixel + 2; ++p)
            std::copy(mark, mark + 3, &target.pixels[p * 3]);
        const std::vector<uint8_t> plain = encodePages(page(1728, 1, 3, 235), page(1728, 1, 3, 235), 200, true);
        const std::vector<uint8_t> raw = encodePages(front, back, 200, true);
        ASSERT_EQ(raw.size(), 6912u);
        // Only the pair's two units differ from a plain line.
        for (size_t i = 0; i < raw.size(); ++i) {
            // Units are two bytes wide, so i / 2 is the unit that byte i belongs to.
            const bool inPair =
                i / 2 == static_cast<size_t>(c.firstUnit) || i / 2 == static_cast<size_t>(c.firstUnit) + 1;
            if (!inPair) {
                EXPECT_EQ(raw[i], plain[i]) << "pixel " << c.pixel << " byte " << i;
            }
        }
        const int u0 = 2 * c.firstUnit;
        uint8_t out[3];
        for (int k = 0; k < 2; ++k) {
            hostConvert(raw[u0 + 2 * k], /*U*/ raw[u0 + 3], /*V*/ raw[u0 + 1], out);
            // The viewer shows the host's third byte as red and its first as blue.
            EXPECT_NEAR(out[2], mark[0], 2) << "pixel " << c.pixel + k;
            EXPECT_NEAR(out[1], mark[1], 2);
            EXPECT_NEAR(out[0], mark[2], 2);
        }
        (void)base;
    }
}

// Pins the integer arithmetic, including the cut to 0..255. For Y, U, V of 128 the first byte is
// (38144 + 52608 - 57344) >> 8 = 130, rounded down from 130.5.
TEST(RawLayout, ReferenceConversionMatchesTheHostsValues)
{
    struct Case {
        int y, u, v;
        uint8_t r, g, b; // the host's computed bytes in its order
    };
    const Case cases[] = {{0, 0, 0, 0, 135, 0},
                          {16, 128, 128, 0, 0, 0},
                          {128, 128, 128, 130, 128, 130},
                          {235, 128, 128, 255, 253, 255},
                          {255, 255, 255, 255, 121, 255}};
    for (const auto& c : cases) {
        uint8_t out[3];
        hostConvert(c.y, c.u, c.v, out);
        EXPECT_EQ(out[0], c.r);
        EXPECT_EQ(out[1], c.g);
        EXPECT_EQ(out[2], c.b);
    }
}

// Grey bytes are only moved, never converted, so the comparison is exact. Front and back use
// different seeds, so swapped sides would fail too.
TEST(RawLayout, GreyPagesComeBackExactlyAtEveryResolution)
{
    for (int dpi : {200, 300, 600}) {
        const int w = simtest::pageWidthFor(dpi);
        const Image front = randomPage(w, 7, 1, dpi);
        const Image back = randomPage(w, 7, 1, dpi + 1);
        const std::vector<uint8_t> raw = encodePages(front, back, dpi, false);
        ASSERT_EQ(raw.size(), static_cast<size_t>(2 * w * 7)) << dpi;
        Image f, b;
        decodeRaw(raw, dpi, false, f, b);
        EXPECT_EQ(f.pixels, front.pixels) << dpi;
        EXPECT_EQ(b.pixels, back.pixels) << dpi;
    }
}

// Conversion to YUV and back loses a little, so each channel may be off by up to 2.
TEST(RawLayout, ColourPagesComeBackWithinRounding)
{
    for (int dpi : {200, 300, 600}) {
        const int w = simtest::pageWidthFor(dpi);
        // Both pixels of a pair share their chroma, so the pages are made of equal pairs.
        Image front = randomPage(w, 5, 3, 7 * dpi);
        Image back = randomPage(w, 5, 3, 7 * dpi + 1);
        for (Image* img : {&front, &back}) {
            for (auto& p : img->pixels)
                p = static_cast<uint8_t>(24 + p * 200 / 255); // inside the range YUV can carry
            // Copies the first pixel of each pair over the second. All three widths are even, so
            // no pair spans two rows.
            for (size_t px = 0; px + 1 < img->pixels.size() / 3; px += 2)
                std::copy(&img->pixels[px * 3], &img->pixels[px * 3 + 3], &img->pixels[px * 3 + 3]);
        }
        const std::vector<uint8_t> raw = encodePages(front, back, dpi, true);
        ASSERT_EQ(raw.size(), static_cast<size_t>(4 * w * 5));
        Image f, b;
        decodeRaw(raw, dpi, true, f, b);
        int worst = 0;
        for (size_t i = 0; i < front.pixels.size(); ++i) {
            worst = std::max(worst, std::abs(f.pixels[i] - front.pixels[i]));
            worst = std::max(worst, std::abs(b.pixels[i] - back.pixels[i]));
        }
        EXPECT_LE(worst, 2) << dpi;
    }
}

// Refusal shows as an empty result: a width that is not the line's, sides of unequal height,
// one-channel pages sent as colour, an unknown resolution.
TEST(RawLayout, PagesThatDoNotFitTheLineAreRefused)
{
    EXPECT_TRUE(encodePages(page(1727, 2, 1, 0), page(1727, 2, 1, 0), 200, false).empty());
    EXPECT_TRUE(encodePages(page(1728, 2, 1, 0), page(1728, 3, 1, 0), 200, false).empty());
    EXPECT_TRUE(encodePages(page(1728, 2, 1, 0), page(1728, 2, 1, 0), 200, true).empty());
    EXPECT_TRUE(encodePages(page(1728, 2, 1, 0), page(1728, 2, 1, 0), 250, false).empty());
    // Pages without rows also give no bytes, so an empty result alone does not tell a refusal from
    // an empty page.
    EXPECT_EQ(encodePages(page(1728, 0, 1, 0), page(1728, 0, 1, 0), 200, false).size(), 0u);
}
