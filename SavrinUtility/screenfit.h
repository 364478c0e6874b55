#pragma once

#include <QSize>

class QWidget;

// Keeps top-level windows within the screen whatever the scale factor: a
// 1366 x 768 screen at scale 1.5 or 2 offers little more than 900 x 500 or
// 680 x 380 logical pixels.

// The size a top-level window of `w` may take on the screen it is shown on:
// the screen's available area less room for the window frame and title bar.
QSize roomOnScreen(const QWidget* w);

// Makes `window` (a dialog) at most as large as that room; where its layout
// would need more, it is allowed to get smaller than the layout's minimum
// (the framework's own dialogs scroll their lists then).
void fitToScreen(QWidget* window);
