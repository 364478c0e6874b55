/*
 * Paints the standard list entry and then adds the text held under MarkRole behind it in grey.
 * Both methods measure with the entry's own font, so the width sizeHint adds is the width of the
 * mark that paint draws.
 */
#include "sheetlistdelegate.h"

#include <QApplication>
#include <QPainter>

namespace {

const QColor kMarkColour(128, 128, 128);

} // namespace

void SheetListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyledItemDelegate::paint(painter, option, index);
    const QString mark = index.data(MarkRole).toString();
    if (mark.isEmpty())
        return;
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* widget = opt.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    // The mark starts where the text ends: a text area at 20, a margin of 3 and a text 60 wide
    // give x = 83.
    const int x = textRect.left() + margin + QFontMetrics(opt.font).horizontalAdvance(opt.text);
    painter->save();
    painter->setFont(opt.font);
    painter->setPen(kMarkColour);
    // The clamp keeps the width from going negative when the text already reaches past the entry's
    // right edge.
    painter->drawText(QRect(x, textRect.top(), qMax(0, option.rect.right() - x), textRect.height()),
                      Qt::AlignVCenter | Qt::AlignLeft, mark);
    painter->restore();
}

QSize SheetListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    const QString mark = index.data(MarkRole).toString();
    if (!mark.isEmpty()) {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        size.rwidth() += QFontMetrics(opt.font).horizontalAdvance(mark);
    }
    return size;
}
