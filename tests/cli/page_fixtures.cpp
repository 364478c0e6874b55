// page_fixtures DIR NAME=KIND[:TEXT]...: A4 pages at 300 dpi for the
// simulated scanner's SCANSIM_IMAGES folder, written as DIR/NAME.png.
// Kinds: blank, number (a page number alone), text:WORD (a few lines of
// text that begin with WORD), text180:WORD (the same, upside down), and
// the separator codes qr:TEXT and code128:TEXT, drawn with ZXing's writer.
// The paper is clean but for a few dust specks: the measure itself is tested
// on noisy paper, and clean pages are quick to write.
#define ZX_USE_UTF8 1
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <QDir>
#include <QGuiApplication>
#include <QPainter>

#include <cstdio>

#include "pagekinds.h"

using namespace doctest;

namespace {

QImage textPage(const QString& first, unsigned seed)
{
    QImage img = blankPaper(seed, 0.0, 10);
    printLines(img, {first + " report of the quarter shows steady growth", "in exports and services. Please return the",
                     "signed contract before Friday morning."});
    return img;
}

// The code's modules as black squares of `module` pixels, its top left at (x, y).
void drawCode(QImage& img, ZXing::BarcodeFormat format, const QString& text, int x, int y, int module, int height)
{
    const ZXing::BitMatrix bits = ZXing::MultiFormatWriter(format)
                                      .setMargin(0)
                                      .setEncoding(ZXing::CharacterSet::UTF8)
                                      .encode(text.toStdString(), 0, 0);
    QPainter p(&img);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(10, 10, 10));
    const bool linear = bits.height() == 1;
    for (int r = 0; r < bits.height(); ++r)
        for (int c = 0; c < bits.width(); ++c)
            if (bits.get(c, r))
                p.drawRect(x + c * module, y + r * module, module, linear ? height : module);
}

bool makePage(const QString& kind, const QString& text, unsigned seed, QImage& img)
{
    if (kind == "blank") {
        img = blankPaper(seed, 0.0, 10);
    } else if (kind == "number") {
        img = blankPaper(seed, 0.0, 10);
        printText(img, "2", 10, 20, 104, 282);
    } else if (kind == "text" || kind == "text180") {
        img = textPage(text, seed);
        if (kind == "text180")
            img = img.mirrored(true, true);
    } else if (kind == "qr") {
        img = blankPaper(seed, 0.0, 10);
        drawCode(img, ZXing::BarcodeFormat::QRCode, text, 900, 500, 24, 0);
    } else if (kind == "code128") {
        img = blankPaper(seed, 0.0, 10);
        drawCode(img, ZXing::BarcodeFormat::Code128, text, 600, 500, 6, 240);
    } else {
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv); // fonts
    if (argc < 3) {
        std::fprintf(stderr, "usage: page_fixtures DIR NAME=KIND[:TEXT]...\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    for (int i = 2; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        const int eq = arg.indexOf('=');
        const QString name = arg.left(eq), wanted = arg.mid(eq + 1);
        const int colon = wanted.indexOf(':');
        const QString kind = colon < 0 ? wanted : wanted.left(colon), text = colon < 0 ? QString() : wanted.mid(colon + 1);
        QImage img;
        if (eq <= 0 || !makePage(kind, text, static_cast<unsigned>(i), img) || !img.save(dir.filePath(name + ".png"))) {
            std::fprintf(stderr, "page_fixtures: cannot make '%s'\n", argv[i]);
            return 1;
        }
    }
    return 0;
}
