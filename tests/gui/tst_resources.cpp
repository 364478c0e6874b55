// The program's pictures on a screen scaled by 2: every button icon has an
// image drawn at each size a scaled button needs, and the application object
// makes buttons use them; the view backgrounds are large enough to stay
// sharp at that scale.

#include <QDir>
#include <QIcon>
#include <QImageReader>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "guitesthelpers.h"
#include "imageview.h"
#include "singleapp.h"

class ResourcesTest : public QObject
{
    Q_OBJECT

private:
    static QImage iconImage(const QString& path, int size)
    {
        QImageReader reader(path);
        do {
            const QImage img = reader.read();
            if (img.width() == size)
                return img.convertToFormat(QImage::Format_ARGB32);
        } while (reader.jumpToNextImage());
        return QImage();
    }

private slots:
    void iconsHaveEverySize_data()
    {
        QTest::addColumn<QString>("name");
        for (const char* n : {"connect", "start", "stop", "disconnect", "setting", "save"})
            QTest::newRow(n) << QString(":/icon/%1.ico").arg(n);
    }

    void iconsHaveEverySize()
    {
        QFETCH(QString, name);
        QVERIFY(QFileInfo::exists(name));
        QIcon icon(name);
        const QList<QSize> sizes = icon.availableSizes();
        // A 32-pixel button at scale factors 1, 1.25, 1.5, 2, 3 and 4.
        for (int s : {16, 24, 32, 40, 48, 64, 96, 128, 256})
            QVERIFY2(sizes.contains(QSize(s, s)), qPrintable(QString::number(s)));

        // On this screen (scaled by 2) a 32-pixel button icon is the
        // 64-pixel image itself, not the 32-pixel one enlarged.
        QCOMPARE(qApp->devicePixelRatio(), 2.0);
        const QPixmap shown = icon.pixmap(QSize(32, 32));
        QCOMPARE(shown.devicePixelRatio(), 2.0);
        QImage pixels = shown.toImage().convertToFormat(QImage::Format_ARGB32);
        pixels.setDevicePixelRatio(1.0);
        QCOMPARE(pixels, iconImage(name, 64));
        // Each size is drawn, not scaled from another: the 64-pixel image is
        // not the 32-pixel one enlarged.
        const QImage enlarged = iconImage(name, 32).scaled(64, 64, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        QVERIFY(enlarged != iconImage(name, 64));
    }

    void viewDrawsPagesInDevicePixels()
    {
        // Columns of one pixel alternating black and white, exactly as wide as
        // the fitted view in device pixels: drawn one to one, not from a copy
        // at the unscaled size enlarged.
        QImage page(800, 1200, QImage::Format_RGB32);
        for (int x = 0; x < page.width(); ++x)
            for (int y = 0; y < page.height(); ++y)
                page.setPixel(x, y, x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
        ImageView view;
        view.setFrameShape(QFrame::Box);
        view.setLineWidth(1);
        view.resize(402, 602);
        view.show();
        QVERIFY(waitExposed(&view));
        view.setImage(page);
        const QImage shot = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(shot.size(), QSize(804, 1204));
        for (int x = 0; x < 800; ++x)
            QCOMPARE(shot.pixel(2 + x, 600) & 0xFFFFFF, page.pixel(x, 600) & 0xFFFFFF);
    }

    void backgroundsAreDrawnAtTwiceTheirSize()
    {
        for (const char* n : {":/image/lefthall.png", ":/image/righthall.png"}) {
            const QImage bg(n);
            QCOMPARE(bg.size(), QSize(1190, 1688));
        }
    }
};

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", "2");
    QTemporaryDir runtime; // the application object's guard lives here
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    SingleApp app(argc, argv);
    ResourcesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_resources.moc"
