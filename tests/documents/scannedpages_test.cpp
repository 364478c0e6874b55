// Pages printed with real text and paper faults, scanned through the
// simulated scanner and the library's image steps: the blank-page measure
// and the searchable PDF.
#include "docfixtures.h"
#include "scannedpages.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QTemporaryDir>

#include "documentwriter.h"

using namespace doctest;

namespace {

QString savePage(const QTemporaryDir& dir, const QString& name, const QImage& img)
{
    const QString path = dir.filePath(name);
    EXPECT_TRUE(img.save(path, "PNG"));
    return path;
}

scansim::Sheet sheetWith(const QString& front, const QString& back, double tilt)
{
    scansim::Sheet s = scansim::a4();
    s.frontImage = front.toStdString();
    s.backImage = back.toStdString();
    s.tiltDeg = tilt;
    return s;
}

// Dark pixels inside a 10 mm margin, specks and all.
double darkFraction(const DocumentPage& page)
{
    const int m = int(10 / 25.4 * page.dpi());
    long long dark = 0, all = 0;
    for (int y = m; y < page.height() - m; ++y)
        for (int x = m; x < page.width() - m; ++x, ++all) {
            const uint8_t* p = page.row(y) + x * page.channels();
            const int v = page.channels() == 3 ? (p[0] * 299 + p[1] * 587 + p[2] * 114) / 1000 : p[0];
            dark += v < 150;
        }
    return double(dark) / all;
}

} // namespace

struct BlankScan {
    int dpi;
    PageKind kind;
    double tilt;
};

class BlankPages : public ::testing::TestWithParam<BlankScan>
{
};

TEST_P(BlankPages, EmptyPaperWithNoiseAndDustIsBlankAShortLineIsNot)
{
    const BlankScan s = GetParam();
    QTemporaryDir dir;
    // Heavy dust: its specks together cover more than a short line of text,
    // so only telling specks from marks keeps the page blank.
    const QString empty = savePage(dir, "empty.png", blankPaper(7, 6.0, 400));
    QImage line = blankPaper(8, 6.0, 400);
    printLines(line, {"Paid on 3 May."});
    const QString text = savePage(dir, "line.png", line);

    // Front: the empty sheet; back: the one line.
    const ScannedSheet scanned = scanSheet(sheetWith(empty, text, s.tilt), s.dpi, s.kind);
    const DocumentPage front = pageFromBmp(scanned.front, s.dpi, s.kind);
    const DocumentPage back = pageFromBmp(scanned.back, s.dpi, s.kind);
    EXPECT_TRUE(savrin::isBlankPage(front)) << "empty page ink " << savrin::inkCoverage(front);
    EXPECT_FALSE(savrin::isBlankPage(back)) << "one line ink " << savrin::inkCoverage(back);
    // The dust alone, counted pixel by pixel, covers more than the line.
    EXPECT_GT(darkFraction(front), savrin::inkCoverage(back));
}

INSTANTIATE_TEST_SUITE_P(
    Scans, BlankPages,
    ::testing::Values(BlankScan{300, PageKind::Grey, 1.5}, BlankScan{300, PageKind::BlackWhite, -1.0},
                      BlankScan{200, PageKind::Colour, 0.5}, BlankScan{600, PageKind::BlackWhite, 0.0}),
    [](const ::testing::TestParamInfo<BlankScan>& info) {
        return std::string(kindName(info.param.kind)) + "_" + std::to_string(info.param.dpi) + "dpi";
    });

TEST(BlankChart, ChartSidesAreNotBlank)
{
    const ScannedSheet scanned = scanSheet(scansim::a4(), 200, PageKind::Grey);
    EXPECT_FALSE(savrin::isBlankPage(pageFromBmp(scanned.front, 200, PageKind::Grey)));
    EXPECT_FALSE(savrin::isBlankPage(pageFromBmp(scanned.back, 200, PageKind::Grey)));
}

namespace {

// The words of the recognition page: English words separated by spaces,
// Chinese words written without spaces, as Chinese is printed.
const QList<QStringList> englishLines = {
    {"The", "quarterly", "report", "shows", "steady", "growth", "in", "exports", "and", "services."},
    {"Please", "return", "the", "signed", "contract", "before", "Friday", "morning."},
    {"Scanner", "pages", "become", "searchable", "documents", "for", "the", "archive."},
};
const QList<QStringList> chineseLines = {
    {"本季度", "报告", "显示", "出口", "和", "服务业", "稳定", "增长"},
    {"请", "在", "星期五", "上午", "之前", "寄回", "签好", "的", "合同"},
    {"扫描仪", "把", "每一张", "纸", "变成", "正反", "两面", "的", "图像"},
};

// The share of `words` found in `text` (whitespace removed from both: the
// extracted text spaces Chinese characters as it likes).
double foundShare(const QList<QStringList>& lines, const QString& text, QStringList& missing)
{
    QString flat = text;
    flat.remove(QRegularExpression("\\s"));
    int found = 0, all = 0;
    for (const QStringList& line : lines)
        for (QString w : line) {
            w.remove(QRegularExpression("[.,]$"));
            ++all;
            if (flat.contains(w))
                ++found;
            else
                missing << w;
        }
    return double(found) / all;
}

} // namespace

struct OcrScan {
    int dpi;
    PageKind kind;
    double widthMm, heightMm; // the sheet; the printed A4 page is scaled onto it
};

class SearchablePdf : public ::testing::TestWithParam<OcrScan>
{
};

// Where a word of the printed page lies, as a fraction of the page's width
// and height (its box's centre).
QPointF printedCentre(const QStringList& lines, int line, int word)
{
    const QFontMetrics fm(cjkFont(50));
    const QStringList words = lines[line].split(' ');
    const QString before = words.mid(0, word).join(' ') + (word > 0 ? " " : "");
    const QRect box = fm.boundingRect(words[word]);
    const double x = 280 + fm.horizontalAdvance(before) + box.center().x();
    const double y = 300 + 50 + line * 100 + box.center().y();
    return QPointF(x / a4Width, y / a4Height);
}

TEST_P(SearchablePdf, ChineseAndEnglishTextOfATiltedScanIsFoundByPdftotext)
{
    const OcrScan scan = GetParam();
    QTemporaryDir dir;
    QImage paper = blankPaper(11, 3.0, 10);
    QStringList lines;
    for (int i = 0; i < 3; ++i) {
        lines << chineseLines[i].join("");
        lines << englishLines[i].join(" ");
    }
    printLines(paper, lines);
    const QString front = savePage(dir, "text.png", paper);
    const QString back = savePage(dir, "back.png", blankPaper(12, 3.0, 10));
    scansim::Sheet sheet = sheetWith(front, back, 2.0);
    sheet.widthMm = scan.widthMm;
    sheet.heightMm = scan.heightMm;
    const ScannedSheet scanned = scanSheet(sheet, scan.dpi, scan.kind);

    const QString pdf = dir.filePath("searchable.pdf");
    savrin::MultiPageDocument doc;
    savrin::WriteOptions opts;
    opts.ocrLanguages = "chi_sim+eng";
    opts.threads = 2;
    QString error;
    ASSERT_TRUE(doc.open(pdf, savrin::DocumentFormat::Pdf, opts, &error)) << error.toStdString();
    ASSERT_TRUE(doc.addBmp(scanned.front.data(), scanned.front.size(), scan.dpi, scan.kind));
    ASSERT_TRUE(doc.addBmp(scanned.back.data(), scanned.back.size(), scan.dpi, scan.kind));
    ASSERT_TRUE(doc.finish(&error)) << error.toStdString();

    const ToolResult info = runTool("pdfinfo", {pdf});
    EXPECT_EQ(numberAfter(QString::fromLatin1(info.out), "Pages:"), 2);
    EXPECT_TRUE(info.err.isEmpty()) << info.err.toStdString();
    const ToolResult fonts = runTool("pdffonts", {pdf});
    EXPECT_EQ(fonts.exitCode, 0);
    EXPECT_TRUE(fonts.err.isEmpty()) << fonts.err.toStdString();
    const ToolResult text = runTool("pdftotext", {"-f", "1", "-l", "1", "-enc", "UTF-8", pdf, "-"});
    ASSERT_EQ(text.exitCode, 0) << text.err.toStdString();
    EXPECT_TRUE(text.err.isEmpty()) << text.err.toStdString();
    const QString extracted = QString::fromUtf8(text.out);
    QStringList missingEnglish, missingChinese;
    EXPECT_GE(foundShare(englishLines, extracted, missingEnglish), 0.9)
        << "missing: " << missingEnglish.join(" ").toStdString() << "\nextracted:\n"
        << extracted.toStdString();
    EXPECT_GE(foundShare(chineseLines, extracted, missingChinese), 0.9)
        << "missing: " << missingChinese.join(" ").toStdString() << "\nextracted:\n"
        << extracted.toStdString();
    // The text layer is invisible and its font renders without complaint:
    // the page looks exactly like the same scan without recognition.
    const QString plain = dir.filePath("plain.pdf");
    ASSERT_TRUE(savrin::writePageFile(plain, savrin::DocumentFormat::Pdf,
                                      pageFromBmp(scanned.front, scan.dpi, scan.kind), savrin::WriteOptions(), &error));
    const ToolResult render =
        runTool("pdftoppm", {"-r", "50", "-f", "1", "-l", "1", "-gray", pdf, dir.filePath("ocr")});
    EXPECT_EQ(render.exitCode, 0);
    EXPECT_TRUE(render.err.isEmpty()) << render.err.toStdString();
    ASSERT_EQ(runTool("pdftoppm", {"-r", "50", "-gray", plain, dir.filePath("plain")}).exitCode, 0);
    const QStringList ocrRender = QDir(dir.path()).entryList({"ocr-*.pgm"});
    const QStringList plainRender = QDir(dir.path()).entryList({"plain-*.pgm"});
    ASSERT_EQ(ocrRender.size(), 1);
    ASSERT_EQ(plainRender.size(), 1);
    QFile a(dir.filePath(ocrRender[0])), b(dir.filePath(plainRender[0]));
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    EXPECT_TRUE(a.readAll() == b.readAll()) << "the recognised text is not drawn";
    // The words lie where they were printed (within 1.5 mm, the scan's own
    // shift and straightening included), so a viewer's search marks them.
    const DocumentPage frontPage = pageFromBmp(scanned.front, scan.dpi, scan.kind);
    const ToolResult boxes = runTool("pdftotext", {"-f", "1", "-l", "1", "-bbox", pdf, "-"});
    const QRegularExpression wordBox(
        "<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)</word>");
    const struct {
        int line, word;
        QString text;
    } probes[] = {{1, 1, "quarterly"}, {3, 4, "contract"}, {5, 4, "documents"}};
    for (const auto& probe : probes) {
        const QPointF expected = printedCentre(lines, probe.line, probe.word);
        bool seen = false;
        auto it = wordBox.globalMatch(QString::fromUtf8(boxes.out));
        while (it.hasNext()) {
            const auto m = it.next();
            if (m.captured(5) != probe.text)
                continue;
            seen = true;
            const double cx = (m.captured(1).toDouble() + m.captured(3).toDouble()) / 2;
            const double cy = (m.captured(2).toDouble() + m.captured(4).toDouble()) / 2;
            const double mmPerPt = 25.4 / 72;
            EXPECT_NEAR(cx * mmPerPt, expected.x() * frontPage.widthPoints() * mmPerPt, 1.5)
                << probe.text.toStdString();
            EXPECT_NEAR(cy * mmPerPt, expected.y() * frontPage.heightPoints() * mmPerPt, 1.5)
                << probe.text.toStdString();
        }
        EXPECT_TRUE(seen) << probe.text.toStdString();
    }
    // The back page had no text: none is extracted from it.
    const ToolResult back2 = runTool("pdftotext", {"-f", "2", "-l", "2", pdf, "-"});
    EXPECT_TRUE(QString::fromUtf8(back2.out).trimmed().isEmpty()) << back2.out.toStdString();
}

// Few cases: recognition is slow. 300 dpi grey as the scanners are mostly
// used for text; 600 dpi colour on a smaller sheet for the colour page and
// the reduced recognition image.
INSTANTIATE_TEST_SUITE_P(Scans, SearchablePdf,
                         ::testing::Values(OcrScan{300, PageKind::Grey, 210, 297},
                                           OcrScan{600, PageKind::Colour, 148, 210}),
                         [](const ::testing::TestParamInfo<OcrScan>& info) {
                             return std::string(kindName(info.param.kind)) + "_" + std::to_string(info.param.dpi) +
                                    "dpi";
                         });

TEST(Recognition, MissingLanguageFailsBeforeAnyFileExists)
{
    QTemporaryDir dir;
    QString error;
    EXPECT_TRUE(savrin::checkRecognitionLanguages("chi_sim+eng", &error)) << error.toStdString();
    EXPECT_TRUE(savrin::installedRecognitionLanguages().contains("chi_sim"));
    EXPECT_TRUE(savrin::installedRecognitionLanguages().contains("eng"));
    EXPECT_FALSE(savrin::checkRecognitionLanguages("eng+xyz_missing", &error));
    EXPECT_TRUE(error.contains("xyz_missing")) << error.toStdString();
    for (const char* bad : {"", "../eng", "eng+", "eng chi_sim", "/tmp/eng"}) {
        EXPECT_FALSE(savrin::checkRecognitionLanguages(bad, &error)) << bad;
    }
    savrin::MultiPageDocument doc;
    savrin::WriteOptions opts;
    opts.ocrLanguages = "xyz_missing";
    const QString pdf = dir.filePath("never.pdf");
    EXPECT_FALSE(doc.open(pdf, savrin::DocumentFormat::Pdf, opts, &error));
    EXPECT_TRUE(error.contains("xyz_missing")) << error.toStdString();
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    const DocumentPage page = chartPage(PageKind::Grey, 200, 40, 30);
    EXPECT_FALSE(savrin::writePageFile(pdf, savrin::DocumentFormat::Pdf, page, opts, &error));
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv); // fonts for the printed pages
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
