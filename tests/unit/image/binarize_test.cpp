// Black-and-white reduction with fixed and automatic thresholds.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

#include "imggreycount.h"
#include "imgprocess_access.h"
#include "imgsource.h"
#include "reference.h"
#include "sheet_pipeline.h"
#include "synthetic.h"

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

// ------------------------------------------------ counting and applying in parts

namespace {

// Rows of a page as the worker holds them inside a BMP file: w bytes per row,
// `step` bytes apart (negative: bottom row first), the bytes between rows set
// to a value that must neither be counted nor changed.
struct PaddedRows {
    std::vector<uchar> memory;
    uchar* top = nullptr;
    ptrdiff_t step = 0;
    int w = 0, h = 0;

    PaddedRows(int width, int height, ptrdiff_t rowStep, uchar padding)
        : w(width)
        , h(height)
    {
        const ptrdiff_t stride = rowStep < 0 ? -rowStep : rowStep;
        memory.assign(size_t(stride) * size_t(height) + 32, padding);
        top = memory.data() + 16 + (rowStep < 0 ? stride * (height - 1) : 0);
        step = rowStep;
    }
    uchar& at(int x, int y) { return top[step * y + x]; }
};

// Grey values with long stretches of one value broken at every kind of
// position (block starts and ends, row ends), single odd bytes, and a band
// of noise; `seed` varies the layout.
uchar patternValue(int x, int y, int seed)
{
    const unsigned r = unsigned(x * 7919 + y * 104729 + seed * 31337);
    const int band = (y + seed) % 5;
    if (band == 0)
        return uchar((r * 2654435761u) >> 24); // noise
    if (band == 1)
        return uchar(x % 37 == 5 ? 17 : 235); // paper with sparse marks
    if (band == 2)
        return uchar((x / 13) % 3 == 0 ? 20 : 235); // stretches of 13
    if (band == 3)
        return uchar(x < 64 + seed ? 0 : 255);       // black fill, then white
    return uchar(((x + seed) / 16) % 2 ? 128 : 129); // whole blocks alternating
}

std::vector<int64_t> naiveHistogram(PaddedRows& rows)
{
    std::vector<int64_t> h(256, 0);
    for (int y = 0; y < rows.h; ++y)
        for (int x = 0; x < rows.w; ++x)
            ++h[rows.at(x, y)];
    return h;
}

} // namespace

// The counts are exact on every layout the worker and the page function
// use (packed, padded BMP rows top down or bottom up, widely spaced rows),
// counted in one call or in steps of a few rows, with and without the
// shortcut for stretches of one value.
TEST(GreyHistogram, CountsEveryByteOfTheRowsAndNothingElse)
{
    const int widths[] = {1, 3, 15, 16, 17, 63, 64, 65, 127, 130, 1655};
    for (bool shortcut : {true, false}) {
        detail::GreyRunShortcut use(shortcut);
        for (int w : widths) {
            for (int gap : {0, 1, 3, 16, 17, 40}) {
                for (int sign : {1, -1}) {
                    const int h = w > 1000 ? 9 : 23;
                    SCOPED_TRACE(testing::Message() << "shortcut " << shortcut << ", w " << w << ", gap " << gap
                                                    << ", step sign " << sign);
                    PaddedRows rows(w, h, sign * ptrdiff_t(w + gap), 201);
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x)
                            rows.at(x, y) = patternValue(x, y, w + gap);
                    const std::vector<uchar> before = rows.memory;
                    const std::vector<int64_t> expected = naiveHistogram(rows);

                    // All at once, and in steps of 1, 2, 3, ... rows.
                    detail::GreyCounter whole;
                    whole.add(rows.top, rows.step, w, h);
                    int64_t once[256] = {};
                    whole.takeInto(once);
                    detail::GreyCounter parts;
                    for (int y = 0, n = 1; y < h; y += n, ++n)
                        parts.add(rows.top + rows.step * y, rows.step, w, std::min(n, h - y));
                    int64_t stepwise[256] = {};
                    parts.takeInto(stepwise);
                    for (int i = 0; i < 256; ++i) {
                        ASSERT_EQ(once[i], expected[size_t(i)]) << "value " << i;
                        ASSERT_EQ(stepwise[i], expected[size_t(i)]) << "value " << i;
                    }
                    EXPECT_EQ(rows.memory, before);
                }
            }
        }
    }
}

// Long rows of two values (counted in byte lanes that must be emptied in
// time), and of three or more values taking turns, which keep changing the
// pair of values counted in registers.
TEST(GreyHistogram, CountsLongRowsOfFewValues)
{
    struct Case {
        const char* what;
        uchar (*value)(int x);
    } cases[] = {
        {"two values, whole lines", [](int x) { return uchar((x / 64) % 3 ? 235 : 20); }},
        {"two values, byte by byte", [](int x) { return uchar(x % 7 < 3 ? 20 : 235); }},
        {"three values by blocks", [](int x) { return uchar((x / 16) % 3 == 0   ? 0
                                                            : (x / 16) % 3 == 1 ? 128
                                                                                : 255); }},
        {"paper, text, then a drawing",
         [](int x) { return uchar(x < 40000 ? (x % 9 ? 235 : 20) : (x % 5 ? 235 : 140)); }},
        {"four values in turn", [](int x) { return uchar(1 + x % 4); }},
        {"a dark area with marks", [](int x) { return uchar(x % 50000 < 25000 ? 235 : (x % 11 ? 0 : 255)); }},
    };
    for (bool shortcut : {true, false}) {
        detail::GreyRunShortcut use(shortcut);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << ", shortcut " << shortcut);
            std::vector<uchar> row(100003);
            std::vector<int64_t> expected(256, 0);
            for (size_t x = 0; x < row.size(); ++x) {
                row[x] = c.value(int(x));
                ++expected[row[x]];
            }
            detail::GreyCounter counter;
            // Split at odd places, so that blocks straddle the calls.
            counter.add(row.data(), 0, 777, 1);
            counter.add(row.data() + 777, 0, int(row.size()) - 777, 1);
            int64_t histogram[256] = {};
            counter.takeInto(histogram);
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ(histogram[i], expected[size_t(i)]) << "value " << i;
        }
    }
}

TEST(GreyHistogram, AddsToTheHistogramAndStartsAgainAfterwards)
{
    std::vector<uchar> row(100, 9);
    row[50] = 200;
    detail::GreyCounter counter;
    counter.add(row.data(), 0, 100, 1);
    counter.addValue(0, 1000);
    int64_t histogram[256] = {};
    histogram[9] = 5;
    counter.takeInto(histogram);
    EXPECT_EQ(histogram[9], 5 + 99);
    EXPECT_EQ(histogram[200], 1);
    EXPECT_EQ(histogram[0], 1000);
    // Nothing is left over for the next page.
    int64_t next[256] = {};
    counter.add(row.data(), 0, 10, 1);
    counter.takeInto(next);
    EXPECT_EQ(next[9], 10);
    EXPECT_EQ(next[0], 0);
    EXPECT_EQ(next[200], 0);
    // Nothing to count: no rows, no width, no buffer.
    counter.add(row.data(), 100, 0, 5);
    counter.add(row.data(), 100, 5, 0);
    counter.add(nullptr, 100, 5, 5);
    int64_t none[256] = {};
    counter.takeInto(none);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(none[i], 0) << i;
}

// Every row becomes black below the threshold and white from it on, with
// and without the wide instructions; the bytes between rows stay as they were.
TEST(GreyHistogram, ThresholdAppliedToRowsOnly)
{
    for (bool wide : {true, false}) {
        detail::WideBinarization use(wide);
        for (int w : {1, 15, 16, 31, 32, 33, 63, 64, 65, 200}) {
            for (int gap : {0, 3, 16, 17}) {
                for (int sign : {1, -1}) {
                    for (int threshold : {1, 2, 128, 254}) {
                        SCOPED_TRACE(testing::Message() << "wide " << wide << ", w " << w << ", gap " << gap
                                                        << ", sign " << sign << ", threshold " << threshold);
                        const int h = w == 1 ? 150 : 5; // more than one batch of rows
                        PaddedRows rows(w, h, sign * ptrdiff_t(w + gap), 77);
                        for (int y = 0; y < h; ++y)
                            for (int x = 0; x < w; ++x)
                                rows.at(x, y) = uchar(x * 37 + y * 101);
                        std::vector<uchar> expected = rows.memory;
                        const ptrdiff_t top = rows.top - rows.memory.data();
                        for (int y = 0; y < h; ++y)
                            for (int x = 0; x < w; ++x)
                                expected[size_t(top + rows.step * y + x)] = rows.at(x, y) < threshold ? 0 : 255;
                        detail::applyThreshold(rows.top, rows.step, w, h, threshold);
                        ASSERT_EQ(rows.memory, expected);
                    }
                }
            }
        }
    }
}

// Thresholded straight into bits: the first pixel in the top bit, the bits
// and bytes after the last pixel 0, nothing read past the last pixel (the
// source ends right there) or written past the last row, for every width
// around the vector blocks, with and without the wide instructions.
TEST(GreyHistogram, ThresholdIntoBitsOfEveryRowWidth)
{
    for (bool wide : {true, false}) {
        detail::WideBinarization use(wide);
        for (int w : {1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 130, 200}) {
            for (int threshold : {0, 1, 128, 254, 255}) {
                SCOPED_TRACE(testing::Message() << "wide " << wide << ", w " << w << ", threshold " << threshold);
                const int h = 3, gap = 5;
                const ptrdiff_t step = w + gap;
                std::vector<uchar> grey(size_t(step) * (h - 1) + size_t(w), 0);
                for (size_t i = 0; i < grey.size(); ++i)
                    grey[i] = uchar(i * 37 + i / 7);
                const ptrdiff_t bitStride = (w + 7) / 8 + 3;
                std::vector<uchar> bits(size_t(bitStride) * (h + 1), 0xA5);
                detail::thresholdToBits(grey.data(), step, w, h, threshold, bits.data(), bitStride);
                for (int y = 0; y < h; ++y)
                    for (int i = 0; i < bitStride; ++i) {
                        unsigned want = 0;
                        for (int k = 0; k < 8; ++k) {
                            const int x = i * 8 + k;
                            if (x < w && grey[size_t(step * y + x)] >= threshold)
                                want |= 0x80u >> k;
                        }
                        ASSERT_EQ(bits[size_t(bitStride * y + i)], want) << "row " << y << ", byte " << i;
                    }
                for (ptrdiff_t i = bitStride * h; i < bitStride * (h + 1); ++i)
                    ASSERT_EQ(bits[size_t(i)], 0xA5);
            }
        }
    }
}

// The page function against the straightforward reference on pages of
// stretches, marks and noise, every combination of the code paths.
TEST(Binarization, AutomaticThresholdOnMixedPagesMatchesTheReference)
{
    for (bool shortcut : {true, false}) {
        for (bool wide : {true, false}) {
            detail::GreyRunShortcut useShortcut(shortcut);
            detail::WideBinarization useWide(wide);
            for (auto [w, h] : {std::pair{1, 1}, {7, 3}, {17, 40}, {333, 101}, {1655, 30}}) {
                for (int seed : {1, 2, 3}) {
                    SCOPED_TRACE(testing::Message() << "shortcut " << shortcut << ", wide " << wide << ", " << w << "x"
                                                    << h << ", seed " << seed);
                    reference::Bytes page(size_t(w) * h);
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x)
                            page[size_t(y) * w + x] = patternValue(x, y, seed);
                    reference::Bytes expected = page;
                    reference::binarize(expected, -1);
                    ImageSteps s;
                    Access::binarize(s.proc, page.data(), w, h, -1);
                    ASSERT_EQ(page, expected);
                }
            }
        }
    }
}

// ------------------------------------------------ the provisional band

namespace {

detail::ThresholdBand bandAfter(const std::vector<uchar>& rows, int64_t total)
{
    detail::GreyCounter counter;
    counter.add(rows.data(), 0, int(rows.size()), 1);
    int64_t nextCheck = 0;
    return detail::provisionalBand(counter, int64_t(rows.size()), total, nextCheck);
}

int thresholdOf(const std::vector<uchar>& page)
{
    int64_t histogram[256] = {};
    detail::countGrey(page.data(), 0, int(page.size()), 1, histogram);
    return detail::otsuThreshold(histogram);
}

} // namespace

// A band only where the rows split in two classes of some weight and the
// dark one is not a single value; it holds the threshold of the rows it came
// from, strictly between the classes' means.
TEST(ProvisionalBand, OnlyFromRowsThatSplitClearly)
{
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> histogram; // grey value, pixel count
        bool band;
    } cases[] = {
        {"one value", {{235, 5000}}, false},
        {"two values: the threshold is the dark one", {{20, 1000}, {235, 4000}}, false},
        {"text on paper with a few greys", {{20, 1000}, {90, 30}, {140, 30}, {200, 30}, {235, 4000}}, true},
        {"a dark class too light to count", {{20, 10}, {90, 2}, {140, 2}, {235, 5000}}, false},
        {"noisy print on noisy paper", {{25, 300}, {30, 400}, {35, 300}, {120, 20}, {210, 1000}, {230, 2000}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uchar> rows;
        for (auto [value, count] : c.histogram)
            rows.insert(rows.end(), size_t(count), uchar(value));
        const detail::ThresholdBand band = bandAfter(rows, int64_t(rows.size()) * 2);
        EXPECT_EQ(band.valid(), c.band);
        if (band.valid()) {
            EXPECT_TRUE(band.holds(thresholdOf(rows))) << band.lo << ".." << band.hi;
            EXPECT_GT(band.lo, c.histogram.front().first);
            EXPECT_LT(band.hi, c.histogram.back().first);
        }
    }
    // Not before the first eighth of the page, nor after its first half.
    std::vector<uchar> rows(1000, 235);
    std::fill(rows.begin(), rows.begin() + 200, uchar(20));
    std::fill(rows.begin() + 200, rows.begin() + 220, uchar(128));
    detail::GreyCounter counter;
    counter.add(rows.data(), 0, int(rows.size()), 1);
    int64_t nextCheck = 2000;
    EXPECT_FALSE(detail::provisionalBand(counter, 1000, 16000, nextCheck).valid());
    nextCheck = 0;
    EXPECT_FALSE(detail::provisionalBand(counter, 1000, 1999, nextCheck).valid());
    nextCheck = 0;
    EXPECT_TRUE(detail::provisionalBand(counter, 1000, 2000, nextCheck).valid());
    EXPECT_GT(nextCheck, 1000);
    {
        detail::ProvisionalBand off(false);
        nextCheck = 0;
        EXPECT_FALSE(detail::provisionalBand(counter, 1000, 2000, nextCheck).valid());
    }
    // The counter goes on: peeking took nothing away.
    int64_t histogram[256] = {};
    counter.takeInto(histogram);
    EXPECT_EQ(histogram[20], 200);
    EXPECT_EQ(histogram[128], 20);
    EXPECT_EQ(histogram[235], 780);
}

// Below the band black, from its top on white, the values between kept and
// their rows marked; then any threshold of the band finishes the rows as the
// threshold alone would.
TEST(ProvisionalBand, ReducedRowsFinishAsTheThresholdAlone)
{
    for (bool wide : {true, false}) {
        detail::WideBinarization use(wide);
        for (int w : {1, 15, 16, 17, 31, 32, 33, 64, 100}) {
            for (auto [lo, hi] : {std::pair{1, 1}, {100, 160}, {0, 255}, {128, 128}, {254, 254}}) {
                SCOPED_TRACE(testing::Message() << "wide " << wide << ", w " << w << ", band " << lo << ".." << hi);
                const int h = 4;
                std::vector<uchar> rows(size_t(w + 3) * h, 201);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        rows[size_t(y) * (w + 3) + x] = y == 2 ? uchar(x % 2 ? 0 : 255) : uchar(x * 37 + y * 101);
                const std::vector<uchar> before = rows;
                uchar kept[h] = {9, 9, 9, 9};
                detail::reduceToBand(rows.data(), w + 3, w, h, {lo, hi}, kept);
                for (int y = 0; y < h; ++y) {
                    bool anyKept = false;
                    for (int x = 0; x < w; ++x) {
                        const int v = before[size_t(y) * (w + 3) + x];
                        const int expected = v < lo ? 0 : v >= hi ? 255 : v;
                        anyKept = anyKept || (v >= lo && v < hi);
                        ASSERT_EQ(rows[size_t(y) * (w + 3) + x], expected) << x << "," << y;
                    }
                    EXPECT_EQ(kept[y], anyKept ? 1 : 0) << "row " << y;
                    for (int x = w; x < w + 3; ++x)
                        EXPECT_EQ(rows[size_t(y) * (w + 3) + x], 201);
                }
                for (int t = std::max(1, lo); t <= std::min(254, hi); ++t) {
                    std::vector<uchar> finished = rows, alone = before;
                    detail::applyThreshold(finished.data(), w + 3, w, h, t);
                    detail::applyThreshold(alone.data(), w + 3, w, h, t);
                    ASSERT_EQ(finished, alone) << "threshold " << t;
                }
            }
        }
    }
}

// Counting and reducing in one pass gives the counts of counting alone and
// the bytes and row marks of reducing alone: on the patterns above (every
// kind of block, row ends, noise), on long rows of two values and of values
// taking turns (the pair counted in registers changes, and with it the
// pair's reductions), bands that keep the pair's values or not, padded rows
// in both directions, with and without the shortcut.
TEST(ProvisionalBand, CountingAndReducingInOnePassEqualBothApart)
{
    struct Layout {
        int w, h;
    } layouts[] = {{1, 5}, {15, 7}, {16, 7}, {17, 7}, {63, 5}, {64, 5}, {65, 5}, {130, 9}, {1655, 6}, {20011, 2}};
    const std::pair<int, int> bands[] = {{100, 160}, {21, 235}, {2, 254}, {128, 128}, {236, 240}};
    for (bool shortcut : {true, false}) {
        detail::GreyRunShortcut use(shortcut);
        for (const Layout& l : layouts) {
            for (int kind = 0; kind < 3; ++kind) {
                for (auto [lo, hi] : bands) {
                    for (int sign : {1, -1}) {
                        SCOPED_TRACE(testing::Message() << "shortcut " << shortcut << ", w " << l.w << ", kind "
                                                        << kind << ", band " << lo << ".." << hi << ", sign " << sign);
                        PaddedRows rows(l.w, l.h, sign * ptrdiff_t(l.w + 3), 201);
                        for (int y = 0; y < l.h; ++y)
                            for (int x = 0; x < l.w; ++x)
                                rows.at(x, y) = kind == 0   ? patternValue(x, y, l.w)
                                                : kind == 1 ? uchar((x / 64 + y) % 3 ? 235 : (x % 7 ? 20 : 130))
                                                            : uchar(x % 300 < 150 ? 235 : 1 + (x + y) % 4);
                        PaddedRows apart = rows;
                        apart.top = apart.memory.data() + (rows.top - rows.memory.data());
                        detail::GreyCounter alone, fused;
                        alone.add(apart.top, apart.step, l.w, l.h);
                        std::vector<uchar> keptApart(size_t(l.h), 9), keptFused(size_t(l.h), 9);
                        detail::reduceToBand(apart.top, apart.step, l.w, l.h, {lo, hi}, keptApart.data());
                        // In steps of a few rows, as the worker hands them over.
                        for (int y = 0, n = 1; y < l.h; y += n, ++n)
                            fused.addReduced(rows.top + rows.step * y, rows.step, l.w, std::min(n, l.h - y), {lo, hi},
                                             keptFused.data() + y);
                        int64_t want[256] = {}, got[256] = {};
                        alone.takeInto(want);
                        fused.takeInto(got);
                        for (int i = 0; i < 256; ++i)
                            ASSERT_EQ(got[i], want[i]) << "value " << i;
                        ASSERT_EQ(rows.memory, apart.memory);
                        ASSERT_EQ(keptFused, keptApart);
                    }
                }
            }
        }
    }
}

// Whole sheets of black-and-white with the automatic threshold, the same
// bytes as the steps one after the other: with the band the rows give, with
// none, and with bands forced from the first rows on that hold the page's
// threshold (every row kept, or none) or miss it (the side is rendered again).
TEST(ProvisionalBand, WholeSheetsMatchTheReference)
{
    struct Sheet {
        int dpi, h;
        synthetic::SheetPlacement place;
    } sheets[] = {
        {200, 1100, {1300, 850, 860, 560, 2.0}},
        {300, 800, {2100, 650, 1296, 400, -0.4}},
        {50, 400, {220, 300, 216, 200, 3.0}},
    };
    struct Mode {
        const char* what;
        int use; // 1 the rows' band, 0 none, 2 the forced one
        detail::ThresholdBand forced;
    } modes[] = {
        {"band from the rows", 1, {}},
        {"no band", 0, {}},
        {"forced, missing", 2, {1, 1}},
        {"forced, missing above", 2, {254, 254}},
        {"forced, every value kept", 2, {0, 255}},
        {"forced, middle", 2, {100, 160}},
    };
    for (const Sheet& sheet : sheets) {
        const int w = int(sheet.dpi * 8.64f * 2) / 2;
        const synthetic::Page front = synthetic::tiltedSheet(w, sheet.h, 1, sheet.place, 5);
        synthetic::Page back = synthetic::tiltedSheet(w, sheet.h, 1, sheet.place, 6);
        // The back's lower half brighter: its threshold moves as it comes.
        for (size_t i = back.pixels.size() / 2; i < back.pixels.size(); ++i)
            back.pixels[i] = uchar(std::min(255, back.pixels[i] + 40));
        const std::vector<uchar> raw = synthetic::encode(front, back, sheet.dpi);
        const reference::SheetFiles expected =
            reference::files(reference::straighten(raw.data(), int(raw.size()), sheet.dpi, 1), true, -1);
        auto info = makeSheet(raw, sheet.dpi, 1);
        for (const Mode& mode : modes) {
            SCOPED_TRACE(testing::Message() << sheet.dpi << " dpi, " << mode.what);
            std::unique_ptr<detail::ProvisionalBand> use =
                mode.use == 2 ? std::make_unique<detail::ProvisionalBand>(mode.forced)
                              : std::make_unique<detail::ProvisionalBand>(mode.use == 1);
            ImageSteps steps;
            SheetBmps out;
            processWholeSheet(steps, info.get(), out, 0, 0, -1);
            ASSERT_FALSE(out.dropped);
            EXPECT_TRUE(std::equal(expected.front.begin(), expected.front.end(), out.front, out.front + out.frontLen) &&
                        int(expected.front.size()) == out.frontLen);
            EXPECT_TRUE(std::equal(expected.back.begin(), expected.back.end(), out.back, out.back + out.backLen) &&
                        int(expected.back.size()) == out.backLen);
        }
    }
}
