/*
 * Shows the pages as a vertical list, with a delegate painting each cell, and turns keys and drops
 * into reorderings of the model. Row numbers change whenever pages move, so a reordering first
 * notes the affected pages as pairs of sheet and side, lets the model rearrange, then looks up
 * their new rows to select them again. The same pairs carry the selection and the current page
 * across a model reset. A drag carries just row numbers, written as comma-separated text, and the
 * drop reads them against the model.
 */
#include "pagestrip.h"

#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QStyledItemDelegate>
#include <algorithm>

#include "pagemodel.h"

const char* const PageStrip::kMimeType = "application/x-savrin-page-rows";

namespace {

// Shared by the painting and by updateItemSize; both must use the same padding or the page no
// longer fits its cell.
const int kPad = 6;
const double kPageAspect = 297.0 / 210.0;

// A thumbnail in a page-shaped cell, its name below, the blank mark as a
// badge on the page so that it is never cut off by a narrow strip.
class PageDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Replaced by updateItemSize as the strip is resized. One size serves every row, which
    // setUniformItemSizes in the strip relies on.
    QSize cellSize = QSize(150, 230);

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return cellSize; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        painter->save();
        const QRect cell = option.rect.adjusted(2, 2, -2, -2);
        const bool selected = option.state & QStyle::State_Selected;
        const bool leftOut = index.data(PageModel::LeftOutRole).toBool();
        if (selected) {
            painter->setPen(Qt::NoPen);
            QColor fill = option.palette.color(QPalette::Highlight);
            fill.setAlpha(60);
            painter->setBrush(fill);
            painter->drawRoundedRect(cell, 4, 4);
        }
        const QFontMetrics fm(option.font);
        // The height left for the page is the cell without padding, the name line and a gap of 4
        // pixels above the name.
        const QRect pageArea(cell.left() + kPad, cell.top() + kPad, cell.width() - 2 * kPad,
                             cell.height() - 2 * kPad - fm.height() - 4);
        const QImage thumb = index.data(PageModel::ThumbnailRole).value<QImage>();
        QRect pageRect;
        if (!thumb.isNull()) {
            const QSize fitted = thumb.size().scaled(pageArea.size(), Qt::KeepAspectRatio);
            pageRect = QRect(QPoint(0, 0), fitted);
            pageRect.moveCenter(pageArea.center());
            painter->setRenderHint(QPainter::SmoothPixmapTransform);
            if (leftOut)
                painter->setOpacity(0.3);
            painter->drawImage(pageRect, thumb);
            // Only the picture is faded; full opacity must be back before the frame, the badge and
            // the name are drawn.
            painter->setOpacity(1.0);
        } else {
            QSize fitted = QSize(210, 297).scaled(pageArea.size(), Qt::KeepAspectRatio);
            pageRect = QRect(QPoint(0, 0), fitted);
            pageRect.moveCenter(pageArea.center());
            painter->fillRect(pageRect, QColor(0xf4, 0xf4, 0xf4));
        }
        painter->setPen(selected ? option.palette.color(QPalette::Highlight) : QColor(0xb0, 0xb0, 0xb0));
        painter->setBrush(Qt::NoBrush);
        // A one pixel pen draws the right and bottom lines one pixel outside the rectangle, so it
        // is shrunk by one to stay on the page.
        painter->drawRect(pageRect.adjusted(0, 0, -1, -1));

        const QString mark = index.data(PageModel::MarkRole).toString();
        if (!mark.isEmpty()) {
            QString badge = leftOut ? QStringLiteral("空白 · 略去") : mark;
            QFont small = option.font;
            const QFontMetrics sfm(small);
            QRect box(0, 0, sfm.horizontalAdvance(badge) + 10, sfm.height() + 4);
            box.moveBottomRight(pageRect.bottomRight() - QPoint(4, 4));
            // The badge hangs on the right edge. When it is wider than the page, its left end is
            // pinned instead, so that the beginning of the text stays readable.
            if (box.left() < pageRect.left() + 2)
                box.moveLeft(pageRect.left() + 2);
            painter->setPen(Qt::NoPen);
            painter->setBrush(leftOut ? QColor(0x80, 0x80, 0x80) : QColor(0xe0, 0x8a, 0x00));
            painter->drawRoundedRect(box, 3, 3);
            painter->setPen(Qt::white);
            painter->drawText(box, Qt::AlignCenter, badge);
        }

        const QRect textRect(cell.left(), pageArea.bottom() + 3, cell.width(), fm.height());
        painter->setPen(leftOut ? option.palette.color(QPalette::Disabled, QPalette::Text)
                                : option.palette.color(QPalette::Text));
        painter->drawText(textRect, Qt::AlignHCenter | Qt::AlignVCenter,
                          fm.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle, textRect.width()));
        painter->restore();
    }
};

// Reads back the text made by startDrag: "2,5" gives rows 2 and 5. Empty data splits into one
// empty part, which is skipped, so the list is empty.
QList<int> rowsFromMime(const QMimeData* mime)
{
    QList<int> rows;
    for (const QByteArray& part : mime->data(PageStrip::kMimeType).split(','))
        if (!part.isEmpty())
            rows << part.toInt();
    return rows;
}

} // namespace

PageStrip::PageStrip(PageModel* model, QWidget* parent)
    : QListView(parent)
    , _model(model)
{
    setObjectName(QStringLiteral("listView_Pages"));
    setModel(model);
    setItemDelegate(new PageDelegate(this));
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setViewMode(QListView::ListMode);
    setFlow(QListView::TopToBottom);
    setUniformItemSizes(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setDragEnabled(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    connect(model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { pagesAdded(first, last); });
    // The pages must be noted here, while the rows still refer to the old contents; the view drops
    // its selection during the reset.
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        _keptSelection.clear();
        for (int row : selectedRows())
            _keptSelection << qMakePair(_model->page(row).sheet, _model->page(row).back);
        const QModelIndex current = currentIndex();
        _keptCurrent = current.isValid()
                           ? qMakePair(_model->page(current.row()).sheet, _model->page(current.row()).back)
                           : qMakePair(0, false);
    });
    // setModel connected the view's own reset handling earlier, so this runs after the old
    // selection is gone. Pages that the model no longer lists are left out.
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
        QList<int> rows;
        for (const auto& k : _keptSelection)
            if (_model->rowOf(k.first, k.second) >= 0)
                rows << _model->rowOf(k.first, k.second);
        std::sort(rows.begin(), rows.end());
        QItemSelection selection;
        for (int row : rows)
            selection.select(_model->index(row), _model->index(row));
        selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
        const int current = _model->rowOf(_keptCurrent.first, _keptCurrent.second);
        // NoUpdate moves the current page alone; the selection just restored stays as it is.
        if (current >= 0)
            selectionModel()->setCurrentIndex(_model->index(current), QItemSelectionModel::NoUpdate);
    });
    updateItemSize();
}

QList<int> PageStrip::selectedRows() const
{
    QList<int> rows;
    // The selection model gives the indexes in no fixed order, hence the sort.
    for (const QModelIndex& index : selectionModel()->selectedIndexes())
        rows << index.row();
    std::sort(rows.begin(), rows.end());
    return rows;
}

void PageStrip::pagesAdded(int first, int last)
{
    Q_UNUSED(first);
    // Without "follow the newest" nothing moves: not the selection, not the
    // current page, not the scroll position.
    if (_followNewest)
        scrollTo(_model->index(last), QAbstractItemView::PositionAtBottom);
}

void PageStrip::selectRows(const QList<int>& rows)
{
    // Collected into one selection and applied in a single call, so listeners don't see a series
    // of half-made selections. An empty list clears the selection and leaves the current page
    // alone.
    QItemSelection selection;
    for (int row : rows)
        selection.select(_model->index(row), _model->index(row));
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    if (!rows.isEmpty()) {
        selectionModel()->setCurrentIndex(_model->index(rows.first()), QItemSelectionModel::NoUpdate);
        scrollTo(_model->index(rows.first()));
    }
}

void PageStrip::keyPressEvent(QKeyEvent* event)
{
    const bool up = event->key() == Qt::Key_Up;
    const bool down = event->key() == Qt::Key_Down;
    // Caught before QListView, which has its own handling of the arrow keys.
    if ((event->modifiers() & Qt::ControlModifier) && (up || down)) {
        moveSelected(up ? -1 : 1);
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

// Without a selection the current page is moved. If shift takes rows 2 and 3 to 1 and 2, the noted
// pages are found at 1 and 2 and selected there.
void PageStrip::moveSelected(int step)
{
    QList<int> rows = selectedRows();
    const QModelIndex current = currentIndex();
    if (rows.isEmpty() && current.isValid())
        rows << current.row();
    if (rows.isEmpty())
        return;
    QList<QPair<int, bool>> keys;
    for (int row : rows)
        keys << qMakePair(_model->page(row).sheet, _model->page(row).back);
    // The list of keys can't be empty here, so its first entry is a valid fallback.
    const QPair<int, bool> currentKey =
        current.isValid() ? qMakePair(_model->page(current.row()).sheet, _model->page(current.row()).back)
                          : keys.first();
    // When the model refuses the shift, the selection and scroll position stay untouched.
    if (!_model->shift(rows, step))
        return;
    QList<int> moved;
    for (const auto& k : keys)
        moved << _model->rowOf(k.first, k.second);
    std::sort(moved.begin(), moved.end());
    selectRows(moved);
    const QModelIndex now = _model->index(_model->rowOf(currentKey.first, currentKey.second));
    // selectRows made the topmost moved page current; this gives the place back to the page that
    // had it, so repeated key presses keep the same current page.
    selectionModel()->setCurrentIndex(now, QItemSelectionModel::NoUpdate);
    scrollTo(now);
}

void PageStrip::startDrag(Qt::DropActions)
{
    const QList<int> rows = selectedRows();
    if (rows.isEmpty())
        return;
    QStringList parts;
    for (int row : rows)
        parts << QString::number(row);
    QMimeData* mime = new QMimeData;
    // The rows are those at the start of the drag, sorted, so the drop receives them in the
    // strip's order.
    mime->setData(kMimeType, parts.join(',').toLatin1());
    QDrag* drag = new QDrag(this);
    drag->setMimeData(mime);
    const QImage thumb = _model->index(rows.first()).data(PageModel::ThumbnailRole).value<QImage>();
    if (!thumb.isNull())
        drag->setPixmap(QPixmap::fromImage(thumb.scaledToWidth(64, Qt::SmoothTransformation)));
    // The drop itself rearranges the model; the drag never removes anything.
    drag->exec(Qt::MoveAction);
}

void PageStrip::dragEnterEvent(QDragEnterEvent* event)
{
    // The strip takes its own row format and nothing else; dragMoveEvent has to apply the same
    // test, as Qt asks again while the pointer moves.
    if (event->mimeData()->hasFormat(kMimeType))
        event->acceptProposedAction();
    else
        event->ignore();
}

void PageStrip::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasFormat(kMimeType))
        event->acceptProposedAction();
    else
        event->ignore();
}

// The halves of a cell decide between before and after. If row 3 covers y 0 to 99, its centre is
// 49: y 49 gives 3 and y 50 gives 4. A position on no page, such as below the last one, means the
// end of the list.
int PageStrip::dropRowAt(const QPoint& pos) const
{
    const QModelIndex at = indexAt(pos);
    if (!at.isValid())
        return _model->rowCount();
    const QRect rect = visualRect(at);
    return pos.y() > rect.center().y() ? at.row() + 1 : at.row();
}

void PageStrip::dropEvent(QDropEvent* event)
{
    if (!event->mimeData()->hasFormat(kMimeType)) {
        event->ignore();
        return;
    }
    const QList<int> rows = rowsFromMime(event->mimeData());
    // Noted before the move, because afterwards the same row numbers belong to other pages. Rows
    // outside the list are skipped, as they name no page to select.
    QList<QPair<int, bool>> keys;
    for (int row : rows)
        if (row >= 0 && row < _model->rowCount())
            keys << qMakePair(_model->page(row).sheet, _model->page(row).back);
    _model->move(rows, dropRowAt(event->pos()));
    QList<int> moved;
    for (const auto& k : keys)
        moved << _model->rowOf(k.first, k.second);
    std::sort(moved.begin(), moved.end());
    selectRows(moved);
    event->acceptProposedAction();
}

void PageStrip::resizeEvent(QResizeEvent* event)
{
    // The base class goes first, so that its layout work is done when the cell size is derived
    // from the viewport.
    QListView::resizeEvent(event);
    updateItemSize();
}

// The cells fill the strip's width, page-shaped, with a line for the name.
void PageStrip::updateItemSize()
{
    // The cast relies on the constructor installing a PageDelegate before its first call here;
    // another delegate class would break it.
    PageDelegate* delegate = static_cast<PageDelegate*>(itemDelegate());
    const int width = qMax(80, viewport()->width());
    const int pageWidth = width - 2 * kPad - 4;
    // The 4 taken off the page width is the delegate's 2 pixel inset on both sides; the 8 is that
    // inset again plus the gap above the name. With a width of 150 the page is 134 wide and
    // int(189.5) = 189 high, so a 15 pixel font gives a cell of 189 + 12 + 15 + 8 = 224.
    const QSize cell(width, int(pageWidth * kPageAspect) + 2 * kPad + fontMetrics().height() + 8);
    // A new layout can itself resize the viewport, so it is asked for only when the size really
    // changed.
    if (cell != delegate->cellSize) {
        delegate->cellSize = cell;
        scheduleDelayedItemsLayout();
    }
}
