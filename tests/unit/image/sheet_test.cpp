// Whole simulated sheets through the split and tilt correction: pages encoded
// by the simulated scanner come back from the split, and A4 sheets fed at a
// slant come out of tilt correction upright and cut to the sheet.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

#include <cmath>
#include <random>

#include "imgprocess_access.h"
#include "scannersim.h"

using namespace savrin;
using Access = ImgProcessTestAccess;

namespace {

struct SplitPages {
    std::unique_ptr<uchar[]> front, back;
    int w = 0, h = 0;
};

SplitPages split(const std::vector<uint8_t>& raw, int dpi, int channels)
{
    ImageSteps s;
    auto info = makeSheet(raw, dpi, channels);
    uchar *f = nullptr, *b = nullptr;
    int wf = 0, hf = 0, wb = 0, hb = 0;
    Access::split(s.proc, info.get(), f, wf, hf, b, wb, hb);
    SplitPages p;
    p.front.reset(f);
    p.back.reset(b);
    p.w = wf;
    p.h = hf;
    EXPECT_EQ(wf, wb);
    EXPECT_EQ(hf, hb);
    return p;
}

int pageWidth(int dpi)
{
    return int(dpi * 8.64f * 2) / 2;
}

// Colour pages whose pixel pairs share one colour, as 4:2:2 chroma can carry.
scansim::Image randomPage(int w, int h, int channels, unsigned seed)
{
    std::mt19937 rng(seed);
    scansim::Image img;
    img.width = w;
    img.height = h;
    img.channels = channels;
    img.pixels.resize(size_t(w) * h * channels);
    for (size_t px = 0; px < size_t(w) * h; px += channels == 1 ? 1 : 2)
        for (int k = 0; k < channels; ++k) {
            const uint8_t v = uint8_t(rng());
            img.pixels[px * channels + k] = v;
            if (channels == 3)
                img.pixels[(px + 1) * channels + k] = v;
        }
    return img;
}

} // namespace

TEST(SimulatedSheet, GreyPagesComeBackExactly)
{
    for (int dpi : {200, 300, 600}) {
        SCOPED_TRACE(dpi);
        const int w = pageWidth(dpi);
        const scansim::Image front = randomPage(w, 40, 1, 1), back = randomPage(w, 40, 1, 2);
        const SplitPages p = split(scansim::encodePages(front, back, dpi, false), dpi, 1);
        ASSERT_EQ(p.w, w);
        ASSERT_EQ(p.h, 40);
        EXPECT_TRUE(std::equal(front.pixels.begin(), front.pixels.end(), p.front.get()));
        EXPECT_TRUE(std::equal(back.pixels.begin(), back.pixels.end(), p.back.get()));
    }
}

// The conversion stores the value it computes as R first, the byte that BMP
// readers take for blue; the simulator encodes for what a viewer shows, so
// the split page holds each source pixel as B, G, R.
TEST(SimulatedSheet, ColourPagesComeBackWithinRounding)
{
    for (int dpi : {200, 300, 600}) {
        SCOPED_TRACE(dpi);
        const int w = pageWidth(dpi);
        const scansim::Image front = randomPage(w, 30, 3, 3), back = randomPage(w, 30, 3, 4);
        const SplitPages p = split(scansim::encodePages(front, back, dpi, true), dpi, 3);
        ASSERT_EQ(p.w, w);
        ASSERT_EQ(p.h, 30);
        for (const auto& [src, out] : {std::pair{&front, p.front.get()}, std::pair{&back, p.back.get()}}) {
            int worst = 0;
            for (size_t px = 0; px < size_t(w) * 30; ++px)
                for (int k = 0; k < 3; ++k)
                    worst = std::max(worst, std::abs(int(out[px * 3 + k]) - int(src->pixels[px * 3 + 2 - k])));
            EXPECT_LE(worst, 3);
        }
    }
}

namespace {

struct TiltSheetCase {
    int dpi;
    double tiltDeg;
    bool colour;
};

// Least-squares slant, in degrees, of the sheet edge found from one side in
// the rows between 10 % and 90 % of the height.
double edgeSlantDeg(const uchar* px, int w, int h, int channels, bool fromLeft)
{
    double sy = 0, sx = 0, syy = 0, sxy = 0;
    int n = 0;
    for (int y = h / 10; y < h * 9 / 10; ++y) {
        int run = 0, edge = -1;
        for (int i = 0; i < w && edge < 0; ++i) {
            const int x = fromLeft ? i : w - 1 - i;
            const uchar* p = px + (size_t(y) * w + x) * channels;
            const int g = channels == 1 ? p[0] : (30 * p[0] + 59 * p[1] + 11 * p[2]) / 100;
            run = g > 50 ? run + 1 : 0;
            if (run == 9)
                edge = fromLeft ? x - 8 : x + 8;
        }
        if (edge < 0)
            continue;
        sy += y;
        sx += edge;
        syy += double(y) * y;
        sxy += double(y) * edge;
        ++n;
    }
    const double slope = (n * sxy - sy * sx) / (n * syy - sy * sy);
    return std::atan(slope) * 180.0 / M_PI;
}

void savePage(const uchar* px, int w, int h, int channels, const QString& name)
{
    QDir().mkpath(TILT_PAGES_DIR);
    QImage img(w, h, channels == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    for (int y = 0; y < h; ++y) {
        uchar* line = img.scanLine(y);
        const uchar* src = px + size_t(y) * w * channels;
        if (channels == 1) {
            std::copy(src, src + w, line);
        } else {
            for (int x = 0; x < w; ++x) { // B, G, R as the BMP shows it
                line[3 * x] = src[3 * x + 2];
                line[3 * x + 1] = src[3 * x + 1];
                line[3 * x + 2] = src[3 * x];
            }
        }
    }
    img.save(QString(TILT_PAGES_DIR) + "/" + name + ".png");
}

class TiltedSheet : public testing::TestWithParam<TiltSheetCase>
{
};

} // namespace

TEST_P(TiltedSheet, ComesOutUprightAndSheetSized)
{
    const TiltSheetCase c = GetParam();
    scansim::Sheet sheet = scansim::a4();
    sheet.tiltDeg = c.tiltDeg;
    const int channels = c.colour ? 3 : 1;
    const SplitPages p = split(scansim::encodeSheet(sheet, c.dpi, c.colour), c.dpi, channels);
    ASSERT_GT(p.h, 0);
    const scansim::Image upright = renderSheetSide(sheet, scansim::Side::Front, c.dpi, c.colour);

    for (int side = 0; side < 2; ++side) {
        SCOPED_TRACE(side == 0 ? "front" : "back");
        ImageSteps s;
        LogCapture log;
        uchar* page = side == 0 ? p.front.get() : p.back.get();
        int w = p.w, h = p.h;
        uchar* out = Access::tiltCorrection(s.proc, page, w, h, channels);
        ASSERT_NE(out, page);
        std::unique_ptr<uchar[]> owned(out);
        EXPECT_EQ(log.count("rotate angle = "), c.tiltDeg == 0 ? 0 : 1);

        // A tenth of a degree is about what the 100-dpi detection image can
        // resolve over the middle three fifths of an A4 sheet. Beyond about
        // 3.3 degrees an A4 sheet is wider than the scan line: its edges run
        // out of the page within the rows that are measured, the cut-off
        // parts look upright, and the correction falls short (0.3 degrees
        // left at 5 degrees).
        const bool fitsScanLine = std::fabs(c.tiltDeg) <= 3.0;
        const double residual = fitsScanLine ? 0.12 : 0.35;
        EXPECT_LE(std::fabs(edgeSlantDeg(out, w, h, channels, true)), residual);
        EXPECT_LE(std::fabs(edgeSlantDeg(out, w, h, channels, false)), residual);
        // Cut to the sheet; what is left of the slant widens the box a little.
        const double slack = fitsScanLine ? 3 + 0.0025 * h : 0.02 * h;
        EXPECT_NEAR(w, upright.width, slack);
        EXPECT_NEAR(h, upright.height, slack);

        scansim::Image img;
        img.width = w;
        img.height = h;
        img.channels = channels;
        img.pixels.assign(out, out + size_t(w) * h * channels);
        if (!c.colour) {
            int number = 0;
            scansim::Side read = scansim::Side::Back;
            EXPECT_TRUE(scansim::readChartCode(img, number, read));
            EXPECT_EQ(read, side == 0 ? scansim::Side::Front : scansim::Side::Back);
        }
        if (side == 0 && (c.tiltDeg == 0 || std::fabs(c.tiltDeg) == 5 || c.colour))
            savePage(out, w, h, channels,
                     QString("a4_%1dpi_%2_tilt%3").arg(c.dpi).arg(c.colour ? "colour" : "grey").arg(c.tiltDeg));
    }
}

INSTANTIATE_TEST_SUITE_P(A4, TiltedSheet,
                         testing::Values(TiltSheetCase{200, -5, false}, TiltSheetCase{200, -2.5, false},
                                         TiltSheetCase{200, 0, false}, TiltSheetCase{200, 1, false},
                                         TiltSheetCase{200, 2.5, false}, TiltSheetCase{200, 5, false},
                                         TiltSheetCase{200, 2, true}, TiltSheetCase{300, -3, false},
                                         TiltSheetCase{300, 0, false}, TiltSheetCase{300, 5, false},
                                         TiltSheetCase{600, -5, false}, TiltSheetCase{600, 0, false},
                                         TiltSheetCase{600, 2, false}),
                         [](const testing::TestParamInfo<TiltSheetCase>& info) {
                             const TiltSheetCase& c = info.param;
                             return std::to_string(c.dpi) + "dpi_" + (c.colour ? "colour_" : "grey_") +
                                    (c.tiltDeg < 0 ? "m" : "") + std::to_string(int(std::fabs(c.tiltDeg) * 10));
                         });
