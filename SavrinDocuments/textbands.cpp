#include "textbands.h"

#include <algorithm>
#include <cstdlib>

namespace savrin {

namespace {

// Anything visibly darker than paper counts as ink: faint pencil, the light
// strokes of a small font.
constexpr uint8_t inkBelow = 192;

// Rows with ink, as flags; a row with a few specks of dust stays blank.
std::vector<bool> inkedRows(const uint8_t* grey, int width, int height, int stride)
{
    const int specks = std::max(2, width / 1000);
    std::vector<bool> inked(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = grey + static_cast<size_t>(y) * stride;
        int dark = 0;
        for (int x = 0; x < width && dark <= specks; ++x)
            dark += row[x] < inkBelow;
        inked[y] = dark > specks;
    }
    return inked;
}

struct Gap {
    int middle;       // the row to cut at
    int inkAbove = 0; // inked rows above the gap
};

// Blank runs of at least `minGap` rows with ink on both sides.
std::vector<Gap> gapsOf(const std::vector<bool>& inked, int minGap, int& totalInk)
{
    std::vector<Gap> gaps;
    totalInk = 0;
    int runStart = -1;
    const int height = static_cast<int>(inked.size());
    for (int y = 0; y < height; ++y) {
        if (!inked[y]) {
            if (runStart < 0)
                runStart = y;
            continue;
        }
        if (runStart >= 0 && totalInk > 0 && y - runStart >= minGap)
            gaps.push_back({(runStart + y) / 2, totalInk});
        runStart = -1;
        ++totalInk;
    }
    return gaps;
}

} // namespace

std::vector<TextBand> textBands(const uint8_t* grey, int width, int height, int stride, int dpi, int maxBands)
{
    if (height <= 0)
        return {};
    const std::vector<bool> inked = inkedRows(grey, width, height, stride);
    int totalInk = 0;
    const std::vector<Gap> gaps = gapsOf(inked, std::max(4, dpi / 15), totalInk);
    // The gap nearest to each even share of the inked rows; a gap is used once.
    std::vector<int> cuts;
    size_t from = 0;
    for (int i = 1; i < maxBands && from < gaps.size(); ++i) {
        const long long share = static_cast<long long>(totalInk) * i / maxBands;
        size_t best = from;
        for (size_t g = from; g < gaps.size(); ++g)
            if (std::llabs(gaps[g].inkAbove - share) < std::llabs(gaps[best].inkAbove - share))
                best = g;
        cuts.push_back(gaps[best].middle);
        from = best + 1;
    }
    std::vector<TextBand> bands;
    int top = 0;
    for (int cut : cuts) {
        bands.push_back({top, cut});
        top = cut;
    }
    bands.push_back({top, height});
    return bands;
}

} // namespace savrin
