// Zoomed in beyond a preview's own pixels, the view draws from the scanned
// file: fine detail stays sharp instead of an enlarged blur.

#include <QTemporaryDir>
#include <QtTest>

#include "guitesthelpers.h"
#include "imageview.h"

namespace {

// Stripes one pixel wide, black and white: a preview scaled down to half
// is an even grey.
QImage stripes(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    return img;
}

// Darkest to lightest grey across the middle of the view, along its row and
// its column: near 0 for an even grey, near 255 where stripes are drawn.
int greyRange(ImageView& view)
{
    const QImage shot = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    int lo = 255, hi = 0;
    for (int i = shot.width() / 4; i < shot.width() * 3 / 4; ++i) {
        for (const QRgb p : {shot.pixel(i, shot.height() / 2), shot.pixel(shot.width() / 2, i)}) {
            lo = qMin(lo, qGray(p));
            hi = qMax(hi, qGray(p));
        }
    }
    return hi - lo;
}

void zoomIn(ImageView& view, int steps)
{
    const QPointF centre(view.width() / 2.0, view.height() / 2.0);
    for (int i = 0; i < steps; ++i) {
        QWheelEvent wheel(centre, view.mapToGlobal(centre.toPoint()), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&view, &wheel);
    }
}

} // namespace

class ImageZoomTest : public QObject
{
    Q_OBJECT

private slots:
    void zoomedInDrawsTheFilesOwnPixels_data()
    {
        QTest::addColumn<bool>("withFile");
        QTest::addColumn<int>("turns");
        QTest::newRow("preview only") << false << 0;
        QTest::newRow("from the file") << true << 0;
        QTest::newRow("from the file, turned") << true << 1;
    }

    void zoomedInDrawsTheFilesOwnPixels()
    {
        QFETCH(bool, withFile);
        QFETCH(int, turns);
        QTemporaryDir dir;
        const QString file = dir.filePath("page.bmp");
        QImage full = stripes(600, 800);
        QVERIFY(full.save(file, "BMP"));
        if (turns)
            full = full.transformed(QTransform().rotate(90 * turns));
        const QImage preview = full.scaled(full.size() / 2, Qt::KeepAspectRatio, Qt::SmoothTransformation);

        ImageView view;
        view.resize(300, 300);
        view.show();
        QVERIFY(waitExposed(&view));
        view.setImage(preview);
        if (withFile)
            view.setSourceFile(file, turns);
        QVERIFY(greyRange(view) < 60); // fitted: grey either way
        // Fitted the preview has pixels enough; zoomed in some 5 screen
        // pixels stand for one of the file.
        zoomIn(view, 60);
        const int range = greyRange(view);
        QVERIFY2(withFile ? range > 200 : range < 60, qPrintable(QString::number(range)));
    }

    // A new image forgets the file of the one before.
    void newImageForgetsTheFile()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath("page.bmp");
        QVERIFY(stripes(600, 800).save(file, "BMP"));
        ImageView view;
        view.resize(300, 300);
        view.show();
        QVERIFY(waitExposed(&view));
        view.setImage(solidImage(120, 160, qRgb(128, 128, 128)));
        view.setSourceFile(file);
        view.setImage(solidImage(120, 160, qRgb(128, 128, 128)));
        zoomIn(view, 60);
        QVERIFY(greyRange(view) < 10);
    }
};

QTEST_MAIN(ImageZoomTest)
#include "tst_imagezoom.moc"
