// Draws the program's button icons and view backgrounds and writes them into
// the resource folders, so that they can be remade from source:
//   makeresources <SavrinUtility source folder>
// Icons are 128 x 128, 32 bits per pixel, stored as .ico; the two backgrounds
// are the left and right halves (595 x 844 each) of one pale open-book picture.

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>
#include <cstdio>

namespace {

const int kIcon = 128;

QImage blankIcon()
{
    QImage img(kIcon, kIcon, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    return img;
}

void roundDisc(QPainter& p, const QColor& top, const QColor& bottom)
{
    QLinearGradient g(0, 8, 0, 120);
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.setPen(QPen(bottom.darker(140), 6));
    p.setBrush(g);
    p.drawEllipse(QRectF(8, 8, 112, 112));
}

// A plug seen from the side: body, cable and two pins pointing right.
void plug(QPainter& p, const QColor& body)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(200, 200, 200));
    p.drawRect(QRectF(40, -14, 22, 8));
    p.drawRect(QRectF(40, 6, 22, 8));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(0, -24, 42, 48), 8, 8);
    p.setPen(QPen(body, 10, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(0, 0), QPointF(-30, 0));
}

// A socket facing left, to receive a plug.
void socket(QPainter& p, const QColor& body)
{
    p.setPen(Qt::NoPen);
    p.setBrush(body);
    p.drawRoundedRect(QRectF(0, -24, 42, 48), 8, 8);
    p.setBrush(QColor(40, 40, 40));
    p.drawRect(QRectF(0, -14, 12, 8));
    p.drawRect(QRectF(0, 6, 12, 8));
    p.setPen(QPen(body, 10, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(42, 0), QPointF(72, 0));
}

QImage connectIcon()
{
    QImage img = blankIcon();
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(64, 64);
    p.rotate(-35);
    p.save();
    p.translate(-58, 0);
    plug(p, QColor(40, 150, 60));
    p.restore();
    p.save();
    p.translate(4, 0);
    socket(p, QColor(40, 150, 60));
    p.restore();
    return img;
}

QImage disconnectIcon()
{
    QImage img = blankIcon();
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(64, 64);
    p.rotate(-35);
    p.save();
    p.translate(-78, 0);
    plug(p, QColor(200, 50, 40));
    p.restore();
    p.save();
    p.translate(22, 0);
    socket(p, QColor(200, 50, 40));
    p.restore();
    p.resetTransform();
    // Spark lines in the gap.
    p.setPen(QPen(QColor(240, 180, 0), 7, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(52, 40), QPointF(60, 54));
    p.drawLine(QPointF(74, 74), QPointF(84, 86));
    return img;
}

QImage startIcon()
{
    QImage img = blankIcon();
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    roundDisc(p, QColor(110, 210, 110), QColor(30, 130, 40));
    QPainterPath tri;
    tri.moveTo(50, 34);
    tri.lineTo(94, 64);
    tri.lineTo(50, 94);
    tri.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPath(tri);
    return img;
}

QImage stopIcon()
{
    QImage img = blankIcon();
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    roundDisc(p, QColor(240, 110, 100), QColor(170, 30, 25));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(40, 40, 48, 48), 5, 5);
    return img;
}

QImage settingIcon()
{
    QImage img = blankIcon();
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath gear;
    const int teeth = 8;
    const double rOut = 58, rIn = 44;
    for (int i = 0; i < teeth * 2; ++i) {
        double a0 = (i - 0.5) * M_PI / teeth;
        double a1 = (i + 0.5) * M_PI / teeth;
        double r = (i % 2 == 0) ? rOut : rIn;
        QPointF p0(64 + r * qCos(a0 + 0.08), 64 + r * qSin(a0 + 0.08));
        QPointF p1(64 + r * qCos(a1 - 0.08), 64 + r * qSin(a1 - 0.08));
        if (i == 0)
            gear.moveTo(p0);
        else
            gear.lineTo(p0);
        gear.lineTo(p1);
    }
    gear.closeSubpath();
    QPainterPath hole;
    hole.addEllipse(QPointF(64, 64), 18, 18);
    gear = gear.subtracted(hole);
    QLinearGradient g(0, 6, 0, 122);
    g.setColorAt(0, QColor(170, 180, 195));
    g.setColorAt(1, QColor(80, 90, 110));
    p.setPen(QPen(QColor(50, 55, 70), 4));
    p.setBrush(g);
    p.drawPath(gear);
    return img;
}

QImage saveIcon()
{
    QImage img = blankIcon();
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Floppy disk: body with a clipped corner, metal shutter, label.
    QPainterPath body;
    body.moveTo(12, 12);
    body.lineTo(100, 12);
    body.lineTo(116, 28);
    body.lineTo(116, 116);
    body.lineTo(12, 116);
    body.closeSubpath();
    p.setPen(QPen(QColor(20, 50, 110), 5));
    p.setBrush(QColor(45, 95, 185));
    p.drawPath(body);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(205, 210, 220));
    p.drawRect(QRectF(34, 14, 56, 34));
    p.setBrush(QColor(45, 95, 185));
    p.drawRect(QRectF(72, 20, 12, 22));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(26, 66, 76, 44), 4, 4);
    p.setPen(QPen(QColor(160, 170, 190), 4));
    p.drawLine(QPointF(34, 80), QPointF(94, 80));
    p.drawLine(QPointF(34, 94), QPointF(94, 94));
    return img;
}

// An open book of two pale pages with a soft shadow at the spine and faint
// ruled lines, 1190 x 844; each view shows one half of it.
QImage bookPicture()
{
    const int w = 1190, h = 844;
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor paper(250, 248, 240);
    p.setPen(QPen(QColor(215, 210, 195), 3));
    p.setBrush(paper);
    p.drawRoundedRect(QRectF(12, 12, w / 2 - 12, h - 24), 10, 10);
    p.drawRoundedRect(QRectF(w / 2, 12, w / 2 - 12, h - 24), 10, 10);
    QLinearGradient spine(w / 2 - 70, 0, w / 2 + 70, 0);
    spine.setColorAt(0.0, QColor(0, 0, 0, 0));
    spine.setColorAt(0.5, QColor(120, 110, 90, 70));
    spine.setColorAt(1.0, QColor(0, 0, 0, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(spine);
    p.drawRect(QRectF(w / 2 - 70, 14, 140, h - 28));
    p.setPen(QPen(QColor(225, 228, 236), 2));
    for (int y = 90; y < h - 60; y += 34) {
        p.drawLine(QPointF(60, y), QPointF(w / 2 - 60, y));
        p.drawLine(QPointF(w / 2 + 60, y), QPointF(w - 60, y));
    }
    return img;
}

bool write(const QImage& img, const QString& path, const char* format)
{
    QImageWriter writer(path, format);
    if (!writer.write(img)) {
        std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(path), qPrintable(writer.errorString()));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <SavrinUtility source folder>\n", argv[0]);
        return 2;
    }
    QDir dir(QString::fromLocal8Bit(argv[1]));
    dir.mkpath("icon");
    dir.mkpath("image");

    bool ok = true;
    ok &= write(connectIcon(), dir.filePath("icon/connect.ico"), "ico");
    ok &= write(startIcon(), dir.filePath("icon/start.ico"), "ico");
    ok &= write(stopIcon(), dir.filePath("icon/stop.ico"), "ico");
    ok &= write(disconnectIcon(), dir.filePath("icon/disconnect.ico"), "ico");
    ok &= write(settingIcon(), dir.filePath("icon/setting.ico"), "ico");
    ok &= write(saveIcon(), dir.filePath("icon/save.ico"), "ico");

    const QImage book = bookPicture();
    ok &= write(book.copy(0, 0, book.width() / 2, book.height()), dir.filePath("image/lefthall.png"), "png");
    ok &= write(book.copy(book.width() / 2, 0, book.width() / 2, book.height()), dir.filePath("image/righthall.png"),
                "png");
    return ok ? 0 : 1;
}
