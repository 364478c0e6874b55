// Linked only into a test build of the program: answers every message box
// with its default (or first) button shortly after it appears, so that a copy
// running on the offscreen platform, where nobody can click, still ends.

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace {

void answerBoxes()
{
    QTimer* timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, [] {
        QMessageBox* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        QAbstractButton* button = box->defaultButton();
        if (!button)
            button = box->buttons().value(0);
        if (button)
            button->click();
    });
    timer->start(50);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(answerBoxes)
