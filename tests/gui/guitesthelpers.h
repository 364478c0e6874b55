#pragma once

// Small tools shared by the GUI tests: answering modal boxes as an operator
// would, and finding what a widget has drawn.

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QList>
#include <QMessageBox>
#include <QRect>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>

// Polls for the active modal widget while a test step runs its nested event
// loop. Message boxes are recorded as "title|text" and answered with
// `boxAnswer`; any other modal widget (a dialog) is handed to the next queued
// handler. Unexpected message boxes are answered too, so a test never hangs.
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
    QMessageBox::StandardButton boxAnswer = QMessageBox::Ok;

private:
    void tick()
    {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible() || w == _busy)
            return;
        if (QMessageBox* box = qobject_cast<QMessageBox*>(w)) {
            boxes << box->windowTitle() + "|" + box->text();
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
