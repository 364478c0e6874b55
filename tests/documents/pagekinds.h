#pragma once

// The kinds of page a blank-page measure must tell apart, printed on A4 at
// 300 dpi for the simulated scanner: paper without content (clean, dusty,
// with the back side's print showing through, punched) and paper with the
// least content there is (a page number, one word, a short line, a faint
// signature, a light pencil note).
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>

#include <functional>
#include <vector>

#include "scannedpages.h"

namespace doctest {

inline double mmToPrint(double mm)
{
    return mm * printDpi / 25.4;
}

// Text drawn in `grey` with its baseline at (x, y) mm.
inline void printText(QImage& img, const QString& text, double points, int grey, double xMm, double yMm)
{
    QPainter p(&img);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(QColor(grey, grey, grey));
    p.setFont(cjkFont(static_cast<int>(std::lround(points * printDpi / 72.0))));
    p.drawText(QPointF(mmToPrint(xMm), mmToPrint(yMm)), text);
}

// The back side's text seen through thin paper: mirrored, blurred, at most
// `depth` grey levels darker than the paper.
inline void showThrough(QImage& paper, int depth)
{
    QImage back(paper.size(), QImage::Format_Grayscale8);
    back.fill(255);
    QStringList lines;
    for (int i = 0; i < 24; ++i)
        lines << "Quarterly figures, exports and services 2024 — 季度 报告 出口 服务";
    printLines(back, lines, 50);

    // Paper scatters the light: the print behind it comes out soft.
    const QImage blurred =
        back.mirrored(true, false)
            .scaled(back.width() / 3, back.height() / 3, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .scaled(back.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .convertToFormat(QImage::Format_Grayscale8);
    for (int y = 0; y < paper.height(); ++y) {
        uchar* row = paper.scanLine(y);
        const uchar* b = blurred.constScanLine(y);
        for (int x = 0; x < paper.width(); ++x)
            row[x] = static_cast<uchar>(std::max(0, row[x] - depth * (255 - b[x]) / 255));
    }
}

// Two filing holes 6 mm across, 12 mm from the left edge, 80 mm apart: the
// scanner's dark backing shows through them.
inline void punchHoles(QImage& paper)
{
    QPainter p(&paper);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(20, 20, 20));
    for (double yMm : {108.5, 188.5})
        p.drawEllipse(QPointF(mmToPrint(12), mmToPrint(yMm)), mmToPrint(3), mmToPrint(3));
}

// A quick signature in light blue ballpoint, 0.35 mm wide.
inline void signature(QImage& paper)
{
    QPainter p(&paper);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(150, 165, 215), mmToPrint(0.35), Qt::SolidLine, Qt::RoundCap));
    QPainterPath path(QPointF(mmToPrint(120), mmToPrint(250)));
    path.cubicTo(mmToPrint(126), mmToPrint(236), mmToPrint(131), mmToPrint(262), mmToPrint(137), mmToPrint(246));
    path.cubicTo(mmToPrint(141), mmToPrint(238), mmToPrint(146), mmToPrint(256), mmToPrint(152), mmToPrint(248));
    path.cubicTo(mmToPrint(157), mmToPrint(242), mmToPrint(160), mmToPrint(252), mmToPrint(168), mmToPrint(247));
    p.drawPath(path);
}

struct PageKindFixture {
    const char* name;
    bool content;    // the page must be kept
    bool survivesBw; // its content is still there after a black-and-white scan at mid-grey
    std::function<QImage(unsigned seed)> make;
};

inline const std::vector<PageKindFixture>& pageKindFixtures()
{
    static const std::vector<PageKindFixture> kinds = {
        {"white paper", false, true, [](unsigned s) { return blankPaper(s, 2.0, 0); }},
        {"dust and noise", false, true, [](unsigned s) { return blankPaper(s, 6.0, 400); }},
        {"show-through", false, true,
         [](unsigned s) {
             QImage img = blankPaper(s, 4.0, 40);
             showThrough(img, 30);
             return img;
         }},
        {"punched holes", false, true,
         [](unsigned s) {
             QImage img = blankPaper(s, 4.0, 40);
             punchHoles(img);
             return img;
         }},
        {"page number", true, true,
         [](unsigned s) {
             QImage img = blankPaper(s, 4.0, 40);
             printText(img, "2", 10, 20, 104, 282);
             return img;
         }},
        {"one word", true, true,
         [](unsigned s) {
             QImage img = blankPaper(s, 4.0, 40);
             printText(img, "OK", 12, 20, 90, 140);
             return img;
         }},
        {"short line", true, true,
         [](unsigned s) {
             QImage img = blankPaper(s, 4.0, 40);
             printText(img, "Paid on 3 May.", 12, 20, 30, 60);
             return img;
         }},
        {"faint signature", true, false,
         [](unsigned s) {
             QImage img = blankPaper(s, 4.0, 40);
             signature(img);
             return img;
         }},
        {"pencil note", true, false,
         [](unsigned s) {
             QImage img = blankPaper(s, 4.0, 40);
             printText(img, "call back Tue", 11, 172, 140, 40);
             return img;
         }},
    };
    return kinds;
}

} // namespace doctest
