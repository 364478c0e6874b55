#pragma once

#include <QListView>

class PageModel;

// The strip of page thumbnails beside the two views: each page with its
// sheet number and side below it, a blank page marked "空白", a page left
// out of what is saved greyed. Pages are selected one or several at a time
// (Ctrl, Shift), moved by dragging or with Ctrl+Up / Ctrl+Down, and the
// strip keeps the operator's place while new pages are added at the end,
// unless `followNewest` is on.
class PageStrip : public QListView
{
    Q_OBJECT

public:
    explicit PageStrip(PageModel* model, QWidget* parent = nullptr);

    PageModel* pageModel() const { return _model; }
    // Selected rows in the strip's order.
    QList<int> selectedRows() const;

    void setFollowNewest(bool follow) { _followNewest = follow; }
    bool followNewest() const { return _followNewest; }

    // Moves the selected pages (or the current one) one place up (-1) or
    // down (+1); they stay selected where they land.
    void moveSelected(int step);

    // The row a drop at `pos` (viewport coordinates) puts pages before.
    int dropRowAt(const QPoint& pos) const;

    static const char* const kMimeType;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void pagesAdded(int first, int last);
    void selectRows(const QList<int>& rows);
    void updateItemSize();

    PageModel* _model;
    bool _followNewest = false;
    // The selection across a reset of the model (an undo, a redo), by page.
    QList<QPair<int, bool>> _keptSelection;
    QPair<int, bool> _keptCurrent{0, false};
};
