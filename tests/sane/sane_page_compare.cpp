// sane_page_compare PNM BMP: 0 when the page a SANE frontend wrote (PNM, PGM
// or PBM) shows the same pixels as the library's BMP page, as Qt decodes
// both. PBM bits are 1 = black, so a frame with the wrong polarity fails.

#include <QCoreApplication>
#include <QImage>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: sane_page_compare PNM BMP\n");
        return 2;
    }
    QImage a(QString::fromLocal8Bit(argv[1]));
    QImage b(QString::fromLocal8Bit(argv[2]));
    if (a.isNull() || b.isNull()) {
        std::fprintf(stderr, "cannot read %s\n", a.isNull() ? argv[1] : argv[2]);
        return 2;
    }
    if (a.size() != b.size()) {
        std::fprintf(stderr, "size %dx%d != %dx%d\n", a.width(), a.height(), b.width(), b.height());
        return 1;
    }
    const bool colour = !a.isGrayscale() || !b.isGrayscale();
    const QImage::Format format = colour ? QImage::Format_RGB888 : QImage::Format_Grayscale8;
    a = a.convertToFormat(format);
    b = b.convertToFormat(format);
    const int rowBytes = a.width() * (colour ? 3 : 1);
    for (int y = 0; y < a.height(); ++y) {
        const uchar* ra = a.constScanLine(y);
        const uchar* rb = b.constScanLine(y);
        for (int x = 0; x < rowBytes; ++x) {
            if (ra[x] != rb[x]) {
                std::fprintf(stderr, "pixel differs at byte %d of line %d: %d != %d\n", x, y, ra[x], rb[x]);
                return 1;
            }
        }
    }
    return 0;
}
