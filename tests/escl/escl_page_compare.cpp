// escl_page_compare GOT REF MAX_RMSE: 0 when the page an eSCL client wrote
// (GOT: PNM, PNG, JPEG) shows the library's page (REF: its BMP) in its top
// left corner, within MAX_RMSE (root-mean-square difference, 0..1; 0 =
// every pixel equal), and nothing but one even colour beside and below it:
// a client pads a page to the scan area it asked for. A test tool.

#include <QCoreApplication>
#include <QImage>

#include <cmath>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: escl_page_compare GOT REF MAX_RMSE\n");
        return 2;
    }
    const QImage got = QImage(QString::fromLocal8Bit(argv[1])).convertToFormat(QImage::Format_RGB888);
    const QImage ref = QImage(QString::fromLocal8Bit(argv[2])).convertToFormat(QImage::Format_RGB888);
    const double maxRmse = std::atof(argv[3]);
    if (got.isNull() || ref.isNull()) {
        std::fprintf(stderr, "cannot read %s\n", got.isNull() ? argv[1] : argv[2]);
        return 2;
    }
    if (got.width() < ref.width() || got.height() < ref.height()) {
        std::fprintf(stderr, "page %dx%d smaller than the library's %dx%d\n", got.width(), got.height(), ref.width(),
                     ref.height());
        return 1;
    }
    double sum = 0;
    for (int y = 0; y < ref.height(); ++y) {
        const uchar* a = got.constScanLine(y);
        const uchar* b = ref.constScanLine(y);
        for (int x = 0; x < ref.width() * 3; ++x) {
            const double d = (a[x] - b[x]) / 255.0;
            sum += d * d;
        }
    }
    const double rmse = std::sqrt(sum / (double(ref.width()) * ref.height() * 3));
    const QRgb pad = got.pixel(got.width() - 1, got.height() - 1);
    long uneven = 0;
    for (int y = 0; y < got.height(); ++y)
        for (int x = y < ref.height() ? ref.width() : 0; x < got.width(); ++x)
            uneven += got.pixel(x, y) != pad;
    std::printf("%dx%d in %dx%d, rmse %.5f, %ld padding pixels uneven\n", ref.width(), ref.height(), got.width(),
                got.height(), rmse, uneven);
    return rmse <= maxRmse && uneven == 0 ? 0 : 1;
}
