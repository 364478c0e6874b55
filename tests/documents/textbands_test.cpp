// A page recognised in bands: the cuts fall between text lines, and the
// words of all bands come back in page coordinates and reading order.
#include "docfixtures.h"
#include "scannedpages.h"

#include <QTemporaryDir>

#include "documentwriter.h"
#include "recognizer.h"
#include "textbands.h"

using namespace doctest;
using savrin::TextBand;

namespace {

// A white page 600 pixels wide with black lines of `lineRows` rows, the
// first at row 100, `gapRows` apart; `specks` dark pixels in each gap.
struct Lines {
    int count, lineRows, gapRows, specks;
};

std::vector<uint8_t> pageWith(const Lines& l, int height)
{
    constexpr int width = 600;
    std::vector<uint8_t> grey(static_cast<size_t>(width) * height, 250);
    for (int i = 0; i < l.count; ++i) {
        const int top = 100 + i * (l.lineRows + l.gapRows);
        for (int y = top; y < top + l.lineRows && y < height; ++y)
            std::fill_n(grey.begin() + static_cast<size_t>(y) * width + 50, 400, 30);
        const int gapMiddle = top + l.lineRows + l.gapRows / 2;
        for (int s = 0; s < l.specks && gapMiddle < height; ++s)
            grey[static_cast<size_t>(gapMiddle) * width + 100 + 40 * s] = 0;
    }
    return grey;
}

bool rowInked(const std::vector<uint8_t>& grey, int y)
{
    const auto row = grey.begin() + static_cast<size_t>(y) * 600;
    return std::count_if(row, row + 600, [](uint8_t v) { return v < 192; }) > 2;
}

} // namespace

TEST(TextBands, CutsFallInWideBlankGapsAndCoverThePage)
{
    const struct {
        const char* name;
        Lines lines;
        int maxBands;
        size_t bands;
    } cases[] = {
        {"eight lines, wide gaps", {8, 40, 60, 0}, 4, 4},
        {"dust in the gaps is no ink", {8, 40, 60, 2}, 4, 4},
        {"gaps of a paragraph's lines are not cut", {8, 40, 12, 0}, 4, 1},
        {"fewer gaps than bands", {2, 40, 60, 0}, 4, 2},
        {"one band asked", {8, 40, 60, 0}, 1, 1},
        {"a blank page", {0, 40, 60, 0}, 4, 1},
    };
    constexpr int height = 1400, dpi = 300;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> grey = pageWith(c.lines, height);
        const std::vector<TextBand> bands = savrin::textBands(grey.data(), 600, height, 600, dpi, c.maxBands);
        ASSERT_EQ(bands.size(), c.bands);
        EXPECT_EQ(bands.front().y0, 0);
        EXPECT_EQ(bands.back().y1, height);
        for (size_t i = 1; i < bands.size(); ++i) {
            EXPECT_EQ(bands[i].y0, bands[i - 1].y1);
            EXPECT_FALSE(rowInked(grey, bands[i].y0)) << "cut through a line at row " << bands[i].y0;
        }
        if (c.bands == 4) { // two of the eight lines in each band
            for (const TextBand& b : bands) {
                int lineTops = 0;
                for (int y = std::max(1, b.y0); y < b.y1; ++y)
                    lineTops += rowInked(grey, y) && !rowInked(grey, y - 1);
                EXPECT_EQ(lineTops, 2) << "band from row " << b.y0;
            }
        }
    }
}

TEST(TextBands, AMultiBandPageKeepsItsWordsInReadingOrderAndPlace)
{
    // Twelve lines of numbered words: the bands go to four workers and end
    // in any order; the text layer must still read top to bottom.
    QImage paper = blankPaper(5, 2.0, 4);
    QStringList lines;
    for (int i = 0; i < 12; ++i)
        lines << QString("Line%1 holds the numbered word Word%1 here").arg(i + 1);
    printLines(paper, lines);
    DocumentPage page;
    ASSERT_TRUE(DocumentPage::fromPixels(pixelsOf(paper, PageKind::Grey), paper.width(), paper.height(), printDpi,
                                         PageKind::Grey, page));
    const savrin::RecognitionImage image(page);
    ASSERT_GE(image.bands(4).size(), 3u) << "the page should be cut";

    QTemporaryDir dir;
    const QString pdf = dir.filePath("bands.pdf");
    savrin::MultiPageDocument doc;
    savrin::WriteOptions opts;
    opts.ocrLanguages = "eng";
    opts.threads = 4;
    QString error;
    ASSERT_TRUE(doc.open(pdf, savrin::DocumentFormat::Pdf, opts, &error)) << error.toStdString();
    ASSERT_TRUE(doc.addPage(page));
    ASSERT_TRUE(doc.finish(&error)) << error.toStdString();

    // -raw keeps the text layer's own order.
    const QString text = QString::fromUtf8(runTool("pdftotext", {"-raw", pdf, "-"}).out);
    int last = -1;
    for (int i = 0; i < 12; ++i) {
        const int at = text.indexOf(QString("Word%1 ").arg(i + 1));
        ASSERT_GE(at, 0) << "Word" << i + 1 << " not found in:\n" << text.toStdString();
        EXPECT_GT(at, last) << "Word" << i + 1 << " out of order in:\n" << text.toStdString();
        last = at;
    }
    // Each line's word where it was printed (lines 100 pixels apart).
    const QString boxes = QString::fromUtf8(runTool("pdftotext", {"-bbox", pdf, "-"}).out);
    for (int i : {0, 5, 11}) {
        const QRegularExpression box(QString("yMin=\"([0-9.]+)\" xMax=\"[0-9.]+\" yMax=\"([0-9.]+)\">Word%1<").arg(i + 1));
        const QRegularExpressionMatch m = box.match(boxes);
        ASSERT_TRUE(m.hasMatch()) << "Word" << i + 1;
        const double centrePixels = (m.captured(1).toDouble() + m.captured(2).toDouble()) / 2 * printDpi / 72;
        EXPECT_NEAR(centrePixels, 300 + 50 + i * 100 - 18, 25) << "Word" << i + 1;
    }
    savrin::releaseIdleRecognizers();
}

TEST(TextBands, APageTooSmallToReadIsWrittenWithoutWords)
{
    // 600 dpi is read at half the resolution: one row leaves nothing to
    // read, and no band; the page must still be written.
    DocumentPage tiny;
    ASSERT_TRUE(DocumentPage::fromPixels(std::vector<uint8_t>(40, 255), 40, 1, 600, PageKind::Grey, tiny));
    QTemporaryDir dir;
    savrin::MultiPageDocument doc;
    savrin::WriteOptions opts;
    opts.ocrLanguages = "eng";
    opts.threads = 2;
    QString error;
    ASSERT_TRUE(doc.open(dir.filePath("tiny.pdf"), savrin::DocumentFormat::Pdf, opts, &error)) << error.toStdString();
    ASSERT_TRUE(doc.addPage(tiny));
    ASSERT_TRUE(doc.finish(&error)) << error.toStdString();
    EXPECT_EQ(doc.pagesWritten(), 1);
    savrin::releaseIdleRecognizers();
}
