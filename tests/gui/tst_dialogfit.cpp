// Every dialog of the program fits the screen, on a real X server with a
// window manager, at the scale factor the run is started with (the wrapper
// dialogfit_x11.sh starts one run per factor on a 1366 x 768 screen): the
// whole frame lies on the screen's available area and every button of the
// dialog can be reached. A screenshot of the settings dialog goes into the
// folder named by the first argument.

#include <QAbstractButton>
#include <QDialog>
#include <QFileDialog>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QtTest>
#include <memory>

#include "guitesthelpers.h"
#include "savrinutility.h"

namespace {

QString shotFolder;

QString describe(const QRect& r)
{
    return QStringLiteral("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
}

QByteArray bmpOf(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(qRgb(200, 200, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "BMP");
    return bytes;
}

} // namespace

class DialogFitTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ModalDriver> _driver;
    std::unique_ptr<SavrinUtility> _window;
    QStringList _seen; // what was checked, for the log
    QStringList _faults;

    QRect screenArea() const { return QGuiApplication::primaryScreen()->availableGeometry(); }

    // The window manager frames a window shortly after it is mapped; until
    // then the frame equals the client area.
    static bool framed(QWidget* w) { return w->frameGeometry() != w->geometry(); }

    // The frame the manager draws around the main window; a dialog gets
    // the same (the framework may learn of a dialog's frame late).
    QMargins _frame;

    QRect frameOf(QWidget* w) const
    {
        return framed(w) ? w->frameGeometry() : w->geometry().marginsAdded(_frame);
    }

    // Records whether `w` and each of its visible buttons lie on the screen.
    void check(QWidget* w, const QString& name)
    {
        guitest::waitFor([&] { return w->isVisible() && framed(w); }, 2000);
        QTest::qWait(200); // the manager may still move it once framed
        const QRect area = screenArea();
        const QRect frame = frameOf(w);
        _seen << name + " " + describe(frame) + " on " + describe(area);
        if (!area.contains(frame))
            _faults << name + ": frame " + describe(frame) + " is not within " + describe(area);
        for (QAbstractButton* b : w->findChildren<QAbstractButton*>()) {
            if (!b->isVisibleTo(w) || !qobject_cast<QPushButton*>(b))
                continue;
            // A button inside a scroll area is reachable by scrolling.
            bool scrolled = false;
            for (QWidget* p = b->parentWidget(); p && p != w; p = p->parentWidget())
                scrolled = scrolled || qobject_cast<QScrollArea*>(p);
            if (scrolled)
                continue;
            const QRect global(b->mapToGlobal(QPoint(0, 0)), b->size());
            if (!area.contains(global) || !w->rect().contains(QRect(b->mapTo(w, QPoint(0, 0)), b->size())))
                _faults << name + ": button " + b->text() + " at " + describe(global) + " is off the screen";
        }
    }

    void shoot(QWidget* w, const QString& file)
    {
        if (shotFolder.isEmpty())
            return;
        QDir().mkpath(shotFolder);
        const QRect f = frameOf(w);
        const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, f.x(), f.y(), f.width(), f.height());
        QVERIFY2(shot.save(shotFolder + "/" + file), qPrintable(shotFolder + "/" + file));
    }

    void giveSheets(int count)
    {
        const QByteArray page = bmpOf(165, 234);
        for (int i = 0; i < count; ++i)
            _window->OnDeviceImageGenerated(handOver(page), page.size(), handOver(page), page.size());
        _window->waitForFiles();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QListWidget* list = _window->findChild<QListWidget*>("listWidget_ImageList");
        QVERIFY(guitest::waitFor([&] { return list->count() == count; }));
        list->selectAll();
    }

    // Opens a dialog with `open`, checks it and closes it.
    void checkDialog(const QString& name, const std::function<void()>& open, const QString& shot = QString())
    {
        bool handled = false;
        _driver->onDialog([&](QWidget* w) {
            check(w, name);
            if (!shot.isEmpty())
                shoot(w, shot);
            if (QDialog* d = qobject_cast<QDialog*>(w))
                d->reject();
            handled = true;
        });
        open();
        QVERIFY2(handled, qPrintable(name + " was not shown"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QGuiApplication::platformName() == "xcb", "runs on a real X server");
        _driver.reset(new ModalDriver);
        _window.reset(new SavrinUtility(qApp, nullptr));
        _window->show();
        QVERIFY(waitExposed(_window.get()));
        QVERIFY2(guitest::waitFor([&] { return framed(_window.get()); }), "no window manager frames the window");
        const QRect outer = _window->frameGeometry(), inner = _window->geometry();
        _frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                          outer.bottom() - inner.bottom());
    }

    void cleanupTestCase()
    {
        _window.reset();
        _driver.reset();
    }

    void everyDialogFitsTheScreen()
    {
        const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", "1");
        check(_window.get(), "main window");
        checkDialog(
            "settings", [&] { _window->Setting(); }, QStringLiteral("settings-scale%1.png").arg(scale));

        giveSheets(3);
        // Message boxes are answered by the driver; their size is checked
        // through a dialog handler that sees them first.
        checkDialog("folder dialog", [&] { _window->SaveImage(); });
        checkDialog("pdf dialog", [&] { _window->SaveAsPdf(); });

        // The longest box the program shows: a screenful of lost sheets,
        // looked at before anything answers it.
        _driver.reset();
        QMessageBox* seenBox = nullptr;
        QTimer poll;
        connect(&poll, &QTimer::timeout, [&] {
            QMessageBox* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box && box != seenBox && box->isVisible()) {
                seenBox = box;
                check(box, "lost-sheets box");
                box->accept();
            }
        });
        poll.start(5);
        for (int n = 1; n <= 40; ++n)
            _window->OnDeviceSheetLost(n, QStringLiteral("read during a double feed: feed both sheets again"));
        _window->OnDeviceScanEnd();
        QVERIFY(seenBox);
        poll.stop();

        qInfo("%s", qPrintable(_seen.join("\n")));
        QVERIFY2(_faults.isEmpty(), qPrintable(_faults.join("\n")));
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    QStringList args = app.arguments();
    if (args.size() > 1 && !args[1].startsWith('-'))
        shotFolder = args.takeAt(1);
    DialogFitTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, args);
}

#include "tst_dialogfit.moc"
