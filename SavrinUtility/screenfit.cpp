/*
 * Caps a window's size to the space its screen offers, in logical pixels.
 */
#include "screenfit.h"

#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QWidget>

QSize roomOnScreen(const QWidget* w)
{
    QScreen* screen = nullptr;
    if (w)
        screen = w->window()->screen();
    // The parent's screen takes precedence over the window's own.
    if (const QWidget* parent = w ? w->parentWidget() : nullptr)
        screen = parent->window()->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // The available area does not yet subtract the frame that the window
    // manager adds around the window.
    return screen->availableGeometry().size() - QSize(16, 48);
}

void fitToScreen(QWidget* window)
{
    const QSize room = roomOnScreen(window);
    // Activating the layout first brings the minimum size and size hint read below up to date.
    if (QLayout* layout = window->layout())
        layout->activate();
    const QSize wanted = window->size().expandedTo(window->sizeHint());
    if (window->minimumWidth() > room.width() || window->minimumHeight() > room.height()) {
        // Under its default constraint the layout would enforce its own minimum again and undo the
        // smaller one set next.
        if (QLayout* layout = window->layout())
            layout->setSizeConstraint(QLayout::SetNoConstraint);
        window->setMinimumSize(window->minimumSize().boundedTo(room));
    }
    window->resize(wanted.boundedTo(room));
}
