// Draws the program's button icons and view backgrounds and writes them into
// the resource folders, so that they can be remade from source:
//   makeresources <SavrinUtility source folder>
// The drawings below are the sources: vector paths on a 128-unit square (the
// icons) and on a 1190 x 844 sheet (the backgrounds), rendered at whatever
// size a screen needs. Each icon is stored as one .ico holding every size a
// 32-pixel button needs at scale factors 0.5 to 4 (16 to 128 pixels) plus the
// sizes of menus, toolbars and file managers, each drawn at that size rather
// than scaled from another, so that it is sharp at every scale factor. The
// two backgrounds are the left and right halves of one pale open-book
// picture, drawn at twice their layout size (1190 x 1688 each) so that a
// view scaled by up to 2 still shows them at full sharpness.

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>
#include <cstdio>

namespace {

// The drawing square of the icons.
const int kIcon = 128;
// Every size stored in each icon file.
const int kIconSizes[] = {16, 20, 24, 32, 40, 48, 64, 96, 128, 256};
// The backgrounds are drawn at this multiple of their layout size.
const int kBackgroundScale = 2;

using Drawing = void (*)(QPainter&);

// Renders a drawing of the 128-unit square at size x size pixels.
QImage renderIcon(Drawing draw, int size)
{
    QImage img(size, size, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(double(size) / kIcon, double(size) / kIcon);
    draw(p);
    p.end();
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

void connectIcon(QPainter& p)
{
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
}

void disconnectIcon(QPainter& p)
{
    p.save();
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
    p.restore();
    // Spark lines in the gap.
    p.setPen(QPen(QColor(240, 180, 0), 7, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(52, 40), QPointF(60, 54));
    p.drawLine(QPointF(74, 74), QPointF(84, 86));
}

void startIcon(QPainter& p)
{
    roundDisc(p, QColor(110, 210, 110), QColor(30, 130, 40));
    QPainterPath tri;
    tri.moveTo(50, 34);
    tri.lineTo(94, 64);
    tri.lineTo(50, 94);
    tri.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPath(tri);
}

void stopIcon(QPainter& p)
{
    roundDisc(p, QColor(240, 110, 100), QColor(170, 30, 25));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(40, 40, 48, 48), 5, 5);
}

void settingIcon(QPainter& p)
{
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
}

void saveIcon(QPainter& p)
{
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
}

// An open book of two pale pages with a soft shadow at the spine and faint
// ruled lines, 1190 x 844; each view shows one half of it.
// An open book of two pale pages with a soft shadow at the spine and faint
// ruled lines, on a 1190 x 844 sheet drawn at `scale` times that size; each
// view shows one half of it.
QImage bookPicture(int scale)
{
    const int w = 1190, h = 844;
    QImage img(w * scale, h * scale, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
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

void putLE16(QByteArray& b, int v)
{
    b.append(char(v & 0xFF));
    b.append(char((v >> 8) & 0xFF));
}

void putLE32(QByteArray& b, quint32 v)
{
    putLE16(b, int(v & 0xFFFF));
    putLE16(b, int(v >> 16));
}

// One icon image as an .ico entry: a 32-bit DIB with its alpha channel,
// rows from the bottom up, and an empty mask (the alpha channel rules); the
// 256-pixel image is stored as PNG, as is usual for that size. Written byte
// by byte so that the same drawing always gives the same file.
QByteArray iconImageData(const QImage& image)
{
    QByteArray data;
    if (image.width() >= 256) {
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "png");
        return data;
    }
    const QImage img = image.convertToFormat(QImage::Format_ARGB32);
    const int w = img.width(), h = img.height();
    const int maskRow = ((w + 31) / 32) * 4;
    putLE32(data, 40); // header size
    putLE32(data, quint32(w));
    putLE32(data, quint32(2 * h)); // image and mask
    putLE16(data, 1);              // planes
    putLE16(data, 32);             // bits per pixel
    putLE32(data, 0);              // no compression
    putLE32(data, quint32(w * h * 4 + maskRow * h));
    putLE32(data, 0);
    putLE32(data, 0);
    putLE32(data, 0);
    putLE32(data, 0);
    for (int y = h - 1; y >= 0; --y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            data.append(char(qBlue(line[x])));
            data.append(char(qGreen(line[x])));
            data.append(char(qRed(line[x])));
            data.append(char(qAlpha(line[x])));
        }
    }
    data.append(QByteArray(maskRow * h, '\0'));
    return data;
}

// An .ico file holding the drawing at every size of kIconSizes.
bool writeIcon(Drawing draw, const QString& path)
{
    QList<QByteArray> images;
    for (int size : kIconSizes) {
        images << iconImageData(renderIcon(draw, size));
        if (images.last().isEmpty()) {
            std::fprintf(stderr, "cannot encode %s at %d pixels\n", qPrintable(path), size);
            return false;
        }
    }
    QByteArray file;
    putLE16(file, 0); // reserved
    putLE16(file, 1); // icon
    putLE16(file, images.size());
    quint32 offset = quint32(6 + 16 * images.size());
    int i = 0;
    for (int size : kIconSizes) {
        file.append(char(size >= 256 ? 0 : size)); // 0 means 256
        file.append(char(size >= 256 ? 0 : size));
        file.append(char(0)); // no palette
        file.append(char(0));
        putLE16(file, 1);  // planes
        putLE16(file, 32); // bits per pixel
        putLE32(file, quint32(images[i].size()));
        putLE32(file, offset);
        offset += quint32(images[i].size());
        ++i;
    }
    for (const QByteArray& image : images)
        file.append(image);
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(file) != file.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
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
    ok &= writeIcon(connectIcon, dir.filePath("icon/connect.ico"));
    ok &= writeIcon(startIcon, dir.filePath("icon/start.ico"));
    ok &= writeIcon(stopIcon, dir.filePath("icon/stop.ico"));
    ok &= writeIcon(disconnectIcon, dir.filePath("icon/disconnect.ico"));
    ok &= writeIcon(settingIcon, dir.filePath("icon/setting.ico"));
    ok &= writeIcon(saveIcon, dir.filePath("icon/save.ico"));

    const QImage book = bookPicture(kBackgroundScale);
    ok &= write(book.copy(0, 0, book.width() / 2, book.height()), dir.filePath("image/lefthall.png"), "png");
    ok &= write(book.copy(book.width() / 2, 0, book.width() / 2, book.height()), dir.filePath("image/righthall.png"),
                "png");
    return ok ? 0 : 1;
}
