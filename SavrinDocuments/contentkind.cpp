#include "contentkind.h"

#include <algorithm>
#include <cstdlib>

#include "mrclayers.h"

namespace savrin {

namespace {

// A pixel this colourful (largest minus smallest of R, G, B) is colour, not
// the scanner's colour noise on grey.
constexpr int colourChroma = 60;
// Colour covering this share of the page (at 300 dpi about 6 × 6 mm) makes
// it a colour page; a few coloured specks of dust do not.
constexpr double colourShare = 0.0005;
// Smooth mid-tones covering this share make a page grey; the blurred edges
// of text are mid-tones too, but steep ones.
constexpr double greyShare = 0.01;
constexpr int smoothStep = 10;

std::vector<uint8_t> greyOf(const DocumentPage& page)
{
    if (page.channels() == 1)
        return page.pixels();
    std::vector<uint8_t> grey(static_cast<size_t>(page.width()) * page.height());
    const uint8_t* s = page.pixels().data();
    for (size_t i = 0; i < grey.size(); ++i, s += 3)
        grey[i] = static_cast<uint8_t>((s[0] * 299 + s[1] * 587 + s[2] * 114 + 500) / 1000);
    return grey;
}

bool hasColour(const DocumentPage& page)
{
    if (page.channels() != 3)
        return false;
    const size_t n = static_cast<size_t>(page.width()) * page.height();
    size_t colourful = 0;
    const uint8_t* s = page.pixels().data();
    for (size_t i = 0; i < n; ++i, s += 3)
        colourful += std::max({s[0], s[1], s[2]}) - std::min({s[0], s[1], s[2]}) >= colourChroma;
    return colourful > colourShare * n;
}

bool hasGreyTones(const std::vector<uint8_t>& grey, int width, int height)
{
    const int paper = paperGrey(grey);
    const int low = paper * 55 / 100, high = paper - 40;
    size_t smooth = 0;
    for (int y = 0; y + 1 < height; ++y) {
        const uint8_t* row = grey.data() + static_cast<size_t>(y) * width;
        for (int x = 0; x + 1 < width; ++x) {
            const int v = row[x];
            smooth += v >= low && v < high && std::abs(v - row[x + 1]) < smoothStep &&
                      std::abs(v - row[x + width]) < smoothStep;
        }
    }
    return smooth > greyShare * width * height;
}

} // namespace

PageKind contentKindOf(const DocumentPage& page)
{
    if (page.isNull() || page.kind() == PageKind::BlackWhite)
        return PageKind::BlackWhite;
    if (hasColour(page))
        return PageKind::Colour;
    return hasGreyTones(greyOf(page), page.width(), page.height()) ? PageKind::Grey : PageKind::BlackWhite;
}

DocumentPage pageAsKind(const DocumentPage& page, PageKind kind)
{
    if (page.isNull() || kind == page.kind() || (kind == PageKind::Colour) || page.kind() == PageKind::BlackWhite)
        return page;
    std::vector<uint8_t> grey = greyOf(page);
    if (kind == PageKind::BlackWhite) {
        const int cut = paperGrey(grey) * 55 / 100;
        for (uint8_t& v : grey)
            v = v < cut ? 0 : 255;
    }
    DocumentPage out;
    DocumentPage::fromPixels(std::move(grey), page.width(), page.height(), page.dpi(), kind, out);
    return out;
}

} // namespace savrin
