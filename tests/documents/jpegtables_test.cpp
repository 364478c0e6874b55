// JPEG pages too large for tables made over the whole page: tables made for
// a sample of their rows code every symbol the rest of the page needs.
#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

#include "jpegtables.h"
#include "pagecodecs.h"

using savrin::DocumentPage;
using savrin::PageKind;

namespace {

std::set<int> possibleSymbols(bool dc)
{
    std::set<int> s;
    if (dc) {
        for (int i = 0; i <= 11; ++i)
            s.insert(i);
        return s;
    }
    s = {0x00, 0xF0};
    for (int run = 0; run < 16; ++run)
        for (int size = 1; size <= 10; ++size)
            s.insert(run << 4 | size);
    return s;
}

// Code length of each symbol of a table.
std::map<int, int> lengthsOf(const JHUFF_TBL& t)
{
    std::map<int, int> lengths;
    int p = 0;
    for (int len = 1; len <= 16; ++len)
        for (int k = 0; k < t.bits[len]; ++k)
            lengths[t.huffval[p++]] = len;
    return lengths;
}

} // namespace

TEST(JpegTables, EverySymbolGetsACodeAndSeenOnesKeepTheirLengths)
{
    JHUFF_TBL none{};
    JHUFF_TBL few{}; // three symbols of two bits, one of three
    few.bits[2] = 3;
    few.bits[3] = 1;
    const UINT8 fewDc[] = {0, 1, 2, 5}, fewAc[] = {0x00, 0x01, 0x11, 0xF0};
    const struct {
        const char* name;
        bool dc;
        const UINT8* seen;
    } cases[] = {{"DC, nothing seen", true, nullptr},
                 {"AC, nothing seen", false, nullptr},
                 {"DC, a few seen", true, fewDc},
                 {"AC, a few seen", false, fewAc}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JHUFF_TBL seen = c.seen ? few : none;
        if (c.seen)
            std::copy(c.seen, c.seen + 4, seen.huffval);
        const JHUFF_TBL t = savrin::completeJpegTable(seen, c.dc);
        const std::map<int, int> lengths = lengthsOf(t);
        std::set<int> coded;
        double kraft = 0;
        for (const auto& [symbol, len] : lengths) {
            coded.insert(symbol);
            kraft += std::ldexp(1.0, -len);
        }
        EXPECT_EQ(coded, possibleSymbols(c.dc));
        EXPECT_LT(kraft, 1.0) << "the all-ones code is never used";
        if (c.seen) {
            for (const auto& [symbol, len] : lengthsOf(seen))
                EXPECT_LE(lengths.at(symbol), len + 1) << "symbol " << symbol;
        }
    }
}

TEST(JpegTables, ALargePageWhoseSampledRowsAreBlankEncodesAndDecodes)
{
    // 600 dpi A4 grey: tables from every eighth row of blocks (rows 64k to
    // 64k + 7). Those rows are blank; the others carry fine stripes, whose
    // symbols the sample never shows.
    constexpr int w = 4960, h = 7016;
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h, 255);
    for (int y = 0; y < h; ++y) {
        if (y % 64 < 8)
            continue;
        for (int x = 0; x < w; ++x)
            pixels[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>((x / 3 + y / 5) % 2 ? 40 : 220);
    }
    DocumentPage page;
    ASSERT_TRUE(DocumentPage::fromPixels(pixels, w, h, 600, PageKind::Grey, page));
    std::vector<uint8_t> jpeg;
    QString error;
    ASSERT_TRUE(savrin::encodeJpeg(page, 85, jpeg, &error)) << error.toStdString();
    const QImage img = QImage::fromData(jpeg.data(), static_cast<int>(jpeg.size()), "JPEG");
    ASSERT_EQ(img.width(), w);
    ASSERT_EQ(img.height(), h);
    const QImage grey = img.convertToFormat(QImage::Format_Grayscale8);
    double sum = 0;
    for (int y = 0; y < h; y += 7)
        for (int x = 0; x < w; x += 5)
            sum += std::abs(grey.constScanLine(y)[x] - pixels[static_cast<size_t>(y) * w + x]);
    EXPECT_LT(sum / ((h / 7 + 1) * (w / 5 + 1)), 12.0);
}
