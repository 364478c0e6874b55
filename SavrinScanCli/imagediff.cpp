// imagediff A B: compares two image files pixel by pixel through Qt's image
// readers (BMP, PNG, JPEG), as R, G, B. Prints the number of pixels that
// differ and the root-mean-square difference normalised to 0..1; exit
// status 2 when a file cannot be read or the sizes differ. A test tool.

#include <QCoreApplication>
#include <QImage>

#include <cmath>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: imagediff A B\n");
        return 2;
    }
    const QImage a = QImage(QString::fromLocal8Bit(argv[1])).convertToFormat(QImage::Format_RGB888);
    const QImage b = QImage(QString::fromLocal8Bit(argv[2])).convertToFormat(QImage::Format_RGB888);
    if (a.isNull() || b.isNull()) {
        std::fprintf(stderr, "imagediff: cannot read %s\n", a.isNull() ? argv[1] : argv[2]);
        return 2;
    }
    if (a.size() != b.size()) {
        std::printf("size %dx%d vs %dx%d\n", a.width(), a.height(), b.width(), b.height());
        return 2;
    }
    long long differing = 0;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar* pa = a.constScanLine(y);
        const uchar* pb = b.constScanLine(y);
        for (int x = 0; x < a.width(); ++x) {
            bool same = true;
            for (int c = 0; c < 3; ++c) {
                const int d = pa[3 * x + c] - pb[3 * x + c];
                sum += double(d) * d;
                same = same && d == 0;
            }
            differing += same ? 0 : 1;
        }
    }
    const double rmse = std::sqrt(sum / (3.0 * a.width() * a.height())) / 255.0;
    std::printf("%lld %.6f\n", differing, rmse);
    return 0;
}
