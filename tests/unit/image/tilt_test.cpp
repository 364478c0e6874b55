// Tilt correction: finding the sheet, measuring its edges, turning and
// cropping the page.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>

#include "imgprocess_access.h"
#include "imgsource.h"
#include "reference.h"
#include "synthetic.h"

using namespace savrin;
using Access = ImgProcessTestAccess;
using synthetic::Page;

namespace {

// Result of one call; frees a new buffer, never the page itself.
struct Corrected {
    const uchar* page = nullptr;
    uchar* out = nullptr;
    int w = 0, h = 0;
    std::vector<QString> log;
    bool same() const { return out == page; }
    ~Corrected()
    {
        if (out != page)
            delete[] out;
    }
};

void correct(Page& p, Corrected& r)
{
    ImageSteps s;
    LogCapture log;
    r.page = p.pixels.data();
    r.w = p.w;
    r.h = p.h;
    r.out = Access::tiltCorrection(s.proc, p.pixels.data(), r.w, r.h, p.channels);
    r.log = log.lines();
}

bool rotated(const Corrected& r, double* theta = nullptr)
{
    for (const QString& l : r.log) {
        if (l.startsWith("rotate angle = ")) {
            if (theta)
                *theta = l.mid(15).toDouble();
            return true;
        }
    }
    return false;
}

Page blank(int w, int h, int channels, uchar value = 0)
{
    Page p;
    p.w = w;
    p.h = h;
    p.channels = channels;
    p.pixels.assign(size_t(w) * h * channels, value);
    return p;
}

// Fills every pixel for which the function gives a value > 0.
void paint(Page& p, const std::function<int(int x, int y)>& value)
{
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
            const int v = value(x, y);
            if (v > 0)
                std::fill_n(p.pixels.begin() + (size_t(y) * p.w + x) * p.channels, p.channels, uchar(v));
        }
}

int greyAt(const uchar* px, int channels, size_t i)
{
    const uchar* p = px + i * channels;
    return channels == 1 ? p[0] : (30 * p[0] + 59 * p[1] + 11 * p[2]) / 100;
}

// Column of the first pixel of the first bright run of 9 or more in a row,
// seen from the left (fromLeft) or from the right; -1 if there is none.
int edgeColumn(const uchar* px, int w, int channels, int y, bool fromLeft)
{
    int run = 0;
    for (int i = 0; i < w; ++i) {
        const int x = fromLeft ? i : w - 1 - i;
        if (greyAt(px, channels, size_t(y) * w + x) > 50) {
            if (++run == 9)
                return fromLeft ? x - 8 : x + 8;
        } else {
            run = 0;
        }
    }
    return -1;
}

} // namespace

// An 864-pixel-wide page is its own detection image, so single pixels show
// the run rule and the threshold directly.
TEST(TiltCorrection, BrightnessThresholdAndRunLength)
{
    struct Case {
        int value, runLength;
        bool found;
    } cases[] = {
        {51, 9, true}, {50, 9, false}, {255, 8, false}, {51, 20, true}, {0, 0, false},
    };
    for (const Case& c : cases) {
        for (int channels : {1, 3}) {
            SCOPED_TRACE(testing::Message()
                         << "value " << c.value << ", run " << c.runLength << ", " << channels << " channels");
            Page p = blank(864, 30, channels, 50);
            paint(p, [&](int x, int y) { return y == 10 && x >= 100 && x < 100 + c.runLength ? c.value : 0; });
            // Short bright runs elsewhere never count.
            paint(p, [&](int x, int y) { return y == 20 && x % 10 < 8 ? 255 : 0; });
            Corrected r;
            correct(p, r);
            EXPECT_FALSE(rotated(r));
            if (!c.found) {
                EXPECT_TRUE(r.same());
                EXPECT_EQ(r.w, 864);
                EXPECT_EQ(r.h, 30);
                continue;
            }
            ASSERT_FALSE(r.same());
            EXPECT_EQ(r.w, c.runLength);
            EXPECT_EQ(r.h, 1);
            for (int i = 0; i < c.runLength * channels; ++i)
                EXPECT_EQ(r.out[i], c.value);
        }
    }
}

TEST(TiltCorrection, UprightSheetIsCroppedNotTurned)
{
    for (int channels : {1, 3}) {
        SCOPED_TRACE(channels);
        Page p = blank(864, 400, channels, 20);
        const uchar rgb[3] = {200, 120, 60}; // grey 137
        for (int y = 60; y < 340; ++y)
            for (int x = 200; x < 700; ++x)
                for (int k = 0; k < channels; ++k)
                    p.pixels[(size_t(y) * 864 + x) * channels + k] = channels == 1 ? 180 : rgb[k];
        Corrected r;
        correct(p, r);
        EXPECT_FALSE(rotated(r));
        ASSERT_EQ(r.w, 500);
        ASSERT_EQ(r.h, 280);
        for (int i = 0; i < 500 * 280; ++i)
            for (int k = 0; k < channels; ++k)
                ASSERT_EQ(r.out[i * channels + k], channels == 1 ? 180 : rgb[k]) << "pixel " << i;
    }
}

// Sheets whose slant cannot be measured on both edges are cropped only.
TEST(TiltCorrection, UnmeasuredEdgeMeansCropOnly)
{
    struct Case {
        const char* what;
        std::function<int(int, int)> sheet;
        int left, top, width, height;
    } cases[] = {
        {"right edge jumps 6 columns every row",
         [](int x, int y) { return y >= 50 && y < 350 && x >= 200 + (y - 50) / 10 && x < 700 + (y % 2) * 6 ? 200 : 0; },
         200, 50, 506, 300},
        {"box narrower than 45 detection pixels",
         [](int x, int y) {
             return y >= 50 && y < 350 && x >= 300 + (y - 50) / 30 && x < 330 + (y - 50) / 30 ? 200 : 0;
         },
         300, 50, 39, 300},
        {"fewer than 10 rows in the middle of the box",
         [](int x, int y) { return y >= 50 && y < 62 && x >= 200 + (y - 50) * 3 && x < 600 + (y - 50) * 3 ? 200 : 0; },
         200, 50, 433, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page p = blank(864, 400, 1, 10);
        paint(p, c.sheet);
        Corrected r;
        correct(p, r);
        EXPECT_FALSE(rotated(r));
        ASSERT_FALSE(r.same());
        EXPECT_EQ(r.w, c.width);
        EXPECT_EQ(r.h, c.height);
        for (int y = 0; y < std::min(r.h, c.height); ++y)
            for (int x = 0; x < std::min(r.w, c.width); ++x)
                ASSERT_EQ(r.out[size_t(y) * r.w + x], p.pixels[size_t(c.top + y) * 864 + c.left + x]);
    }
}

// A sheet tilted on the backing comes out with upright edges, cut to its
// own size. A clockwise tilt makes both edges drift left going down the
// rows, so the page turns by a negative angle.
TEST(TiltCorrection, TiltedSheetComesOutUpright)
{
    struct Case {
        int w, h, channels;
        double tiltDeg;
    } cases[] = {
        {1728, 2300, 1, 3.0},
        {1728, 2300, 3, -2.5},
        {2592, 1400, 1, -1.0},
        {864, 1200, 1, 4.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << ", " << c.channels << " channels, " << c.tiltDeg
                                        << " degrees");
        const double sw = c.w * 0.75, sh = c.h * 0.8;
        Page p = synthetic::tiltedSheet(c.w, c.h, c.channels, {sw, sh, c.w / 2.0, c.h / 2.0, c.tiltDeg});
        Corrected r;
        correct(p, r);
        double theta = 0;
        ASSERT_TRUE(rotated(r, &theta));
        EXPECT_NEAR(theta, -c.tiltDeg * M_PI / 180.0, 0.006);
        // What is left of the slant adds a few pixels to the sheet's box.
        const double residual = 4 + sh * 0.004;
        EXPECT_NEAR(r.w, sw, residual);
        EXPECT_NEAR(r.h, sh, residual);
        int minL = r.w, maxL = -1, minR = r.w, maxR = -1;
        for (int y = r.h / 10; y < r.h * 9 / 10; ++y) {
            const int l = edgeColumn(r.out, r.w, c.channels, y, true);
            const int rr = edgeColumn(r.out, r.w, c.channels, y, false);
            minL = std::min(minL, l);
            maxL = std::max(maxL, l);
            minR = std::min(minR, rr);
            maxR = std::max(maxR, rr);
        }
        // Upright within a fraction of a degree over the sheet's height.
        EXPECT_LE(maxL - minL, residual);
        EXPECT_LE(maxR - minR, residual);
        EXPECT_GE(minL, 0);
        EXPECT_LT(maxR, r.w);
    }
}

// Bright runs that qualify only on the up-scaled detection image of a
// narrow page (3 bright, 2 dark pixels, repeating): the canvas holds no
// qualifying run, so the whole canvas comes back.
TEST(TiltCorrection, CanvasWithoutSheetIsReturnedWhole)
{
    Page p = blank(216, 300, 1, 0);
    paint(p, [](int x, int y) {
        if (y < 30 || y >= 270)
            return 0;
        const double offset = x - (20 + (y - 30) * 0.15);
        return offset >= 0 && offset < 148 && std::fmod(offset, 5.0) < 3.0 ? 220 : 0;
    });
    Corrected r;
    correct(p, r);
    ASSERT_TRUE(rotated(r));
    const reference::TiltResult ref = reference::tilt(p.pixels.data(), p.w, p.h, 1);
    ASSERT_TRUE(ref.rotated);
    EXPECT_EQ(r.w, r.h);
    EXPECT_GT(r.w, 240);
    EXPECT_EQ(r.w, ref.w);
    EXPECT_EQ(r.h, ref.h);
    EXPECT_TRUE(std::equal(ref.pixels.begin(), ref.pixels.end(), r.out));
}

TEST(TiltCorrection, RefusedPagesComeBackUnchanged)
{
    struct Case {
        const char* what;
        int w, h, channels;
        bool nullPage;
    } cases[] = {
        {"zero width", 0, 10, 1, false},
        {"zero height", 864, 0, 1, false},
        {"negative width", -864, 10, 1, false},
        {"negative height", 864, -10, 3, false},
        {"two channels", 864, 10, 2, false},
        {"no page", 864, 10, 1, true},
        {"pixel count over int", 65536, 65536, 1, false},
        {"byte count over int", 40000, 20000, 3, false},
    };
    uchar small[864 * 10 * 3] = {};
    std::fill(std::begin(small), std::end(small), 255);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageSteps s;
        int w = c.w, h = c.h;
        uchar* page = c.nullPage ? nullptr : small;
        EXPECT_EQ(Access::tiltCorrection(s.proc, page, w, h, c.channels), page);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
}

// The library's code against the step-by-step version, byte for byte: every
// page width the split produces (and narrow ones), grey and colour, upright
// and tilted, sheets inside the page and sheets cut off by its edges.
struct TiltCase {
    int w, h;
    double sheetW, sheetH, cx, cy, tilt;
};

class TiltMatchesStepByStep : public testing::TestWithParam<TiltCase>
{
};

TEST_P(TiltMatchesStepByStep, SameBytes)
{
    const TiltCase& c = GetParam();
    for (int channels : {1, 3}) {
        SCOPED_TRACE(testing::Message() << channels << " channels");
        Page p = synthetic::tiltedSheet(c.w, c.h, channels, {c.sheetW, c.sheetH, c.cx, c.cy, c.tilt},
                                        unsigned(c.w + channels));
        Corrected r;
        correct(p, r);
        const reference::TiltResult ref = reference::tilt(p.pixels.data(), p.w, p.h, channels);
        ASSERT_FALSE(ref.unchanged);
        ASSERT_FALSE(r.same());
        EXPECT_EQ(rotated(r), ref.rotated);
        ASSERT_EQ(r.w, ref.w);
        ASSERT_EQ(r.h, ref.h);
        EXPECT_TRUE(std::equal(ref.pixels.begin(), ref.pixels.end(), r.out));
        // The log line carries the angle to six significant digits.
        double theta = 0;
        if (rotated(r, &theta)) {
            EXPECT_NEAR(theta, ref.theta, std::fabs(ref.theta) * 1e-5);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, TiltMatchesStepByStep,
    testing::Values(TiltCase{1728, 1100, 1300, 850, 864, 550, 0.0}, TiltCase{1728, 1100, 1300, 850, 860, 560, 2.0},
                    TiltCase{1728, 1100, 1300, 850, 870, 540, -3.5}, TiltCase{2592, 800, 2100, 650, 1296, 400, 2.0},
                    TiltCase{2592, 800, 2100, 650, 1296, 400, -0.4}, TiltCase{5184, 700, 4400, 560, 2592, 350, 2.0},
                    TiltCase{5184, 700, 4400, 560, 2592, 350, -1.5}, TiltCase{864, 900, 700, 800, 430, 450, 5.0},
                    TiltCase{300, 500, 200, 400, 150, 250, -4.0}, TiltCase{216, 400, 150, 300, 108, 200, 3.0},
                    // Cut off at the bottom right: edges at the page border are not measured.
                    TiltCase{1728, 1200, 1500, 1300, 1100, 900, 2.5},
                    // Cut off at the bottom: the rotation samples past the page's end.
                    TiltCase{1728, 1200, 1300, 1300, 864, 900, 2.5}, TiltCase{1728, 1200, 1300, 1300, 864, 900, -2.5},
                    // Bright along the very bottom row.
                    TiltCase{1728, 900, 1700, 1600, 864, 600, 1.0}),
    [](const testing::TestParamInfo<TiltCase>& info) {
        const TiltCase& c = info.param;
        return std::to_string(c.w) + "x" + std::to_string(c.h) + "_tilt" + (c.tilt < 0 ? "m" : "") +
               std::to_string(int(std::fabs(c.tilt) * 10)) + "_" + std::to_string(info.index);
    });

// A speck of 12 pixels right of the sheet and above it: on the canvas its
// rows hold one short run only (shorter than two qualifying lengths), and
// that run's end is the box's right side.
TEST(TiltCorrection, ShortRunAloneInItsRowSetsTheRightSide)
{
    Page p = synthetic::tiltedSheet(864, 1000, 1, {600, 700, 432, 520, 2.0}, 5);
    paint(p, [](int x, int y) { return x >= 762 && x < 774 && y >= 80 && y < 105 ? 230 : 0; });
    Corrected r;
    correct(p, r);
    ASSERT_TRUE(rotated(r));
    const reference::TiltResult ref = reference::tilt(p.pixels.data(), p.w, p.h, 1);
    ASSERT_EQ(r.w, ref.w);
    ASSERT_EQ(r.h, ref.h);
    EXPECT_TRUE(std::equal(ref.pixels.begin(), ref.pixels.end(), r.out));
}

// Bright runs of 7 to 12 pixels scattered over the page around a tilted
// sheet, in rows above, below and beside it: whichever row holds the box's
// leftmost or rightmost qualifying pixel, on the detection image or on the
// canvas, and runs one pixel short of qualifying next to the box's ends,
// give the step-by-step version's box.
TEST(TiltCorrection, BoxEndsFromAnyRowMatchStepByStep)
{
    struct Case {
        int w, h;
        double tilt;
        uint32_t seed;
    } cases[] = {{864, 900, 2.0, 1},   {864, 900, -3.0, 2},   {864, 700, 0.0, 3},
                 {1728, 1000, 1.5, 4}, {1728, 1000, -2.0, 5}, {864, 900, 4.0, 6}};
    for (const Case& c : cases) {
        for (int channels : {1, 3}) {
            SCOPED_TRACE(testing::Message()
                         << c.w << "x" << c.h << " tilt " << c.tilt << ", " << channels << " channels");
            Page p = synthetic::tiltedSheet(c.w, c.h, channels, {c.w * 0.6, c.h * 0.6, c.w * 0.5, c.h * 0.5, c.tilt},
                                            c.seed);
            uint32_t r = c.seed * 7919u;
            for (int i = 0; i < 60; ++i) {
                r = synthetic::mix(r + 1);
                const int len = 7 + int(r % 6);
                const int x = int((r >> 4) % uint32_t(c.w - len));
                const int y = int((r >> 16) % uint32_t(c.h));
                const int rows = 1 + int((r >> 28) % 3);
                paint(p, [&](int px, int py) { return px >= x && px < x + len && py >= y && py < y + rows ? 200 : 0; });
            }
            Corrected out;
            correct(p, out);
            const reference::TiltResult ref = reference::tilt(p.pixels.data(), p.w, p.h, channels);
            ASSERT_FALSE(ref.unchanged);
            EXPECT_EQ(rotated(out), ref.rotated);
            ASSERT_EQ(out.w, ref.w);
            ASSERT_EQ(out.h, ref.h);
            EXPECT_TRUE(std::equal(ref.pixels.begin(), ref.pixels.end(), out.out));
        }
    }
}

// Stepwise rendering of raw sides into rows that lie apart, with foreign
// bytes between them: each row comes out as the step-by-step version has
// it (colour rows go through a staging block, grey ones straight), the
// bytes between rows stay as they were, and the steps hand back every row
// once, in order; rendered a step at a time into a band of rows instead,
// the rows are the same.
TEST(TiltCorrection, StepsFillSpacedRowsAndNothingBetween)
{
    const int dpi = 200, w = int(dpi * 8.64f * 2) / 2, h = 1000;
    for (int channels : {1, 3}) {
        for (double tilt : {2.0, -2.5}) {
            SCOPED_TRACE(testing::Message() << channels << " channels, tilt " << tilt);
            const Page front = synthetic::tiltedSheet(w, h, channels, {1300, 800, 860, 500, tilt}, 11);
            const Page back = synthetic::tiltedSheet(w, h, channels, {1250, 820, 870, 490, -tilt}, 12);
            std::vector<uchar> raw = synthetic::encode(front, back, dpi);
            if (channels == 3)
                for (size_t i = 1; i < raw.size(); i += 2)
                    raw[i] = uchar(100 + synthetic::mix(uint32_t(i / 4)) % 57);
            const reference::StraightPages ref = reference::straighten(raw.data(), int(raw.size()), dpi, channels);
            detail::SheetLayout layout;
            std::string why;
            ASSERT_TRUE(detail::computeLayout(raw.data(), int(raw.size()), dpi, channels, 8.64f, layout, why));
            for (int side = 0; side < 2; ++side) {
                SCOPED_TRACE(testing::Message() << "side " << side);
                const reference::TiltResult& want = ref.side[side];
                detail::ReusableBuffer ring;
                detail::RawSideRows page(raw.data(), layout, side, ring);
                detail::TiltPlan plan;
                detail::planTilt(page, 50, 8.64f, plan);
                ASSERT_EQ(plan.kind, detail::TiltPlan::Rotate);
                ASSERT_EQ(plan.outW, want.w);
                ASSERT_EQ(plan.outH, want.h);
                const size_t rowBytes = size_t(plan.outW) * channels;
                const ptrdiff_t rowStep = ptrdiff_t(rowBytes) + 13;
                std::vector<uchar> out(size_t(rowStep) * plan.outH, 0xA5);
                auto render = detail::startRender(plan, page, out.data(), rowStep);
                int expectedFrom = -1, r0 = 0, r1 = 0;
                while (render->nextRow() != INT_MAX) {
                    render->step(r0, r1);
                    ASSERT_GT(r1, r0);
                    ASSERT_GE(r0, expectedFrom);
                    expectedFrom = r1;
                }
                ASSERT_EQ(r1, plan.outH);
                for (int y = 0; y < plan.outH; ++y) {
                    const uchar* row = out.data() + rowStep * y;
                    ASSERT_TRUE(std::equal(row, row + rowBytes, want.pixels.data() + rowBytes * y)) << "row " << y;
                    if (y + 1 < plan.outH) {
                        ASSERT_TRUE(std::all_of(row + rowBytes, row + rowStep, [](uchar b) { return b == 0xA5; }))
                            << "after row " << y;
                    }
                }
                // The same rows a step at a time into a band of one step's
                // rows (the band ends right after its last row's pixels).
                detail::RawSideRows again(raw.data(), layout, side, ring);
                auto banded = detail::startRender(plan, again, nullptr, rowStep);
                std::vector<uchar> band(size_t(rowStep) * (detail::TiltRender::kStepRows - 1) + rowBytes);
                std::vector<uchar> rows(rowBytes * size_t(plan.outH), 0xA5);
                while (banded->nextRow() != INT_MAX) {
                    banded->stepInto(band.data(), rowStep, r0, r1);
                    ASSERT_LE(r1 - r0, detail::TiltRender::kStepRows);
                    for (int y = r0; y < r1; ++y)
                        std::copy_n(band.data() + rowStep * (y - r0), rowBytes, rows.data() + rowBytes * size_t(y));
                }
                ASSERT_EQ(rows, want.pixels);
            }
        }
    }
}
