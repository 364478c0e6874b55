#pragma once

#include <QStyledItemDelegate>

// Draws a sheet's list entry with an optional mark in grey after its name
// (e.g. "（空白）" for a sheet whose sides are blank). The mark is item data,
// not part of the text: the text stays the sheet's name, which is also the
// stem of its files.
class SheetListDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    static const int MarkRole = Qt::UserRole + 1;

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
