// The image view: fitting, zoom around an anchor, dragging, resize and
// restore, and the sizes for which no fit exists. What the view draws is read
// back from its rendering.

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QtTest>

#include "guitesthelpers.h"
#include "imageview.h"

namespace {
const QRgb kRed = qRgb(255, 0, 0);
const QRgb kGreen = qRgb(0, 200, 0);
} // namespace

class ImageViewTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _dir;

    QString save(const QImage& img, const QString& name)
    {
        const QString path = _dir.filePath(name);
        img.save(path);
        return path;
    }

    // A shown view with a one-pixel box frame and an inner size of w x h
    // that has been painted once, as in a laid-out window. (A hidden widget
    // would get a resize event with every rendering.)
    void prepare(ImageView& view, int w, int h)
    {
        view.setFrameShape(QFrame::Box);
        view.setLineWidth(1);
        view.resize(w + 2, h + 2);
        view.show();
        if (view.width() > 0 && view.height() > 0) // an empty window is never exposed
            QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.grab();
    }

    void wheel(ImageView& view, QPoint pos, int delta)
    {
        QWheelEvent ev(QPointF(pos), QPointF(view.mapToGlobal(pos)), QPoint(), QPoint(0, delta), Qt::NoButton,
                       Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&view, &ev);
    }

    void mouse(ImageView& view, QEvent::Type type, QPoint pos, Qt::MouseButton button)
    {
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent ev(type, QPointF(pos), QPointF(view.mapToGlobal(pos)),
                       type == QEvent::MouseMove ? Qt::NoButton : button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &ev);
    }

private slots:
    void fitsImageToFrame_data()
    {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QRect>("drawn");
        // Relatively wider than the frame: the width is fitted.
        QTest::newRow("600x800 by width") << QSize(600, 800) << QRect(0, 33, 400, 533);
        QTest::newRow("300x900 by height") << QSize(300, 900) << QRect(100, 0, 200, 600);
        // Same proportions as the frame: a tie fits the height.
        QTest::newRow("200x300 tie") << QSize(200, 300) << QRect(0, 0, 400, 600);
    }

    void fitsImageToFrame()
    {
        QFETCH(QSize, image);
        QFETCH(QRect, drawn);
        ImageView view;
        prepare(view, 400, 600);
        view.setImage(save(solidImage(image.width(), image.height(), kRed), "fit.png"));
        QCOMPARE(colourBox(&view, kRed), drawn);
    }

    void emptyPathShowsOnlyBackground()
    {
        ImageView view;
        prepare(view, 400, 600);
        view.setBackground(save(solidImage(10, 10, kGreen), "bg.png"));
        view.setBackground(_dir.filePath("missing.png")); // ignored
        view.setImage(save(solidImage(600, 800, kRed), "red.png"));
        QCOMPARE(colourBox(&view, kRed), QRect(0, 33, 400, 533));

        view.setImage(QString());
        QCOMPARE(colourBox(&view, kRed), QRect());
        // The background is stretched over the whole inner area.
        QCOMPARE(colourBox(&view, kGreen), QRect(1, 1, 400, 600));
    }

    void zoomOutStopsAtSmallestFactor()
    {
        ImageView view;
        prepare(view, 400, 600);
        view.setImage(save(solidImage(600, 800, kRed), "red.png"));
        QRect after5;
        for (int step = 1; step <= 7; ++step) {
            wheel(view, QPoint(200, 300), -120);
            const QRect box = colourBox(&view, kRed);
            if (step == 5)
                after5 = box;
            if (step >= 5)
                QCOMPARE(box, after5);
        }
        QCOMPARE(after5.size(), QSize(int(400 * 0.2), int(533 * 0.2)));
    }

    void wheelKeepsPointUnderPointer()
    {
        // Four colours meeting at image point (450, 600), three quarters
        // across and down; fitted, that point lies at about (300, 433).
        QImage img(600, 800, QImage::Format_RGB32);
        const QRgb quad[4] = {qRgb(255, 0, 0), qRgb(0, 0, 255), qRgb(0, 160, 0), qRgb(250, 200, 0)};
        for (int y = 0; y < 800; ++y)
            for (int x = 0; x < 600; ++x)
                img.setPixel(x, y, quad[(y >= 600 ? 2 : 0) + (x >= 450 ? 1 : 0)]);
        ImageView view;
        prepare(view, 400, 600);
        view.setImage(save(img, "quad.png"));

        const QPoint anchor(300, 433);
        for (int step = 0; step < 4; ++step)
            wheel(view, anchor, 120);
        const QImage shot = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const int d = 3;
        QCOMPARE(shot.pixel(anchor + QPoint(-d, -d)), quad[0]);
        QCOMPARE(shot.pixel(anchor + QPoint(d, -d)), quad[1]);
        QCOMPARE(shot.pixel(anchor + QPoint(-d, d)), quad[2]);
        QCOMPARE(shot.pixel(anchor + QPoint(d, d)), quad[3]);
        // Zoomed in 1.8 times: the red quadrant now reaches far beyond the view.
        QCOMPARE(colourBox(&view, quad[0]).topLeft(), QPoint(0, 0));
    }

    void newImageIsFittedButZoomContinues()
    {
        ImageView view;
        prepare(view, 400, 600);
        view.setImage(save(solidImage(600, 800, kRed), "a.png"));
        wheel(view, QPoint(200, 300), 120);
        view.grab();
        wheel(view, QPoint(200, 300), 120); // factor 1.4
        view.grab();

        view.setImage(save(solidImage(300, 900, kRed), "b.png"));
        QCOMPARE(colourBox(&view, kRed), QRect(100, 0, 200, 600));

        wheel(view, QPoint(200, 300), 120);
        const double factor = 1.0 + 0.2 + 0.2 + 0.2;
        const int w = int(200 * factor);
        const int x = int(200 - (double(w) / 200) * (200 - 100));
        const QRect box = colourBox(&view, kRed);
        QCOMPARE(box.left(), x);
        QCOMPARE(box.width(), w); // about 1.6 times the fitted 200, not 1.2 times
    }

    void dragMovesOnlyFromInsideWithLeftButton()
    {
        ImageView view;
        prepare(view, 400, 600);
        view.setImage(save(solidImage(300, 900, kRed), "b.png")); // drawn at (100, 0) 200 x 600

        // Outside the image, and the right button anywhere: nothing moves.
        mouse(view, QEvent::MouseButtonPress, QPoint(50, 300), Qt::LeftButton);
        mouse(view, QEvent::MouseMove, QPoint(80, 320), Qt::LeftButton);
        QCOMPARE(colourBox(&view, kRed), QRect(100, 0, 200, 600));
        mouse(view, QEvent::MouseButtonRelease, QPoint(80, 320), Qt::LeftButton);
        mouse(view, QEvent::MouseButtonPress, QPoint(150, 300), Qt::RightButton);
        mouse(view, QEvent::MouseMove, QPoint(180, 320), Qt::RightButton);
        QCOMPARE(colourBox(&view, kRed), QRect(100, 0, 200, 600));
        mouse(view, QEvent::MouseButtonRelease, QPoint(180, 320), Qt::RightButton);

        // Inside with the left button: the next paint moves by the last step.
        mouse(view, QEvent::MouseButtonPress, QPoint(150, 300), Qt::LeftButton);
        mouse(view, QEvent::MouseMove, QPoint(160, 305), Qt::LeftButton);
        mouse(view, QEvent::MouseMove, QPoint(190, 325), Qt::LeftButton);
        QCOMPARE(view.cursor().shape(), Qt::SizeAllCursor);
        QCOMPARE(colourBox(&view, kRed), QRect(130, 20, 200, 582)); // clipped at the bottom
        mouse(view, QEvent::MouseButtonRelease, QPoint(190, 325), Qt::LeftButton);
        QCOMPARE(view.cursor().shape(), Qt::ArrowCursor);
        QCOMPARE(colourBox(&view, kRed), QRect(130, 20, 200, 582));
    }

    void resizeCentresAndRestoreRefits()
    {
        ImageView view;
        prepare(view, 400, 600);
        view.setImage(save(solidImage(600, 800, kRed), "red.png")); // fitted 400 x 533
        wheel(view, QPoint(200, 300), -120);                        // 320 x 426
        view.grab();

        view.resize(602, 802);
        QCOMPARE(colourBox(&view, kRed), QRect((600 - 320) / 2, (800 - 426) / 2, 320, 426));

        QVERIFY(QMetaObject::invokeMethod(&view, "onPresetImage"));
        // The size fitted when the image was set, centred in the new frame.
        QCOMPARE(colourBox(&view, kRed), QRect(100, 133, 400, 533));
    }

    void contextMenuOffersZoomAndRestore()
    {
        ImageView view;
        prepare(view, 400, 600);
        view.setImage(save(solidImage(600, 800, kRed), "red.png"));

        QStringList texts;
        QTimer::singleShot(50, [&texts] {
            QMenu* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction* a : menu->actions())
                texts << a->text();
            menu->actions().value(1)->trigger(); // "缩小"
            menu->close();
        });
        QContextMenuEvent ev(QContextMenuEvent::Mouse, QPoint(10, 10), view.mapToGlobal(QPoint(10, 10)));
        QCoreApplication::sendEvent(&view, &ev);
        QCOMPARE(texts, QStringList({"放大", "缩小", "还原"}));
        // Zoomed out around the top-left corner, the menu's anchor before any wheel use.
        QCOMPARE(colourBox(&view, kRed), QRect(0, int(33 * 0.8), int(400 * 0.8), int(533 * 0.8)));
    }

    void degenerateSizesDoNotBreakTheView_data()
    {
        QTest::addColumn<bool>("undecodable");
        QTest::addColumn<QSize>("inner");
        QTest::newRow("file that does not decode") << true << QSize(400, 600);
        QTest::newRow("zero inner size") << false << QSize(0, 0);
        QTest::newRow("zero inner height") << false << QSize(400, 0);
        QTest::newRow("frame thinner than its lines") << false << QSize(-2, -2);
    }

    void degenerateSizesDoNotBreakTheView()
    {
        QFETCH(bool, undecodable);
        QFETCH(QSize, inner);
        QString path;
        if (undecodable) {
            path = _dir.filePath("broken.png");
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("not an image at all");
        } else {
            path = save(solidImage(600, 800, kRed), "red.png");
        }

        ImageView view;
        prepare(view, inner.width(), inner.height());
        view.setImage(path);
        // Zoom and drag from a rectangle of zero size, and restore.
        wheel(view, QPoint(0, 0), 120);
        view.grab();
        wheel(view, QPoint(5, 5), -120);
        mouse(view, QEvent::MouseButtonPress, QPoint(0, 0), Qt::LeftButton);
        mouse(view, QEvent::MouseMove, QPoint(3, 3), Qt::LeftButton);
        view.grab();
        mouse(view, QEvent::MouseButtonRelease, QPoint(3, 3), Qt::LeftButton);
        QVERIFY(QMetaObject::invokeMethod(&view, "onPresetImage"));
        QCOMPARE(colourBox(&view, kRed), QRect());

        // Laid out properly, the next image is fitted as usual.
        view.resize(402, 602);
        view.grab();
        view.setImage(save(solidImage(600, 800, kRed), "again.png"));
        QCOMPARE(colourBox(&view, kRed).size(), QSize(400, 533));
    }
};

QTEST_MAIN(ImageViewTest)
#include "tst_imageview.moc"
