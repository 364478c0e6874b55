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
            QVERIFY(waitExposed(&view));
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

    // True when no pixel of the one-pixel frame line has this colour.
    static bool frameLineFree(ImageView& view, QRgb colour)
    {
        const QImage shot = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const int w = shot.width(), h = shot.height();
        for (int x = 0; x < w; ++x)
            if ((shot.pixel(x, 0) & 0xFFFFFF) == (colour & 0xFFFFFF) ||
                (shot.pixel(x, h - 1) & 0xFFFFFF) == (colour & 0xFFFFFF))
                return false;
        for (int y = 0; y < h; ++y)
            if ((shot.pixel(0, y) & 0xFFFFFF) == (colour & 0xFFFFFF) ||
                (shot.pixel(w - 1, y) & 0xFFFFFF) == (colour & 0xFFFFFF))
                return false;
        return true;
    }

private slots:
    void fitsImageToFrame_data()
    {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<bool>("decoded");
        QTest::addColumn<QRect>("drawn");
        // Inside a one-pixel frame: the inner area starts at (1, 1).
        // Relatively wider than the frame: the width is fitted.
        QTest::newRow("600x800 by width") << QSize(600, 800) << false << QRect(1, 34, 400, 533);
        QTest::newRow("300x900 by height") << QSize(300, 900) << false << QRect(101, 1, 200, 600);
        // Same proportions as the frame: a tie fits the height.
        QTest::newRow("200x300 tie") << QSize(200, 300) << false << QRect(1, 1, 400, 600);
        QTest::newRow("decoded 600x800") << QSize(600, 800) << true << QRect(1, 34, 400, 533);
    }

    void fitsImageToFrame()
    {
        QFETCH(QSize, image);
        QFETCH(bool, decoded);
        QFETCH(QRect, drawn);
        ImageView view;
        prepare(view, 400, 600);
        const QImage img = solidImage(image.width(), image.height(), kRed);
        if (decoded)
            view.setImage(img);
        else
            view.setImage(save(img, "fit.png"));
        QCOMPARE(colourBox(&view, kRed), drawn);
    }

    void emptyPathShowsOnlyBackground()
    {
        ImageView view;
        prepare(view, 400, 600);
        view.setBackground(save(solidImage(10, 10, kGreen), "bg.png"));
        view.setBackground(_dir.filePath("missing.png")); // ignored
        view.setImage(save(solidImage(600, 800, kRed), "red.png"));
        QCOMPARE(colourBox(&view, kRed), QRect(1, 34, 400, 533));

        view.setImage(QString());
        QCOMPARE(colourBox(&view, kRed), QRect());
        // The background is stretched over the whole inner area.
        QCOMPARE(colourBox(&view, kGreen), QRect(1, 1, 400, 600));
        view.setImage(save(solidImage(600, 800, kRed), "red.png"));
        view.setImage(QImage()); // a null decoded image clears as well
        QCOMPARE(colourBox(&view, kRed), QRect());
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

    void wheelKeepsPointUnderPointerInsideTheFrame()
    {
        // Four colours meeting at image point (450, 600), three quarters
        // across and down; fitted, that point lies at about (301, 434).
        QImage img(600, 800, QImage::Format_RGB32);
        const QRgb quad[4] = {qRgb(255, 0, 0), qRgb(0, 0, 255), qRgb(0, 160, 0), qRgb(250, 200, 0)};
        for (int y = 0; y < 800; ++y)
            for (int x = 0; x < 600; ++x)
                img.setPixel(x, y, quad[(y >= 600 ? 2 : 0) + (x >= 450 ? 1 : 0)]);
        ImageView view;
        prepare(view, 400, 600);
        view.setImage(save(img, "quad.png"));

        const QPoint anchor(301, 434);
        for (int step = 0; step < 4; ++step)
            wheel(view, anchor, 120);
        const QImage shot = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const int d = 3;
        QCOMPARE(shot.pixel(anchor + QPoint(-d, -d)), quad[0]);
        QCOMPARE(shot.pixel(anchor + QPoint(d, -d)), quad[1]);
        QCOMPARE(shot.pixel(anchor + QPoint(-d, d)), quad[2]);
        QCOMPARE(shot.pixel(anchor + QPoint(d, d)), quad[3]);
        // Zoomed in 1.8 times the image reaches far beyond the view, yet it
        // is drawn only inside the frame, never over its line.
        QCOMPARE(colourBox(&view, quad[0]).topLeft(), QPoint(1, 1));
        QCOMPARE(colourBox(&view, quad[3]).bottomRight(), QPoint(400, 600));
        for (QRgb c : quad)
            QVERIFY(frameLineFree(view, c));
    }

    void newImageStartsFittedAtZoomOne()
    {
        ImageView view;
        prepare(view, 400, 600);
        view.setImage(save(solidImage(600, 800, kRed), "a.png"));
        wheel(view, QPoint(201, 301), 120);
        wheel(view, QPoint(201, 301), 120); // factor 1.4
        view.grab();

        view.setImage(save(solidImage(300, 900, kRed), "b.png"));
        QCOMPARE(colourBox(&view, kRed), QRect(101, 1, 200, 600));

        // The next step continues from 1.0, not from the last sheet's 1.4.
        wheel(view, QPoint(201, 301), 120);
        const int w = int(200 * 1.2);
        const int x = int(201 - (double(w) / 200) * (201 - 101));
        const QRect box = colourBox(&view, kRed);
        QCOMPARE(box.left(), x);
        QCOMPARE(box.width(), w);
    }

    void dragFollowsPointerWithoutDrift()
    {
        ImageView view;
        prepare(view, 400, 600);
        view.setImage(save(solidImage(300, 900, kRed), "b.png")); // drawn at (101, 1) 200 x 600

        // Outside the image, and the right button anywhere: nothing moves.
        mouse(view, QEvent::MouseButtonPress, QPoint(50, 300), Qt::LeftButton);
        mouse(view, QEvent::MouseMove, QPoint(80, 320), Qt::LeftButton);
        QCOMPARE(colourBox(&view, kRed), QRect(101, 1, 200, 600));
        mouse(view, QEvent::MouseButtonRelease, QPoint(80, 320), Qt::LeftButton);
        mouse(view, QEvent::MouseButtonPress, QPoint(150, 300), Qt::RightButton);
        mouse(view, QEvent::MouseMove, QPoint(180, 320), Qt::RightButton);
        QCOMPARE(colourBox(&view, kRed), QRect(101, 1, 200, 600));
        mouse(view, QEvent::MouseButtonRelease, QPoint(180, 320), Qt::RightButton);

        // Inside with the left button: the image follows every step, however
        // many arrive before a paint, and paints while the pointer rests do
        // not move it any further.
        mouse(view, QEvent::MouseButtonPress, QPoint(150, 300), Qt::LeftButton);
        mouse(view, QEvent::MouseMove, QPoint(160, 305), Qt::LeftButton);
        mouse(view, QEvent::MouseMove, QPoint(190, 325), Qt::LeftButton);
        QCOMPARE(view.cursor().shape(), Qt::SizeAllCursor);
        const QRect moved(141, 26, 200, 575); // clipped at the bottom of the inner area
        for (int paint = 0; paint < 3; ++paint)
            QCOMPARE(colourBox(&view, kRed), moved);
        mouse(view, QEvent::MouseMove, QPoint(180, 315), Qt::LeftButton);
        QCOMPARE(colourBox(&view, kRed), QRect(131, 16, 200, 585));
        mouse(view, QEvent::MouseButtonRelease, QPoint(180, 315), Qt::LeftButton);
        QCOMPARE(view.cursor().shape(), Qt::ArrowCursor);
        QCOMPARE(colourBox(&view, kRed), QRect(131, 16, 200, 585));
        QVERIFY(frameLineFree(view, kRed));
    }

    void resizeRefitsAndRestoreFitsTheCurrentFrame_data()
    {
        QTest::addColumn<QSize>("inner");
        QTest::addColumn<QRect>("fitted");
        QTest::newRow("grown") << QSize(600, 800) << QRect(1, 1, 600, 800);
        QTest::newRow("shrunk") << QSize(200, 300) << QRect(1, 1 + (300 - 266) / 2, 200, 266);
        QTest::newRow("shrunk wide") << QSize(300, 120) << QRect(1 + (300 - 90) / 2, 1, 90, 120);
    }

    void resizeRefitsAndRestoreFitsTheCurrentFrame()
    {
        QFETCH(QSize, inner);
        QFETCH(QRect, fitted);
        const QRect innerRect(QPoint(1, 1), inner);

        // Fitted: refitted to the new frame and centred in it.
        ImageView view;
        prepare(view, 400, 600);
        view.setImage(save(solidImage(600, 800, kRed), "red.png"));
        view.resize(inner + QSize(2, 2));
        QCOMPARE(colourBox(&view, kRed), fitted);

        // Zoomed and dragged, then resized: the factor is kept against the
        // new fit, nothing spills past the frame, and restore shows the fit
        // of the frame as it is now.
        view.resize(402, 602);
        wheel(view, QPoint(201, 301), 120);
        mouse(view, QEvent::MouseButtonPress, QPoint(201, 301), Qt::LeftButton);
        mouse(view, QEvent::MouseMove, QPoint(231, 281), Qt::LeftButton);
        mouse(view, QEvent::MouseButtonRelease, QPoint(231, 281), Qt::LeftButton);
        view.resize(inner + QSize(2, 2));
        const QRect box = colourBox(&view, kRed);
        QVERIFY2(innerRect.contains(box),
                 qPrintable(QString("%1,%2 %3x%4").arg(box.x()).arg(box.y()).arg(box.width()).arg(box.height())));
        QVERIFY(frameLineFree(view, kRed));
        QVERIFY(!box.isEmpty());

        QVERIFY(QMetaObject::invokeMethod(&view, "onPresetImage"));
        QCOMPARE(colourBox(&view, kRed), fitted);
        // resetZoom() is the same for the window's use.
        wheel(view, QPoint(2, 2), -120);
        view.resetZoom();
        QCOMPARE(colourBox(&view, kRed), fitted);
    }

    void resizeKeepsZoomFactor()
    {
        ImageView view;
        prepare(view, 400, 600);
        view.setImage(save(solidImage(600, 800, kRed), "red.png")); // fitted 400 x 533
        wheel(view, QPoint(201, 301), -120);                        // 0.8: 320 x 426
        const QRect before = colourBox(&view, kRed);
        // Where the centre of the inner area (201, 301) lies in the image.
        const double u = (201.0 - before.x()) / before.width();
        const double v = (301.0 - before.y()) / before.height();

        view.resize(602, 802); // fitted 600 x 800
        const QRect box = colourBox(&view, kRed);
        QCOMPARE(box.size(), QSize(480, 640));
        // That image point is at the centre of the new inner area (301, 401).
        QVERIFY(qAbs(box.x() + u * box.width() - 301) <= 1);
        QVERIFY(qAbs(box.y() + v * box.height() - 401) <= 1);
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
        // Zoomed out around the top-left corner, the menu's anchor before any
        // wheel use; the part left of the frame line is not drawn.
        const int w = int(400 * 0.8), h = int(533 * 0.8);
        const int x = int(0 - (double(w) / 400) * (0 - 1));
        const int y = int(0 - (double(h) / 533) * (0 - 34));
        QCOMPARE(colourBox(&view, kRed), QRect(x, y, w, h).intersected(QRect(1, 1, 400, 600)));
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

        // Laid out properly, the image is fitted as usual, and so is the next.
        view.resize(402, 602);
        QCOMPARE(colourBox(&view, kRed).size(), undecodable ? QSize(0, 0) : QSize(400, 533));
        view.setImage(save(solidImage(600, 800, kRed), "again.png"));
        QCOMPARE(colourBox(&view, kRed).size(), QSize(400, 533));
    }
};

QTEST_MAIN(ImageViewTest)
#include "tst_imageview.moc"
