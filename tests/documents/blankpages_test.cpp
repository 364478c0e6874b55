// The blank-page measure on the table of page kinds, scanned through the
// simulated scanner and the library's image steps at 200 and 300 dpi.
#include "docfixtures.h"
#include "pagekinds.h"

#include <QTemporaryDir>

#include <cstdlib>
#include <iostream>

#include "blankpage.h"

using namespace doctest;

namespace {

struct KindScan {
    int dpi;
    PageKind kind;
};

// Levels and lengths by which the thresholds may move with every page of
// the table still told apart: the margins the defaults keep.
constexpr int contrastMargin = 12;
constexpr double markMarginMm = 0.3;

std::string describe(const savrin::PageContent& c)
{
    return "paper " + std::to_string(c.paperLevel) + ", marks " + std::to_string(c.marks) + ", specks " +
           std::to_string(c.specks) + ", holes " + std::to_string(c.holes) + ", ink " + std::to_string(c.inkCoverage);
}

// Prints, for a page, the ink contrasts (in steps of 2) and least mark
// lengths (in steps of 0.1 mm) at which it is
// classified as the table says; SAVRIN_MEASURE_BLANK=1 asks for it.
void reportRange(const char* name, const DocumentPage& page, bool content)
{
    int lo = -1, hi = -1;
    for (int c = 10; c <= 120; c += 2) {
        savrin::BlankPageOptions o;
        o.inkContrast = c;
        if (savrin::isBlankPage(page, o) != content) {
            if (lo < 0)
                lo = c;
            hi = c;
        }
    }
    double mlo = -1, mhi = -1;
    for (double mm = 0.1; mm <= 3.0; mm += 0.1) {
        savrin::BlankPageOptions o;
        o.minMarkMm = mm;
        if (savrin::isBlankPage(page, o) != content) {
            if (mlo < 0)
                mlo = mm;
            mhi = mm;
        }
    }
    std::cout << "  " << name << ": told apart at ink contrast " << lo << " to " << hi << ", marks from " << mlo
              << " to " << mhi << " mm\n";
}

} // namespace

class PageKinds : public ::testing::TestWithParam<KindScan>
{
protected:
    // The table's pages, printed once for every scan of them.
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        const auto& kinds = pageKindFixtures();
        for (size_t i = 0; i < kinds.size(); ++i) {
            files.push_back(dir->filePath(QString("kind%1.png").arg(i)));
            ASSERT_TRUE(kinds[i].make(static_cast<unsigned>(31 + i)).save(files.back()));
        }
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
        files.clear();
    }
    static QTemporaryDir* dir;
    static std::vector<QString> files;
};
QTemporaryDir* PageKinds::dir = nullptr;
std::vector<QString> PageKinds::files;

TEST_P(PageKinds, EveryPageWithContentIsKeptEveryPageWithoutIsLeftOut)
{
    const KindScan scan = GetParam();
    const bool bw = scan.kind == PageKind::BlackWhite;
    const bool report = std::getenv("SAVRIN_MEASURE_BLANK") != nullptr;
    const auto& kinds = pageKindFixtures();
    ASSERT_EQ(files.size(), kinds.size());
    // Two kinds to a sheet, the sheets a little askew either way.
    for (size_t i = 0; i < kinds.size(); i += 2) {
        const size_t j = std::min(i + 1, kinds.size() - 1);
        scansim::Sheet sheet = scansim::a4();
        sheet.frontImage = files[i].toStdString();
        sheet.backImage = files[j].toStdString();
        sheet.tiltDeg = i % 4 == 0 ? 0.8 : -1.2;
        const ScannedSheet scanned = scanSheet(sheet, scan.dpi, scan.kind);
        for (size_t k : {i, j}) {
            const PageKindFixture& f = kinds[k];
            if (bw && f.content && !f.survivesBw)
                continue; // a black-and-white scan at mid-grey has lost it already
            const DocumentPage page = pageFromBmp(k == i ? scanned.front : scanned.back, scan.dpi, scan.kind);
            const savrin::PageContent found = savrin::measurePageContent(page);
            EXPECT_EQ(found.blank(), !f.content) << f.name << ": " << describe(found);
            if (report)
                reportRange(f.name, page, f.content);
            for (int d : {-contrastMargin, contrastMargin}) {
                savrin::BlankPageOptions o;
                o.inkContrast += d;
                EXPECT_EQ(savrin::isBlankPage(page, o), !f.content) << f.name << ", ink contrast " << o.inkContrast;
            }
            for (double d : {-markMarginMm, markMarginMm}) {
                savrin::BlankPageOptions o;
                o.minMarkMm += d;
                EXPECT_EQ(savrin::isBlankPage(page, o), !f.content)
                    << f.name << ", marks from " << o.minMarkMm << " mm";
            }
            if (std::string(f.name) == "punched holes") {
                EXPECT_EQ(found.holes, 2) << describe(found);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Scans, PageKinds,
                         ::testing::Values(KindScan{200, PageKind::Grey}, KindScan{300, PageKind::Grey},
                                           KindScan{200, PageKind::BlackWhite}, KindScan{300, PageKind::BlackWhite}),
                         [](const ::testing::TestParamInfo<KindScan>& info) {
                             return std::string(kindName(info.param.kind)) + "_" + std::to_string(info.param.dpi) +
                                    "dpi";
                         });

// Pages that are not paper-white: a dark cover, and nothing at all.
TEST(PageKinds, DarkPagesHaveContentEmptyOnesAreBlank)
{
    DocumentPage dark, tiny;
    ASSERT_TRUE(DocumentPage::fromPixels(std::vector<uint8_t>(400 * 400, 60), 400, 400, 200, PageKind::Grey, dark));
    EXPECT_FALSE(savrin::isBlankPage(dark));
    // Smaller than the margins: nothing to measure.
    ASSERT_TRUE(DocumentPage::fromPixels(std::vector<uint8_t>(20 * 20, 0), 20, 20, 200, PageKind::Grey, tiny));
    EXPECT_TRUE(savrin::isBlankPage(tiny));
    EXPECT_TRUE(savrin::isBlankPage(DocumentPage()));
}
