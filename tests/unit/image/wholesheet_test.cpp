// The worker's whole-sheet call against the image steps run one after the
// other (reference versions: split, tilt correction, binarization, BMP),
// byte for byte, on every kind of page the tilt correction knows, for every
// scan side and image type.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "reference.h"
#include "sheet_pipeline.h"
#include "synthetic.h"

using namespace savrin;

namespace {

struct SheetCase {
    int dpi; // page width: 8.64 inches at this resolution
    int h;
    double sheetW, sheetH, cx, cy, tilt;
    bool darkBack;  // a back without any sheet: the page comes back whole
    int surplus;    // bytes of an incomplete last line
};

int pageWidth(int dpi)
{
    return int(dpi * 8.64f * 2) / 2;
}

// Raw sheet: the front as described, the back turned the other way; colour
// sheets also get chroma that varies from pixel pair to pixel pair.
std::vector<uchar> rawSheet(const SheetCase& c, int channels)
{
    const int w = pageWidth(c.dpi);
    const synthetic::Page front =
        synthetic::tiltedSheet(w, c.h, channels, {c.sheetW, c.sheetH, c.cx, c.cy, c.tilt}, unsigned(w + channels));
    synthetic::Page back;
    if (c.darkBack) {
        back = front;
        for (size_t i = 0; i < back.pixels.size(); ++i)
            back.pixels[i] = uchar(synthetic::mix(uint32_t(i)) % 40);
    } else {
        back = synthetic::tiltedSheet(w, c.h, channels, {c.sheetW, c.sheetH, c.cx + 3, c.cy - 2, -c.tilt * 0.7},
                                      unsigned(w + 7));
    }
    std::vector<uchar> raw = synthetic::encode(front, back, c.dpi);
    if (channels == 3)
        for (size_t i = 1; i < raw.size(); i += 2)
            raw[i] = uchar(108 + synthetic::mix(uint32_t(i / 4)) % 41);
    for (int i = 0; i < c.surplus; ++i)
        raw.push_back(uchar(i));
    return raw;
}

std::vector<uchar> bytesOf(const uchar* p, int len)
{
    return p ? std::vector<uchar>(p, p + len) : std::vector<uchar>();
}

class WholeSheet : public testing::TestWithParam<SheetCase>
{
};

} // namespace

TEST_P(WholeSheet, SameBytesAsTheStepsOneAfterTheOther)
{
    const SheetCase& c = GetParam();
    ImageSteps steps;
    for (int channels : {1, 3}) {
        SCOPED_TRACE(testing::Message() << channels << " channels");
        const std::vector<uchar> raw = rawSheet(c, channels);
        auto info = makeSheet(raw, c.dpi, channels);
        const reference::StraightPages pages = reference::straighten(raw.data(), int(raw.size()), c.dpi, channels);
        // Image types and the binarization each implies for this sheet (a
        // colour sheet is never binarized).
        struct Type {
            int imageType, threshold;
        };
        const std::vector<Type> types = channels == 1
                                            ? std::vector<Type>{{1, -1}, {0, 128}, {0, -1}, {0, 254}, {0, 300}}
                                            : std::vector<Type>{{2, -1}, {0, -1}};
        for (const Type& t : types) {
            SCOPED_TRACE(testing::Message() << "image type " << t.imageType << ", threshold " << t.threshold);
            const bool binarized = t.imageType == 0 && channels == 1;
            const reference::SheetFiles ref = reference::files(pages, binarized, t.threshold);
            ASSERT_FALSE(ref.front.empty());
            // The choice of sides does not depend on the type: all four
            // choices with the first type, both sides with the others.
            const std::vector<int> scanSides =
                &t == &types.front() ? std::vector<int>{0, 1, 2, 3} : std::vector<int>{0};
            for (int scanSide : scanSides) {
                SCOPED_TRACE(testing::Message() << "scan side " << scanSide);
                SheetBmps out;
                processWholeSheet(steps, info.get(), out, scanSide, t.imageType, t.threshold);
                ASSERT_FALSE(out.dropped);
                const bool front = scanSide == 0 || scanSide == 1, back = scanSide == 0 || scanSide == 2;
                EXPECT_EQ(bytesOf(out.front, out.frontLen), front ? ref.front : std::vector<uchar>());
                EXPECT_EQ(bytesOf(out.back, out.backLen), back ? ref.back : std::vector<uchar>());
            }
        }
    }
}

// The kinds of page of the tilt-correction comparison, at the page widths a
// raw sheet can have (432 to 5184 pixels).
INSTANTIATE_TEST_SUITE_P(
    Pages, WholeSheet,
    testing::Values(SheetCase{200, 1100, 1300, 850, 864, 550, 0.0, false, 0},
                    SheetCase{200, 1100, 1300, 850, 860, 560, 2.0, false, 0},
                    SheetCase{200, 1100, 1300, 850, 870, 540, -3.5, false, 100},
                    SheetCase{300, 800, 2100, 650, 1296, 400, 2.0, false, 0},
                    SheetCase{300, 800, 2100, 650, 1296, 400, -0.4, true, 0},
                    SheetCase{600, 700, 4400, 560, 2592, 350, 2.0, false, 0},
                    SheetCase{600, 700, 4400, 560, 2592, 350, -1.5, false, 96},
                    SheetCase{100, 900, 700, 800, 430, 450, 5.0, false, 0},
                    SheetCase{50, 500, 300, 400, 216, 250, -4.0, false, 0},
                    SheetCase{50, 400, 220, 300, 216, 200, 3.0, false, 0},
                    // Cut off at the bottom right: edges at the page border are not measured.
                    SheetCase{200, 1200, 1500, 1300, 1100, 900, 2.5, false, 0},
                    // Cut off at the bottom: the rotation samples past the page's end.
                    SheetCase{200, 1200, 1300, 1300, 864, 900, 2.5, false, 0},
                    SheetCase{200, 1200, 1300, 1300, 864, 900, -2.5, false, 0},
                    // Bright along the very bottom row.
                    SheetCase{200, 900, 1700, 1600, 864, 600, 1.0, false, 0}),
    [](const testing::TestParamInfo<SheetCase>& info) {
        const SheetCase& c = info.param;
        return std::to_string(c.dpi) + "dpi_tilt" + (c.tilt < 0 ? "m" : "") +
               std::to_string(int(std::fabs(c.tilt) * 10)) + "_" + std::to_string(info.index);
    });

TEST(WholeSheet, SheetWithoutACompleteLineIsRefused)
{
    ImageSteps steps;
    auto info = makeSheet(std::vector<uchar>(3455, 200), 200, 1);
    SheetBmps out;
    processSheet(steps, info.get(), out);
    EXPECT_TRUE(out.dropped);
    EXPECT_EQ(out.front, nullptr);
    EXPECT_EQ(out.back, nullptr);
}

// The buffers kept from sheet to sheet belong to the thread that processes:
// workers of two scanners at once, sheet after sheet of different sizes,
// give each sheet the bytes it gets alone.
TEST(WholeSheet, WorkersOnTwoThreadsKeepTheirOwnBuffers)
{
    const SheetCase small{200, 300, 1300, 250, 864, 150, 2.0, false, 0};
    const SheetCase large{300, 500, 2100, 400, 1296, 250, -1.5, false, 0};
    std::vector<std::vector<uchar>> raws, expected;
    std::vector<int> dpis;
    for (const SheetCase& c : {small, large}) {
        raws.push_back(rawSheet(c, 3));
        dpis.push_back(c.dpi);
        ImageSteps steps;
        auto info = makeSheet(raws.back(), c.dpi, 3);
        SheetBmps out;
        processWholeSheet(steps, info.get(), out, 0, 2, -1);
        expected.push_back(bytesOf(out.front, out.frontLen));
    }
    auto worker = [&](int first, bool& same) {
        ImageSteps steps;
        same = true;
        for (int i = 0; i < 6; ++i) {
            const int k = (first + i) % 2;
            auto info = makeSheet(raws[size_t(k)], dpis[size_t(k)], 3);
            SheetBmps out;
            processWholeSheet(steps, info.get(), out, 0, 2, -1);
            same = same && bytesOf(out.front, out.frontLen) == expected[size_t(k)];
        }
    };
    bool sameA = false, sameB = false;
    std::thread a(worker, 0, std::ref(sameA)), b(worker, 1, std::ref(sameB));
    a.join();
    b.join();
    EXPECT_TRUE(sameA);
    EXPECT_TRUE(sameB);
}
