// Black-and-white reduction with fixed and automatic thresholds.
#include <gtest/gtest.h>

#include <climits>

#include "imgprocess_access.h"

using namespace savrin;
using Access = ImgProcessTestAccess;

namespace {

std::vector<uchar> ramp()
{
    std::vector<uchar> v(256);
    for (int i = 0; i < 256; ++i)
        v[i] = uchar(i);
    return v;
}

// Grey values below `threshold` black, the rest white.
void expectCut(const std::vector<uchar>& before, const std::vector<uchar>& after, int threshold)
{
    ASSERT_EQ(before.size(), after.size());
    for (size_t i = 0; i < before.size(); ++i)
        ASSERT_EQ(after[i], before[i] < threshold ? 0 : 255) << "value " << int(before[i]);
}

} // namespace

TEST(Binarization, FixedThresholdsAreUsedUnchanged)
{
    for (int threshold : {1, 2, 128, 200, 254}) {
        SCOPED_TRACE(threshold);
        ImageSteps s;
        const std::vector<uchar> before = ramp();
        std::vector<uchar> page = before;
        Access::binarize(s.proc, page.data(), 16, 16, threshold);
        expectCut(before, page, threshold);
    }
}

// Every value outside 1..254 asks for the automatic threshold, computed from
// the page's own histogram.
TEST(Binarization, AutomaticThreshold)
{
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> histogram; // grey value, pixel count
        int expected;
    } cases[] = {
        {"one grey value (all white page)", {{255, 64}}, 1},
        {"one grey value 0 stays black", {{0, 64}}, 1},
        {"two values: every candidate scores alike, the lowest wins", {{40, 10}, {220, 30}}, 40},
        {"three values", {{0, 1}, {100, 1}, {200, 2}}, 100},
        {"two dark peaks and a bright one", {{10, 50}, {30, 50}, {240, 100}}, 30},
        // 250 x 4.5 million overflows a 32-bit sum; the sums are kept in double.
        {"large page", {{60, 4500000}, {70, 500000}, {250, 4500000}}, 70},
    };
    for (int automatic : {0, -1, 255, 1000, INT_MIN, INT_MAX}) {
        for (const Case& c : cases) {
            // One automatic setting is enough for the large page.
            if (c.histogram[0].second > 1000000 && automatic != -1)
                continue;
            SCOPED_TRACE(testing::Message() << c.what << ", threshold setting " << automatic);
            std::vector<uchar> before;
            for (auto [value, count] : c.histogram)
                before.insert(before.end(), size_t(count), uchar(value));
            std::vector<uchar> page = before;
            ImageSteps s;
            Access::binarize(s.proc, page.data(), int(page.size()), 1, automatic);
            expectCut(before, page, c.expected);
        }
    }
}

TEST(Binarization, EmptyPagesAreNotTouched)
{
    ImageSteps s;
    uchar guard = 77;
    for (auto [w, h] : {std::pair{0, 10}, {10, 0}, {-3, 5}, {5, -3}}) {
        Access::binarize(s.proc, &guard, w, h, -1);
        Access::binarize(s.proc, &guard, w, h, 128);
        EXPECT_EQ(guard, 77);
    }
    Access::binarize(s.proc, nullptr, 10, 10, 128);
}
