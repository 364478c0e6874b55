// The proofs of darkness that spare the box searches most of their pixel
// look-ups: the bright columns of a page row against the grey values one by
// one, and whole pages with bright specks where the proofs meet them (the
// dark corners between the sheet and its box, the page's first and last
// columns) against the step-by-step version.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "imgsource.h"
#include "reference.h"
#include "sheet_pipeline.h"
#include "synthetic.h"

using namespace savrin;

namespace {

int pageWidth(int dpi)
{
    return int(dpi * 8.64f * 2) / 2;
}

// Mostly dark bytes with bright ones scattered in, some just above and
// just at the threshold of 50.
std::vector<uchar> speckledBytes(size_t n, uint32_t seed)
{
    std::vector<uchar> bytes(n);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t r = synthetic::mix(uint32_t(i) * 2654435761u ^ seed);
        const uint32_t kind = r % 16;
        bytes[i] = kind == 0 ? uchar(r >> 8) : kind == 1 ? uchar(50 + (r >> 8) % 3) : uchar((r >> 8) % 50);
    }
    return bytes;
}

// What firstBright and lastBright must give, from greyAt pixel by pixel, for
// columns up to the width (the last is the next row's first pixel).
template <class Page> int firstByPixels(const Page& p, int row, int from, int to, int t)
{
    for (int c = std::max(from, 0); c < to; ++c)
        if (p.greyAt(row, c) > t)
            return c;
    return to;
}

template <class Page> int lastByPixels(const Page& p, int row, int from, int to, int t)
{
    for (int c = to - 1; c >= std::max(from, 0); --c)
        if (p.greyAt(row, c) > t)
            return c;
    return std::max(from, 0) - 1;
}

template <class Page> void expectBrightColumnsOf(const Page& p, uint32_t seed)
{
    const int w = p.width(), h = p.height();
    std::vector<int> ends = {0, 1, 7, 8, 9, 15, 16, 17, 31, 33, w / 2, w - 17, w - 16, w - 9, w - 1, w, w + 1};
    for (int i = 0; i < 12; ++i)
        ends.push_back(int(synthetic::mix(seed + uint32_t(i)) % uint32_t(w + 2)));
    ends.erase(std::remove_if(ends.begin(), ends.end(), [&](int e) { return e < 0 || e > w + 1; }), ends.end());
    // Every pixel alone, at the thresholds around its grey value g (bright
    // up to g - 1, dark from g on): the exact limit of the grey value.
    for (int row = 0; row <= h; ++row)
        for (int c = 0; c <= w; ++c) {
            const int g = p.greyAt(row, c);
            for (int t = std::max(g - 2, 0); t <= std::min(g + 1, 254); ++t) {
                const bool bright = g > t;
                ASSERT_EQ(p.firstBright(row, c, c + 1, t), bright ? c : c + 1) << row << " " << c << " " << t;
                ASSERT_EQ(p.lastBright(row, c, c + 1, t), bright ? c : c - 1) << row << " " << c << " " << t;
            }
        }
    for (int t : {-1, 0, 50, 51, 254, 255}) {
        for (int row : {0, 1, h / 2, h - 1, h, h + 3}) {
            for (int from : ends) {
                for (int to : ends) {
                    if (to < from || from < 0)
                        continue;
                    SCOPED_TRACE(testing::Message()
                                 << "threshold " << t << ", row " << row << ", columns " << from << ".." << to);
                    ASSERT_EQ(p.firstBright(row, from, to, t), firstByPixels(p, row, from, to, t));
                    ASSERT_EQ(p.lastBright(row, from, to, t), lastByPixels(p, row, from, to, t));
                }
            }
        }
    }
}

} // namespace

// Both sides of raw grey and colour sheets (their bursts converted 16 bytes
// at a time), and packed pages of odd widths.
TEST(BrightColumns, MatchTheGreyValuesPixelByPixel)
{
    for (int channels : {1, 3}) {
        for (int dpi : {50, 100}) {
            SCOPED_TRACE(testing::Message() << channels << " channels, " << dpi << " dpi");
            const int lineLen = channels == 1 ? 2 * pageWidth(dpi) : 4 * pageWidth(dpi);
            const std::vector<uchar> raw = speckledBytes(size_t(lineLen) * 7, uint32_t(dpi + channels));
            detail::SheetLayout layout;
            std::string why;
            ASSERT_TRUE(detail::computeLayout(raw.data(), int(raw.size()), dpi, channels, 8.64f, layout, why));
            detail::ReusableBuffer ring;
            for (int side : {0, 1}) {
                SCOPED_TRACE(testing::Message() << "side " << side);
                detail::RawSideRows page(raw.data(), layout, side, ring);
                expectBrightColumnsOf(page, uint32_t(side));
            }
        }
        for (int w : {1, 37, 433}) {
            SCOPED_TRACE(testing::Message() << channels << " channels, packed, width " << w);
            const std::vector<uchar> pixels = speckledBytes(size_t(w) * 5 * channels, uint32_t(w));
            detail::PackedPageRows page(pixels.data(), w, 5, channels);
            expectBrightColumnsOf(page, uint32_t(w));
        }
    }
}

namespace {

struct SpeckCase {
    int dpi, h;
    double sheetW, sheetH, cx, cy, tilt;
};

// Bright specks and short runs (1 to 12 pixels, 1 to 3 rows) in the dark
// corners between a tilted sheet and its box, where the proofs of darkness
// meet them: each a run too short to count, one that counts on the canvas
// only, or a single pixel just above the threshold; also some on the
// page's first and last columns.
void addSpecks(synthetic::Page& p, const synthetic::SheetPlacement& s, uint32_t seed)
{
    const double t = s.tiltDeg * 3.14159265358979323846 / 180.0;
    const double ct = std::cos(t), st = std::sin(t);
    const double halfW = std::fabs(s.width / 2 * ct) + std::fabs(s.height / 2 * st);
    const double halfH = std::fabs(s.width / 2 * st) + std::fabs(s.height / 2 * ct);
    auto paint = [&](int x, int y, int len, int rows, int value) {
        for (int yy = std::max(y, 0); yy < std::min(y + rows, p.h); ++yy)
            for (int xx = std::max(x, 0); xx < std::min(x + len, p.w); ++xx)
                std::fill_n(p.pixels.begin() + (size_t(yy) * p.w + xx) * p.channels, p.channels, uchar(value));
    };
    uint32_t r = seed * 7919u;
    int placed = 0;
    for (int tries = 0; tries < 20000 && placed < 80; ++tries) {
        r = synthetic::mix(r + 1);
        const double x = s.centreX - halfW + (r % 10007) / 10007.0 * 2 * halfW;
        const double y = s.centreY - halfH + ((r >> 14) % 10007) / 10007.0 * 2 * halfH;
        const double dx = x + 0.5 - s.centreX, dy = y + 0.5 - s.centreY;
        const double u = dx * ct + dy * st, v = -dx * st + dy * ct;
        // Outside the sheet, by a few pixels at most or anywhere in the corner.
        if (std::fabs(u) <= s.width / 2 + 1 && std::fabs(v) <= s.height / 2 + 1)
            continue;
        const int len = 1 + int(synthetic::mix(r) % 12);
        const int rows = 1 + int((r >> 28) % 3);
        const int value = (r >> 24) % 4 == 0 ? 51 + int((r >> 20) % 3) : 200;
        paint(int(x), int(y), len, rows, value);
        ++placed;
    }
    // Right beside the sheet's edges, one to three pixels out: where the
    // proofs end and the pixels are looked at one by one.
    for (int i = 0; i < 120; ++i) {
        r = synthetic::mix(r + 1);
        const double along = ((r % 1001) / 1000.0 - 0.5);
        const double out = 1.5 + (r >> 12) % 3;
        double u = 0, v = 0;
        switch ((r >> 20) % 4) {
        case 0:
            u = -s.width / 2 - out, v = along * s.height;
            break;
        case 1:
            u = s.width / 2 + out, v = along * s.height;
            break;
        case 2:
            u = along * s.width, v = -s.height / 2 - out;
            break;
        default:
            u = along * s.width, v = s.height / 2 + out;
            break;
        }
        // Back from sheet to page coordinates.
        const double x = s.centreX - 0.5 + u * ct - v * st, y = s.centreY - 0.5 + u * st + v * ct;
        paint(int(std::floor(x)), int(std::floor(y)), 1 + int((r >> 24) % 3), 1, (r >> 28) % 2 ? 200 : 52);
    }
    for (int i = 0; i < 6; ++i) {
        r = synthetic::mix(r + 1);
        const int y = int(r % uint32_t(p.h));
        paint(i % 2 == 0 ? 0 : p.w - 1, y, 1, 2, 230);
    }
}

class SpeckledSheet : public testing::TestWithParam<SpeckCase>
{
};

} // namespace

TEST_P(SpeckledSheet, SameBytesAsTheStepsOneAfterTheOther)
{
    const SpeckCase& c = GetParam();
    const int w = pageWidth(c.dpi);
    ImageSteps steps;
    for (int channels : {1, 3}) {
        SCOPED_TRACE(testing::Message() << channels << " channels");
        const synthetic::SheetPlacement frontAt{c.sheetW, c.sheetH, c.cx, c.cy, c.tilt};
        const synthetic::SheetPlacement backAt{c.sheetW, c.sheetH, c.cx + 5, c.cy - 3, -c.tilt};
        synthetic::Page front = synthetic::tiltedSheet(w, c.h, channels, frontAt, unsigned(w + channels));
        synthetic::Page back = synthetic::tiltedSheet(w, c.h, channels, backAt, unsigned(w + 11));
        addSpecks(front, frontAt, uint32_t(c.dpi + channels));
        addSpecks(back, backAt, uint32_t(c.dpi * 3 + channels));
        const std::vector<uchar> raw = synthetic::encode(front, back, c.dpi);
        const reference::StraightPages pages = reference::straighten(raw.data(), int(raw.size()), c.dpi, channels);
        ASSERT_TRUE(pages.side[0].rotated);
        ASSERT_TRUE(pages.side[1].rotated);
        const reference::SheetFiles ref = reference::files(pages, false, -1);
        auto info = makeSheet(raw, c.dpi, channels);
        SheetBmps out;
        processSheet(steps, info.get(), out);
        ASSERT_FALSE(out.dropped);
        EXPECT_TRUE(std::vector<uchar>(out.front, out.front + out.frontLen) == ref.front);
        EXPECT_TRUE(std::vector<uchar>(out.back, out.back + out.backLen) == ref.back);

        // The same front page, packed, and with an odd width.
        for (int cut : {0, 1}) {
            synthetic::Page p = front;
            if (cut) {
                p.w = w - 3;
                p.pixels.clear();
                for (int y = 0; y < p.h; ++y)
                    p.pixels.insert(p.pixels.end(), front.pixels.begin() + size_t(y) * w * channels,
                                    front.pixels.begin() + (size_t(y) * w + p.w) * channels);
            }
            SCOPED_TRACE(testing::Message() << "packed, width " << p.w);
            const reference::TiltResult expected = reference::tilt(p.pixels.data(), p.w, p.h, channels);
            int rw = p.w, rh = p.h;
            uchar* result = ImgProcessTestAccess::tiltCorrection(steps.proc, p.pixels.data(), rw, rh, channels);
            ASSERT_NE(result, p.pixels.data());
            EXPECT_EQ(rw, expected.w);
            EXPECT_EQ(rh, expected.h);
            if (rw == expected.w && rh == expected.h) {
                EXPECT_TRUE(std::equal(expected.pixels.begin(), expected.pixels.end(), result));
            }
            delete[] result;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, SpeckledSheet,
    testing::Values(SpeckCase{100, 1000, 700, 850, 432, 500, 2.5}, SpeckCase{100, 1000, 700, 850, 430, 505, -3.0},
                    SpeckCase{200, 1150, 1300, 950, 864, 575, 1.5}, SpeckCase{200, 1150, 1300, 950, 864, 575, -2.0},
                    // Cut off at the bottom: the box reaches the page's last row, and the canvas
                    // samples past it.
                    SpeckCase{100, 800, 700, 900, 432, 560, 2.0}, SpeckCase{100, 800, 700, 900, 432, 560, -2.0}),
    [](const testing::TestParamInfo<SpeckCase>& info) {
        const SpeckCase& c = info.param;
        return std::to_string(c.dpi) + "dpi_tilt" + (c.tilt < 0 ? "m" : "") +
               std::to_string(int(std::fabs(c.tilt) * 10)) + "_" + std::to_string(info.index);
    });
