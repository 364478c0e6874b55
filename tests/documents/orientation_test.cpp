// Orientation detection on text pages turned by quarter turns, scanned
// through the simulated scanner, and the turn itself.
#include "docfixtures.h"
#include "scannedpages.h"

#include <QTemporaryDir>
#include <QTransform>

#include <cstdlib>
#include <iostream>

#include "pageorientation.h"

using namespace doctest;

namespace {

// An A5 page at 300 dpi with the given lines, 12 point.
QImage a5Page(const QStringList& lines, unsigned seed)
{
    const QImage a4 = blankPaper(seed, 3.0, 20);
    QImage page = a4.copy(0, 0, 1748, 2480);
    printLines(page, lines);
    return page;
}

const QStringList english = {"The quarterly report shows steady growth", "in exports and services. Please return",
                             "the signed contract before Friday morning.", "Scanner pages become searchable",
                             "documents for the archive of the office."};
const QStringList chinese = {"本季度报告显示出口和服务业稳定增长", "请在星期五上午之前寄回签好的合同",
                             "扫描仪把每一张纸变成正反两面的图像", "文件整理归档以后可以随时查找",
                             "今天天气很好我们一起学习中文"};

struct TextPage {
    const char* name;
    QStringList lines;
};

const std::vector<TextPage>& textPages()
{
    static const std::vector<TextPage> pages = {
        {"english", english},
        {"chinese", chinese},
        {"mixed", {english[0], chinese[0], english[1], chinese[1]}},
        {"two lines", {english[0], english[1]}},
    };
    return pages;
}

// The page as the scanner delivers it when it lies turned clockwise by
// `turn` on the tray: printed turned on a sheet of the turned size.
DocumentPage scanTurned(const QTemporaryDir& dir, const QImage& upright, int turn, int dpi)
{
    const QImage turned = upright.transformed(QTransform().rotate(turn));
    const QString path = dir.filePath(QString("turned%1.png").arg(turn));
    EXPECT_TRUE(turned.save(path));
    scansim::Sheet sheet = scansim::a4();
    sheet.widthMm = turn % 180 ? 210 : 148;
    sheet.heightMm = turn % 180 ? 148 : 210;
    sheet.frontImage = sheet.backImage = path.toStdString();
    sheet.tiltDeg = 0.6;
    return pageFromBmp(scanSheet(sheet, dpi, PageKind::Grey).front, dpi, PageKind::Grey);
}

} // namespace

class Orientation : public ::testing::TestWithParam<int>
{
};

// Every text page, turned each way, is found with its turn above the
// confidence bound; SAVRIN_MEASURE_ORIENTATION=1 prints the figures.
TEST_P(Orientation, TextPagesTurnedEachWayAreTurnedUpright)
{
    const int dpi = GetParam();
    const bool report = std::getenv("SAVRIN_MEASURE_ORIENTATION") != nullptr;
    savrin::OrientationDetector detector;
    QString error;
    ASSERT_TRUE(detector.init(&error)) << error.toStdString();
    QTemporaryDir dir;
    unsigned seed = 40;
    for (const TextPage& text : textPages()) {
        // At 300 dpi the pages whose detection is least sure.
        if (dpi == 300 && std::string(text.name) != "chinese" && std::string(text.name) != "mixed")
            continue;
        const QImage upright = a5Page(text.lines, ++seed);
        for (int turn : {0, 90, 180, 270}) {
            const DocumentPage page = scanTurned(dir, upright, turn, dpi);
            savrin::PageOrientation found;
            ASSERT_TRUE(detector.detect(page, found, &error)) << error.toStdString();
            // Turning the page back undoes the turn it lies in.
            const int expected = (360 - turn) % 360;
            if (report)
                std::cout << "  " << dpi << " dpi, " << text.name << " turned " << turn << ": turn "
                          << found.turnDegrees << " (" << (found.turnDegrees == expected ? "right" : "WRONG")
                          << "), confidence " << found.confidence << "\n";
            EXPECT_EQ(found.turnDegrees, expected) << text.name << " turned " << turn;
            EXPECT_GE(found.confidence, savrin::minOrientationConfidence) << text.name << " turned " << turn;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Scans, Orientation, ::testing::Values(200, 300),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "dpi"; });

// Pages with little or no text to go by: the detection is right, or not
// sure enough to be acted on.
TEST(Orientation, PagesWithLittleTextAreTurnedRightOrLeftAsTheyAre)
{
    savrin::OrientationDetector detector;
    ASSERT_TRUE(detector.init());
    const bool report = std::getenv("SAVRIN_MEASURE_ORIENTATION") != nullptr;
    QTemporaryDir dir;
    QImage word = blankPaper(5, 3.0, 20).copy(0, 0, 1748, 2480);
    printLines(word, {"OK"});
    QImage line = blankPaper(6, 3.0, 20).copy(0, 0, 1748, 2480);
    printLines(line, {"Paid on 3 May."});
    QImage figures = blankPaper(7, 3.0, 20).copy(0, 0, 1748, 2480);
    printLines(figures, {"2024  117  3380  12.50", "2025  118  4410  17.25", "2026  121  5090  19.00"});
    // Letters that read the same upside down.
    QImage symmetric = blankPaper(8, 3.0, 20).copy(0, 0, 1748, 2480);
    printLines(symmetric, {"NOON SOS 1001 HOH", "XOX MOW 8008 ZSZ"});
    scansim::Sheet a5 = scansim::a4();
    a5.widthMm = 148;
    a5.heightMm = 210;
    const scansim::Image chartImage = scansim::renderSheetSide(a5, scansim::Side::Front, 300, false);
    const QImage chart = QImage(chartImage.pixels.data(), chartImage.width, chartImage.height, chartImage.width,
                                QImage::Format_Grayscale8)
                             .copy();
    const struct {
        const char* name;
        QImage image;
    } pages[] = {{"white paper", blankPaper(3, 3.0, 0).copy(0, 0, 1748, 2480)},
                 {"dusty paper", blankPaper(4, 6.0, 300).copy(0, 0, 1748, 2480)},
                 {"one word", word},
                 {"one short line", line},
                 {"figures", figures},
                 {"symmetric letters", symmetric},
                 {"test chart", chart}};
    for (const auto& p : pages) {
        for (int turn : {90, 180}) {
            savrin::PageOrientation found;
            ASSERT_TRUE(detector.detect(scanTurned(dir, p.image, turn, 200), found));
            const int expected = (360 - turn) % 360;
            if (report)
                std::cout << "  " << p.name << " turned " << turn << ": turn " << found.turnDegrees << " ("
                          << (found.turnDegrees == expected ? "right" : "WRONG") << "), confidence " << found.confidence
                          << "\n";
            EXPECT_TRUE(found.turnDegrees == expected || found.confidence < savrin::minOrientationConfidence)
                << p.name << " turned " << turn << ": turn " << found.turnDegrees << " at confidence "
                << found.confidence;
        }
    }
}

TEST(Orientation, QuarterTurnsMovePixelsAndSize)
{
    // 3 x 2 colour page: each pixel its own value.
    std::vector<uint8_t> px;
    for (int i = 0; i < 6; ++i)
        px.insert(px.end(), {uint8_t(10 * i), uint8_t(10 * i + 1), uint8_t(10 * i + 2)});
    DocumentPage page;
    ASSERT_TRUE(DocumentPage::fromPixels(px, 3, 2, 300, PageKind::Colour, page));
    // Source pixel index at each target position, row by row.
    const struct {
        int turn, width, height;
        std::vector<int> from;
    } cases[] = {{90, 2, 3, {3, 0, 4, 1, 5, 2}},
                 {180, 3, 2, {5, 4, 3, 2, 1, 0}},
                 {270, 2, 3, {2, 5, 1, 4, 0, 3}},
                 {-90, 2, 3, {2, 5, 1, 4, 0, 3}},
                 {0, 3, 2, {0, 1, 2, 3, 4, 5}}};
    for (const auto& c : cases) {
        const DocumentPage t = savrin::turnPage(page, c.turn);
        ASSERT_EQ(t.width(), c.width) << c.turn;
        ASSERT_EQ(t.height(), c.height) << c.turn;
        EXPECT_EQ(t.dpi(), 300);
        EXPECT_EQ(t.kind(), PageKind::Colour);
        for (size_t i = 0; i < c.from.size(); ++i)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(t.pixels()[3 * i + k], 10 * c.from[i] + k) << "turn " << c.turn << ", pixel " << i;
    }
}
