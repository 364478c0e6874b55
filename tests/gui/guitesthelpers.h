#pragma once

// Small tools shared by the GUI tests: waiting for an event on the suite's
// one time scale, answering modal boxes as an operator would, and finding
// what a widget has drawn.

#include <QDeadlineTimer>
#include <QString>
#include <QtTest>

#include "testtime.h"

namespace guitest {

// Ceiling, in milliseconds on a quiet machine, of a wait for something that
// follows at once (the framework's own default).
constexpr int kShortWait = 5000;

// Handles events until `done()` holds or the ceiling (baseMs, scaled by
// testtime) has passed; tells whether it holds. The ceiling only bounds a
// wait that would otherwise never end: the wait ends as soon as the event
// is there.
template <typename Done>
bool waitFor(Done done, int baseMs = kShortWait)
{
    if (done())
        return true;
    const QDeadlineTimer deadline(testtime::ms(baseMs));
    while (!deadline.hasExpired()) {
        QTest::qWait(10);
        if (done())
            return true;
    }
    return done();
}

inline QByteArray waitedText(const char* what, int baseMs)
{
    return QStringLiteral("%1 did not hold within %2 ms").arg(QString::fromUtf8(what)).arg(testtime::ms(baseMs)).toUtf8();
}

// Qt's own wait macros (QTRY_*) wait the ceiling three times over before
// they report a failure; these report at the ceiling, with what was seen.
#define WAIT_VERIFY(expr, baseMs)                                                                                  \
    QVERIFY2(guitest::waitFor([&] { return bool(expr); }, (baseMs)), guitest::waitedText(#expr, (baseMs)).constData())

// As WAIT_VERIFY, printing `seen` (a QString) when it fails.
#define WAIT_VERIFY2(expr, baseMs, seen)                                                                           \
    QVERIFY2(guitest::waitFor([&] { return bool(expr); }, (baseMs)),                                               \
             (guitest::waitedText(#expr, (baseMs)) + "; seen: " + QString(seen).toUtf8()).constData())

// Waits for `actual` to equal `expected`, then compares them (which prints both).
#define WAIT_COMPARE(actual, expected, baseMs)                                                                     \
    do {                                                                                                           \
        guitest::waitFor([&] { return (actual) == (expected); }, (baseMs));                                        \
        QCOMPARE(actual, expected);                                                                                \
    } while (false)

// Under the thread checker every step costs many times more; a few cases
// run in a small form there that goes through the same code.
constexpr bool underThreadSanitizer()
{
#if defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

} // namespace guitest

#if defined(QT_WIDGETS_LIB)

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QList>
#include <QMessageBox>
#include <QRect>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>

// Polls for the active modal widget while a test step runs its nested event
// loop. Message boxes are recorded as "title|text" (their detailed texts
// apart) and answered with `boxAnswer`; any other modal widget (a dialog) is
// handed to the next queued handler. Unexpected message boxes are answered
// too, so a test never hangs.
class ModalDriver : public QObject
{
public:
    ModalDriver()
    {
        _timer.setInterval(10);
        QObject::connect(&_timer, &QTimer::timeout, [this] { tick(); });
        _timer.start();
    }

    void onDialog(std::function<void(QWidget*)> handler) { _handlers.append(std::move(handler)); }
    int pendingDialogs() const { return _handlers.size(); }

    QStringList boxes;
    QStringList details; // each box's detailed text, empty for most
    // For each box: whether the window it belongs to was on the screen, and
    // how far the box's centre lay from that window's centre.
    QList<bool> overShownWindow;
    QList<QPoint> offCentre;
    QMessageBox::StandardButton boxAnswer = QMessageBox::Ok;

private:
    void tick()
    {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible() || w == _busy)
            return;
        if (QMessageBox* box = qobject_cast<QMessageBox*>(w)) {
            boxes << box->windowTitle() + "|" + box->text();
            details << box->detailedText();
            QWidget* owner = box->parentWidget() ? box->parentWidget()->window() : nullptr;
            overShownWindow << (owner && owner->isVisible());
            offCentre << (owner ? box->frameGeometry().center() - owner->frameGeometry().center() : QPoint());
            QAbstractButton* button = box->button(boxAnswer);
            if (!button)
                button = box->buttons().value(0);
            if (button)
                button->click();
            return;
        }
        if (_handlers.isEmpty())
            return;
        std::function<void(QWidget*)> handler = _handlers.takeFirst();
        _busy = w;
        handler(w);
        _busy = nullptr;
    }

    QTimer _timer;
    QList<std::function<void(QWidget*)>> _handlers;
    QWidget* _busy = nullptr;
};

// Bounding box of the pixels of exactly this colour in a widget's rendering.
inline QRect colourBox(QWidget* w, QRgb colour)
{
    const QImage img = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int x0 = img.width(), y0 = img.height(), x1 = -1, y1 = -1;
    for (int y = 0; y < img.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            if ((line[x] & 0xFFFFFF) == (colour & 0xFFFFFF)) {
                x0 = qMin(x0, x);
                x1 = qMax(x1, x);
                y0 = qMin(y0, y);
                y1 = qMax(y1, y);
            }
        }
    }
    if (x1 < 0)
        return QRect();
    return QRect(QPoint(x0, y0), QPoint(x1, y1));
}

inline QImage solidImage(int w, int h, QRgb colour)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(colour);
    return img;
}

// The image as the BMP file image the library delivers.
inline QByteArray bmpBytes(const QImage& img)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "BMP");
    return bytes;
}

// A buffer as the library hands it over: made with array new, owned by the receiver.
inline uchar* handOver(const QByteArray& bytes)
{
    uchar* buf = new uchar[bytes.size()];
    memcpy(buf, bytes.constData(), bytes.size());
    return buf;
}

// Enters `path` in the framework's own file dialog as the operator types it:
// the folder, and the name in the name field. (QFileDialog::selectFile leaves
// the name field alone while it has the keyboard focus, which the dialog
// gives it when its window becomes active; whether that has happened yet
// depends on timing.)
inline bool enterFilePath(QFileDialog* dialog, const QString& path)
{
    const QFileInfo info(path);
    dialog->setDirectory(info.absolutePath());
    QLineEdit* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!name)
        return false;
    name->setText(info.fileName());
    return true;
}

// Waits for the window to be shown on the platform, on the suite's time scale.
inline bool waitExposed(QWidget* w)
{
    return QTest::qWaitForWindowExposed(w, testtime::ms(guitest::kShortWait));
}

#endif // QT_WIDGETS_LIB
