// Pages taken from the scanner core, and read from the BMP file images the
// scanner library builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "dibfile.h"
#include "documentpage.h"
#include "page.h"
#include "pagepool.h"

using savrin::DocumentPage;
using savrin::PageKind;

namespace {

// A BMP built by the library's own builder from packed top-down pixels.
std::vector<uint8_t> libraryBmp(const std::vector<uint8_t>& px, int w, int h, int c)
{
    int len = 0;
    // The builder takes a non-const pointer, hence the cast. It sets len and hands over an array
    // that the caller must release with delete[], so the bytes are copied into a vector first. The
    // tests can then cut and change them freely.
    uchar* bmp = savrin::DibFile::CreateDibFile(const_cast<uchar*>(px.data()), w, h, c, len);
    std::vector<uint8_t> out(bmp, bmp + len);
    delete[] bmp;
    return out;
}

// Fixed bytes, so a failure repeats. The i / 13 term breaks the period of 256 that i * 7 alone
// would have. Index 37 gives 259 + 2 = 261, stored as 5. The three bytes of a colour pixel differ,
// which makes a swapped channel show up.
std::vector<uint8_t> pattern(int w, int h, int c)
{
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * c);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = static_cast<uint8_t>(i * 7 + i / 13);
    return px;
}

// A core page of `format` filled with a pattern; the bytes between a row's
// pixels and the stride, and the unused bits of a 1-bit row's last byte,
// hold a pattern too, which no reader may take for pixels.
savrin::core::PagePtr corePage(savrin::core::PagePool& pool, savrin::core::PixelFormat format, int w, int h,
                               ptrdiff_t padding, int dpi = 300)
{
    namespace core = savrin::core;
    const size_t rowBytes = core::Page::rowBytesOf(format, w);
    // The padding may be negative, which makes a stride shorter than its row. Four Bgr24 pixels
    // take 12 bytes, and a padding of -3 leaves a stride of 9.
    const ptrdiff_t stride = static_cast<ptrdiff_t>(rowBytes) + padding;
    // A height of zero needs no bytes at all. Asking for at least one still yields a block, so
    // such a page can be built and then refused by the reader under test.
    auto blocks = pool.acquire({std::max<size_t>(size_t(stride) * h, 1)});
    if (blocks.empty() || !blocks[0])
        return nullptr;
    // The seed depends on the size alone, so equal sizes get equal bytes. The unsigned arithmetic
    // wraps by definition, and bits 16 to 23 are used because the low bits of such a generator
    // repeat after a short period.
    uint32_t seed = 7u + w * 31u + h;
    for (size_t i = 0; i < size_t(stride) * h; ++i) {
        seed = seed * 1103515245u + 12345u;
        blocks[0]->data()[i] = static_cast<uchar>(seed >> 16);
    }
    return std::make_unique<core::Page>(std::move(blocks[0]), w, h, stride, format, dpi, core::Side::Front, 1);
}

} // namespace

TEST(DocumentPage, CorePagesGiveWhatTheirBmpFileGives)
{
    namespace core = savrin::core;
    // The 1-bit widths cover full and partly used last bytes: 8 pixels fill one byte, 13 leave
    // three bits of the second unused, and 23 leave one bit of the third. A padding above zero
    // makes the stride longer than the row, so a reader that steps by row bytes goes wrong from
    // the second row on.
    const struct {
        core::PixelFormat format;
        PageKind kind;
        int width, height;
        ptrdiff_t padding;
    } cases[] = {
        {core::PixelFormat::Bw1, PageKind::BlackWhite, 1, 1, 0},
        {core::PixelFormat::Bw1, PageKind::BlackWhite, 8, 3, 0},
        {core::PixelFormat::Bw1, PageKind::BlackWhite, 13, 4, 0},
        {core::PixelFormat::Bw1, PageKind::BlackWhite, 23, 5, 3},
        {core::PixelFormat::Bw1, PageKind::BlackWhite, 1728, 2, 0},
        {core::PixelFormat::Grey8, PageKind::Grey, 1, 2, 0},
        {core::PixelFormat::Grey8, PageKind::Grey, 7, 3, 0},
        {core::PixelFormat::Grey8, PageKind::Grey, 5, 4, 3},
        {core::PixelFormat::Bgr24, PageKind::Colour, 1, 1, 0},
        {core::PixelFormat::Bgr24, PageKind::Colour, 6, 3, 0},
        {core::PixelFormat::Bgr24, PageKind::Colour, 5, 3, 1},
        {core::PixelFormat::Bgr24, PageKind::Colour, 11, 2, 7},
    };
    core::PagePool pool(1 << 20);
    for (const auto& c : cases) {
        const std::string what = std::to_string(int(c.format)) + " " + std::to_string(c.width) + "x" +
                                 std::to_string(c.height) + " padding " + std::to_string(c.padding);
        // 600 differs from corePage's default of 300, so the resolution check below shows that the
        // value came from this page.
        const core::PagePtr page = corePage(pool, c.format, c.width, c.height, c.padding, 600);
        ASSERT_TRUE(page) << what;
        int len = 0;
        std::unique_ptr<uchar[]> bmp(core::newBmpFile(*page, len));
        ASSERT_TRUE(bmp) << what;
        DocumentPage fromBmp;
        // The BMP route is told the kind and the resolution, while fromPage has to find both in
        // the core page. Equal pixels at the end mean that both routes agree on row order,
        // padding, channel order and ink polarity.
        ASSERT_TRUE(DocumentPage::fromBmp(bmp.get(), len, page->dpi(), c.kind, fromBmp)) << what;

        DocumentPage taken;
        QString error;
        ASSERT_TRUE(DocumentPage::fromPage(*page, taken, &error)) << what << ": " << error.toStdString();
        EXPECT_EQ(taken.kind(), c.kind) << what;
        EXPECT_EQ(taken.width(), c.width) << what;
        EXPECT_EQ(taken.height(), c.height) << what;
        EXPECT_EQ(taken.dpi(), 600) << what;
        EXPECT_EQ(taken.pixels(), fromBmp.pixels()) << what;
    }
    // What a viewer shows: paper white, ink black; red is the third byte.
    const core::PagePtr bw = corePage(pool, core::PixelFormat::Bw1, 10, 1, 0);
    // A set bit is paper, and the highest bit is the leftmost pixel. 0x80 makes pixel 0 white and
    // 0x40 in the second byte makes pixel 9 white. The last six bits of that byte lie past the
    // width of 10.
    bw->row(0)[0] = 0x80;
    bw->row(0)[1] = 0x40;
    const core::PagePtr colour = corePage(pool, core::PixelFormat::Bgr24, 1, 1, 0);
    colour->row(0)[0] = 10;
    colour->row(0)[1] = 20;
    colour->row(0)[2] = 30;
    DocumentPage page;
    ASSERT_TRUE(DocumentPage::fromPage(*bw, page));
    EXPECT_EQ(page.pixels(), (std::vector<uint8_t>{255, 0, 0, 0, 0, 0, 0, 0, 0, 255}));
    ASSERT_TRUE(DocumentPage::fromPage(*colour, page));
    EXPECT_EQ(page.pixels(), (std::vector<uint8_t>{30, 20, 10}));
}

TEST(DocumentPage, CorePagesWithoutPixelsOrResolutionAreRefused)
{
    namespace core = savrin::core;
    core::PagePool pool(1 << 20);
    const struct {
        const char* what;
        core::PagePtr page;
    } cases[] = {
        {"no memory",
         std::make_unique<core::Page>(nullptr, 4, 4, 4, core::PixelFormat::Grey8, 300, core::Side::Front, 1)},
        {"zero width", corePage(pool, core::PixelFormat::Grey8, 0, 4, 1)},
        {"zero height", corePage(pool, core::PixelFormat::Bgr24, 4, 0, 0)},
        {"rows longer than the stride", corePage(pool, core::PixelFormat::Bgr24, 4, 2, -3)},
        {"no resolution", corePage(pool, core::PixelFormat::Bw1, 9, 2, 0, 0)},
    };
    for (const auto& c : cases) {
        // The core page itself must exist, so that a failure to build it is not mistaken for
        // fromPage refusing it.
        ASSERT_TRUE(c.page) << c.what;
        DocumentPage page;
        QString error;
        EXPECT_FALSE(DocumentPage::fromPage(*c.page, page, &error)) << c.what;
        EXPECT_TRUE(page.isNull()) << c.what;
        EXPECT_FALSE(error.isEmpty()) << c.what;
    }
}

TEST(DocumentPage, GreyBmpGivesTheBuilderInputBack)
{
    // BMP rows are padded to a multiple of four bytes. These widths need 3, 3, 1 and 0 bytes of
    // padding, and three rows make a wrong row order visible as well.
    for (int w : {1, 5, 1727, 1728}) {
        const int h = 3;
        const std::vector<uint8_t> px = pattern(w, h, 1);
        const std::vector<uint8_t> bmp = libraryBmp(px, w, h, 1);
        DocumentPage page;
        QString error;
        ASSERT_TRUE(DocumentPage::fromBmp(bmp.data(), bmp.size(), 300, PageKind::Grey, page, &error)) << w;
        EXPECT_EQ(page.width(), w);
        EXPECT_EQ(page.height(), h);
        EXPECT_EQ(page.dpi(), 300);
        EXPECT_EQ(page.kind(), PageKind::Grey);
        EXPECT_EQ(page.pixels(), px) << w;
    }
}

TEST(DocumentPage, ColourBmpReadsAsAViewerShowsIt)
{
    // The builder stores the first byte of each pixel in the slot a viewer
    // reads as blue; the page holds what a viewer shows, R, G, B.
    const int w = 5, h = 2;
    const std::vector<uint8_t> stored = pattern(w, h, 3);
    const std::vector<uint8_t> bmp = libraryBmp(stored, w, h, 3);
    DocumentPage page;
    ASSERT_TRUE(DocumentPage::fromBmp(bmp.data(), bmp.size(), 200, PageKind::Colour, page));
    ASSERT_EQ(page.pixels().size(), stored.size());
    // The first pixel is stored as 0, 7, 14 and must read as 14, 7, 0. A row holds 15 bytes but
    // takes 16 in the file, so the second row also shows whether the padding byte was skipped.
    for (size_t i = 0; i < stored.size(); i += 3) {
        EXPECT_EQ(page.pixels()[i], stored[i + 2]);
        EXPECT_EQ(page.pixels()[i + 1], stored[i + 1]);
        EXPECT_EQ(page.pixels()[i + 2], stored[i]);
    }
    // The same file as grey: one luminance per pixel.
    ASSERT_TRUE(DocumentPage::fromBmp(bmp.data(), bmp.size(), 200, PageKind::Grey, page));
    EXPECT_EQ(page.channels(), 1);
    EXPECT_EQ(page.pixels().size(), size_t(w * h));
}

TEST(DocumentPage, KindIsDetectedFromTheFile)
{
    // Only 0 and 255 occur here, which makes the file black-and-white. Changing a single pixel to
    // 200 below is enough to make it grey, and three channels with unequal values make it colour.
    std::vector<uint8_t> bw = {0, 255, 255, 0, 0, 255};
    std::vector<uint8_t> bmp = libraryBmp(bw, 3, 2, 1);
    DocumentPage page;
    ASSERT_TRUE(DocumentPage::fromBmpDetectKind(bmp.data(), bmp.size(), 300, page));
    EXPECT_EQ(page.kind(), PageKind::BlackWhite);
    bw[1] = 200;
    bmp = libraryBmp(bw, 3, 2, 1);
    ASSERT_TRUE(DocumentPage::fromBmpDetectKind(bmp.data(), bmp.size(), 300, page));
    EXPECT_EQ(page.kind(), PageKind::Grey);
    const std::vector<uint8_t> colour = pattern(3, 2, 3);
    bmp = libraryBmp(colour, 3, 2, 3);
    ASSERT_TRUE(DocumentPage::fromBmpDetectKind(bmp.data(), bmp.size(), 300, page));
    EXPECT_EQ(page.kind(), PageKind::Colour);
}

TEST(DocumentPage, BlackWhitePixelsAreMadeTwoTone)
{
    // 127 and 128 sit on either side of the cut: values up to 127 become ink, those from 128
    // paper.
    const std::vector<uint8_t> px = {0, 127, 128, 255};
    const std::vector<uint8_t> bmp = libraryBmp(px, 4, 1, 1);
    DocumentPage page;
    ASSERT_TRUE(DocumentPage::fromBmp(bmp.data(), bmp.size(), 600, PageKind::BlackWhite, page));
    EXPECT_EQ(page.pixels(), (std::vector<uint8_t>{0, 0, 255, 255}));
}

TEST(DocumentPage, DamagedFilesAreRefused)
{
    const std::vector<uint8_t> good = libraryBmp(pattern(8, 4, 1), 8, 4, 1);
    struct Case {
        const char* what;
        size_t cutTo; // 0: keep the length
        int offset;   // byte to change, -1 none
        uint8_t value;
    };
    // The offsets follow the BMP headers, whose numbers are little-endian: the pixel offset is at
    // 10 to 13, the width at 18 to 21, the bit count at 28 and the compression at 30. Setting byte
    // 21 to 0x7f turns the width of 8 into 2130706440.
    const Case cases[] = {
        {"truncated rows", good.size() - 1, -1, 0},
        {"only headers", 54, -1, 0},
        {"not BM", 0, 0, 'X'},
        {"16 bits per pixel", 0, 28, 16},
        {"compressed", 0, 30, 1},
        {"zero width", 0, 18, 0},
        {"huge width", 0, 21, 0x7f},
        {"pixel offset beyond the end", 0, 13, 0x7f},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        // The width takes four bytes, so the whole field is cleared; the value in the table is not
        // used for this case.
        if (c.offset == 18)
            bad[18] = bad[19] = bad[20] = bad[21] = 0;
        else if (c.offset >= 0)
            bad[c.offset] = c.value;
        if (c.cutTo)
            bad.resize(c.cutTo);
        DocumentPage page;
        QString error;
        EXPECT_FALSE(DocumentPage::fromBmp(bad.data(), bad.size(), 300, PageKind::Grey, page, &error)) << c.what;
        // A refusal must leave the page empty as well as return false, so a caller never gets a
        // half-filled page.
        EXPECT_TRUE(page.isNull()) << c.what;
        EXPECT_FALSE(error.isEmpty()) << c.what;
    }
    DocumentPage page;
    EXPECT_FALSE(DocumentPage::fromBmp(good.data(), good.size(), 0, PageKind::Grey, page)) << "no resolution";
    EXPECT_FALSE(DocumentPage::fromBmp(nullptr, 0, 300, PageKind::Grey, page));
}

TEST(DocumentPage, AnyDamageToTheHeadersIsHandled)
{
    // Header bytes changed at random, files cut anywhere: a page comes back
    // whose pixels fit its size, or a refusal; never a read outside the file
    // (the sanitizer builds check that).
    const std::vector<uint8_t> grey = libraryBmp(pattern(13, 7, 1), 13, 7, 1);
    const std::vector<uint8_t> colour = libraryBmp(pattern(9, 5, 3), 9, 5, 3);
    // A fixed seed makes each run damage the files in the same way, so a failing round can be
    // repeated.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    int accepted = 0, refused = 0;
    for (int i = 0; i < 4000; ++i) {
        std::vector<uint8_t> bmp = (i & 1) ? colour : grey;
        const int changes = 1 + next() % 4;
        // The index covers the 54 header bytes and the four after them. Both files are longer than
        // 58 bytes, so it stays inside, and the same byte may be hit more than once.
        for (int k = 0; k < changes; ++k)
            bmp[next() % 58] = static_cast<uint8_t>(next());
        // About a third of the files are cut, to a length from 0 to one byte less than the whole.
        // For an empty file the copy below still allocates one byte, but the length passed on is
        // 0.
        if (next() % 3 == 0)
            bmp.resize(next() % bmp.size());
        // An exact-size copy, so that any read past the end is caught.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[std::max<size_t>(bmp.size(), 1)]);
        std::copy(bmp.begin(), bmp.end(), exact.get());
        DocumentPage page;
        if (DocumentPage::fromBmpDetectKind(exact.get(), static_cast<long long>(bmp.size()), 300, page)) {
            ++accepted;
            // The cast comes first so that the product is computed as size_t; damaged sizes could
            // overflow an int.
            ASSERT_EQ(page.pixels().size(), size_t(page.width()) * page.height() * page.channels());
        } else {
            ++refused;
            EXPECT_TRUE(page.isNull());
        }
    }
    // Both outcomes must occur, otherwise the loop would pass without testing one of its branches.
    EXPECT_GT(accepted, 0);
    EXPECT_GT(refused, 0);
}
