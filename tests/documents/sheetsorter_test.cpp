// Separator codes read from scanned sheets, the sheet rules, and the
// document names made from a separator's code.
#define ZX_USE_UTF8 1
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include "docfixtures.h"
#include "pagekinds.h"

#include <QTemporaryDir>

#include "barcodereader.h"
#include "sheetsorter.h"

using namespace doctest;

namespace {

// A code drawn with ZXing's writer, `module` pixels to a module, at (x, y)
// of a 300 dpi page.
void drawCode(QImage& img, ZXing::BarcodeFormat format, const std::string& text, int x, int y, int module,
              int barHeight = 0)
{
    const ZXing::BitMatrix bits =
        ZXing::MultiFormatWriter(format).setMargin(0).setEncoding(ZXing::CharacterSet::UTF8).encode(text, 0, 0);
    QPainter p(&img);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(10, 10, 10));
    for (int r = 0; r < bits.height(); ++r)
        for (int c = 0; c < bits.width(); ++c)
            if (bits.get(c, r))
                p.drawRect(x + c * module, y + r * module, module, bits.height() == 1 ? barHeight : module);
}

QString saved(const QTemporaryDir& dir, const char* name, const QImage& img)
{
    const QString path = dir.filePath(name);
    EXPECT_TRUE(img.save(path));
    return path;
}

// A page drawn at 200 dpi (an A4 page at 300 dpi scaled), as the rules get it.
DocumentPage pageOf(const QImage& a4At300)
{
    const QImage img = a4At300.scaled(1654, 2339, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                           .convertToFormat(QImage::Format_Grayscale8);
    std::vector<uint8_t> px(static_cast<size_t>(img.width()) * img.height());
    for (int y = 0; y < img.height(); ++y)
        std::copy(img.constScanLine(y), img.constScanLine(y) + img.width(),
                  px.begin() + static_cast<long>(y) * img.width());
    DocumentPage page;
    EXPECT_TRUE(DocumentPage::fromPixels(std::move(px), img.width(), img.height(), 200, PageKind::Grey, page));
    return page;
}

} // namespace

class SeparatorCodes : public ::testing::TestWithParam<PageKind>
{
};

// QR and linear codes on scanned sheets, a code turned a quarter, the top
// one of two, and none on a page of text.
TEST_P(SeparatorCodes, AreReadFromScannedSheets)
{
    const PageKind kind = GetParam();
    QTemporaryDir dir;
    QImage qr = blankPaper(1, 3.0, 20);
    drawCode(qr, ZXing::BarcodeFormat::QRCode, "发票 INV-2024-007", 900, 600, 20);
    QImage turned = blankPaper(2, 3.0, 20);
    drawCode(turned, ZXing::BarcodeFormat::Code128, "BOX 7", 400, 900, 6, 240);
    turned = turned.transformed(QTransform().rotate(90)).scaled(2480, 3508);
    QImage two = blankPaper(3, 3.0, 20);
    drawCode(two, ZXing::BarcodeFormat::Code128, "LOWER", 600, 2400, 6, 240);
    drawCode(two, ZXing::BarcodeFormat::QRCode, "UPPER", 900, 500, 20);
    QImage text = blankPaper(4, 3.0, 20);
    printLines(text, {"Quarterly report 2024", "Exports and services grew."});

    const struct {
        const char* name;
        QImage image;
        bool found;
        QString text;
    } cases[] = {{"qr", qr, true, "发票 INV-2024-007"},
                 {"code 128 turned", turned, true, "BOX 7"},
                 {"two codes", two, true, "UPPER"},
                 {"text", text, false, QString()}};
    for (size_t i = 0; i < 4; i += 2) {
        scansim::Sheet sheet = scansim::a4();
        sheet.frontImage = saved(dir, "front.png", cases[i].image).toStdString();
        sheet.backImage = saved(dir, "back.png", cases[i + 1].image).toStdString();
        sheet.tiltDeg = 0.7;
        const ScannedSheet scanned = scanSheet(sheet, 200, kind);
        for (size_t k : {i, i + 1}) {
            QString found;
            EXPECT_EQ(savrin::readPageBarcode(pageFromBmp(k == i ? scanned.front : scanned.back, 200, kind), found),
                      cases[k].found)
                << cases[k].name;
            EXPECT_EQ(found, cases[k].text) << cases[k].name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Scans, SeparatorCodes, ::testing::Values(PageKind::Grey, PageKind::BlackWhite),
                         [](const ::testing::TestParamInfo<PageKind>& info) { return kindName(info.param); });

// Each rule on the same sheets: a sheet of text with a blank back, a blank
// sheet, a sheet with a code.
TEST(SheetRules, BlankSidesAndSeparatorsByRule)
{
    QImage code = blankPaper(5, 3.0, 20);
    drawCode(code, ZXing::BarcodeFormat::QRCode, "NEXT", 900, 600, 20);
    QImage text = blankPaper(6, 3.0, 20);
    printLines(text, {"Paid on 3 May."});
    const DocumentPage textPage = pageOf(text), blank = pageOf(blankPaper(7, 3.0, 20)), codePage = pageOf(code);

    using savrin::BlankPageRule;
    using savrin::SplitRule;
    const struct {
        BlankPageRule blank;
        SplitRule split;
        DocumentPage front, back;
        bool separator;
        int kept;
        QStringList blankSides;
        QString barcode;
    } cases[] = {
        {BlankPageRule::Keep, SplitRule::None, textPage, blank, false, 2, {}, {}},
        {BlankPageRule::Skip, SplitRule::None, textPage, blank, false, 1, {"back"}, {}},
        {BlankPageRule::Mark, SplitRule::None, textPage, blank, false, 2, {"back"}, {}},
        {BlankPageRule::Skip, SplitRule::None, blank, blank, false, 0, {"front", "back"}, {}},
        // A blank back beside content is no separator, and is kept by Keep.
        {BlankPageRule::Keep, SplitRule::BlankSheet, textPage, blank, false, 2, {}, {}},
        {BlankPageRule::Keep, SplitRule::BlankSheet, blank, blank, true, 0, {}, {}},
        // A front-only scan: its one side decides.
        {BlankPageRule::Skip, SplitRule::BlankSheet, blank, DocumentPage(), true, 0, {}, {}},
        {BlankPageRule::Skip, SplitRule::Barcode, blank, codePage, true, 0, {}, "NEXT"},
        {BlankPageRule::Skip, SplitRule::Barcode, blank, blank, false, 0, {"front", "back"}, {}},
        {BlankPageRule::Keep, SplitRule::Barcode, textPage, blank, false, 2, {}, {}},
    };
    int i = 0;
    for (const auto& c : cases) {
        savrin::SheetRules rules;
        rules.blankPages = c.blank;
        rules.split = c.split;
        savrin::SheetSorter sorter;
        ASSERT_TRUE(sorter.init(rules));
        savrin::SortedSheet sorted;
        ASSERT_TRUE(sorter.sort(c.front, c.back, sorted));
        EXPECT_EQ(sorted.separator, c.separator) << "case " << i;
        EXPECT_EQ(static_cast<int>(sorted.kept.size()), c.kept) << "case " << i;
        EXPECT_EQ(sorted.blankSides, c.blankSides) << "case " << i;
        EXPECT_EQ(sorted.barcode, c.barcode) << "case " << i;
        ++i;
    }
}

TEST(SheetRules, DocumentNamesFromThePattern)
{
    const struct {
        const char* pattern;
        int number;
        QString barcode;
        QString name;
    } cases[] = {
        {"doc-{n}-{barcode}.pdf", 3, "INV-2024-007", "doc-3-INV-2024-007.pdf"},
        {"doc-{n}-{barcode}.pdf", 1, QString(), "doc-1-.pdf"},
        // Nothing in a code names another folder, a hidden file or a shell's
        // wildcard; letters of any script stay.
        {"/scans/{barcode}.pdf", 2, "../../etc/passwd", "/scans/___.._etc_passwd.pdf"},
        {"{barcode}.pdf", 2, "..", "__.pdf"},
        {"{barcode}.pdf", 2, "a\\b:c*d?\"e\n\x1b[31m", "a_b_c_d__e___31m.pdf"},
        {"{barcode}.pdf", 2, "发票 7", "发票_7.pdf"},
        {"{n}-{n}.tif", 12, "x", "12-12.tif"},
        {"scan.pdf", 4, "x", "scan.pdf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(savrin::documentFileName(c.pattern, c.number, c.barcode), c.name) << c.pattern;
    EXPECT_EQ(savrin::documentFileName("{barcode}", 1, QString(300, 'x')).size(), 100);
    EXPECT_TRUE(savrin::documentFileNameHasFields("a-{n}.pdf"));
    EXPECT_TRUE(savrin::documentFileNameHasFields("a-{barcode}.pdf"));
    EXPECT_FALSE(savrin::documentFileNameHasFields("a-{x}.pdf"));
}
