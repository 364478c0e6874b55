#pragma once

// Printed pages for the simulated scanner: text set in the Noto CJK font,
// paper with scanner noise and dust, saved as image files that the sheets
// carry (the simulator prints them on the sheet).
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QStringList>

#include <random>

namespace doctest {

// An A4 sheet at 300 dpi.
constexpr int printDpi = 300;
constexpr int a4Width = 2480;
constexpr int a4Height = 3508;

inline QImage blankPaper(unsigned seed, double noise, int specks)
{
    QImage img(a4Width, a4Height, QImage::Format_Grayscale8);
    // Grain: paper white 238 plus a triangular noise of about `noise` levels
    // standard deviation, from a small fast generator (millions of pixels).
    uint32_t state = seed * 2654435761u + 1;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    const double spread = noise * 2.45; // triangular on [-a, a] has sd a / sqrt(6)
    for (int y = 0; y < img.height(); ++y) {
        uchar* row = img.scanLine(y);
        for (int x = 0; x < img.width(); ++x) {
            const uint32_t r = next();
            const double t = ((r & 0xffff) + (r >> 16)) / 65535.0 - 1.0; // -1 .. 1, triangular
            row[x] = static_cast<uchar>(std::max(0.0, std::min(255.0, 238.0 + spread * t)));
        }
    }
    std::mt19937 rng(seed);
    // Dust: dark round specks of 0.1 to 0.6 mm across, anywhere on the sheet.
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    std::uniform_real_distribution<double> px(0, a4Width), py(0, a4Height), mm(0.1, 0.6), shade(30, 90);
    for (int i = 0; i < specks; ++i) {
        const double d = mm(rng) * printDpi / 25.4;
        const int s = static_cast<int>(shade(rng));
        p.setBrush(QColor(s, s, s));
        p.drawEllipse(QPointF(px(rng), py(rng)), d / 2, d / 2);
    }
    return img;
}

inline QFont cjkFont(int pixelSize)
{
    QFont f("Noto Sans CJK SC");
    f.setPixelSize(pixelSize);
    return f;
}

// Lines of text from the top left, at 12 point (50 pixels at 300 dpi).
inline void printLines(QImage& img, const QStringList& lines, int pixelSize = 50)
{
    QPainter p(&img);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(QColor(20, 20, 20));
    p.setFont(cjkFont(pixelSize));
    const int lineStep = pixelSize * 2;
    int y = 300 + pixelSize;
    for (const QString& line : lines) {
        p.drawText(QPoint(280, y), line);
        y += lineStep;
    }
}

} // namespace doctest
