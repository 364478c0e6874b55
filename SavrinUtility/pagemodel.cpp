/*
 * Keeps an ordered list of scanned page sides and makes each rearrangement a reversible step. A
 * rearranging method builds a full copy of the list as it should become and hands it to apply(),
 * which pushes a command; the push runs redo(), and restore() puts the new list in place. New
 * pages, thumbnails and the leave-out switch bypass the undo stack. As pages may arrive between a
 * step and its undo, restore() merges by page key instead of simply assigning the stored list.
 */
#include "pagemodel.h"

#include <QSet>
#include <QTransform>
#include <QUndoCommand>
#include <QUndoStack>
#include <algorithm>

namespace {

// Gives a sheet and side one number, the front even and the back odd: sheet 3 yields 6 and 7.
// restore() and move() compare pages by it.
int pageKey(int sheet, bool back)
{
    return sheet * 2 + (back ? 1 : 0);
}

int pageKey(const PageModel::Page& p)
{
    return pageKey(p.sheet, p.back);
}

// One undoable step: the page list before and after it. Undo and redo put
// back the one list, keeping pages that arrived meanwhile at the end.
class ArrangeCommand : public QUndoCommand
{
public:
    ArrangeCommand(PageModel* model, const QString& text, QVector<PageModel::Page> before,
                   QVector<PageModel::Page> after)
        : QUndoCommand(text)
        , _model(model)
        , _before(std::move(before))
        , _after(std::move(after))
    {
    }
    void undo() override { _model->restore(_before, _after); }
    void redo() override { _model->restore(_after, _before); }

private:
    PageModel* _model;
    QVector<PageModel::Page> _before;
    QVector<PageModel::Page> _after;
};

} // namespace

PageModel::PageModel(QObject* parent)
    : QAbstractListModel(parent)
    , _undo(new QUndoStack(this))
{
}

PageModel::~PageModel() = default;

int PageModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : _pages.size();
}

QVariant PageModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= _pages.size())
        return QVariant();
    const Page& p = _pages[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        return QStringLiteral("图像%1 %2").arg(p.sheet).arg(p.back ? QStringLiteral("背面") : QStringLiteral("正面"));
    case Qt::ToolTipRole: {
        QString tip = data(index, Qt::DisplayRole).toString();
        if (p.turns)
            tip += QStringLiteral("，已旋转 %1°").arg(p.turns * 90);
        if (isLeftOut(p))
            tip += QStringLiteral("，空白页，保存时略去");
        return tip;
    }
    case ThumbnailRole:
        // Turned on request while the stored image stays as scanned, so repeated turns do not add
        // up losses.
        if (p.thumbnail.isNull() || p.turns == 0)
            return p.thumbnail;
        return p.thumbnail.transformed(QTransform().rotate(90 * p.turns));
    case SheetRole:
        return p.sheet;
    case BackRole:
        return p.back;
    case TurnsRole:
        return p.turns;
    case BlankRole:
        return p.blank;
    case LeftOutRole:
        return isLeftOut(p);
    case MarkRole:
        return p.blank ? QStringLiteral("空白") : QString();
    default:
        return QVariant();
    }
}

Qt::ItemFlags PageModel::flags(const QModelIndex& index) const
{
    // The space between pages takes drops, a page itself does not, so a drag cannot end on top of
    // another page.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

// A side already listed is skipped, which keeps page keys unique; restore() relies on that. Adding
// at the end leaves the existing row numbers valid.
void PageModel::addPage(int sheet, bool back, bool blank, const QImage& thumbnail)
{
    if (contains(sheet, back))
        return;
    beginInsertRows(QModelIndex(), _pages.size(), _pages.size());
    Page p;
    p.sheet = sheet;
    p.back = back;
    p.blank = blank;
    p.thumbnail = thumbnail;
    _pages.append(p);
    endInsertRows();
}

void PageModel::setThumbnail(int sheet, bool back, const QImage& thumbnail)
{
    const int row = rowOf(sheet, back);
    if (row < 0)
        return;
    _pages[row].thumbnail = thumbnail;
    emit dataChanged(index(row), index(row), {ThumbnailRole});
}

int PageModel::rowOf(int sheet, bool back) const
{
    for (int row = 0; row < _pages.size(); ++row)
        if (_pages[row].sheet == sheet && _pages[row].back == back)
            return row;
    return -1;
}

int PageModel::turnsOf(int sheet, bool back) const
{
    const int row = rowOf(sheet, back);
    return row < 0 ? 0 : _pages[row].turns;
}

// Drops repeats and rows out of range but keeps the caller's order: [4, 1, 4, 99] on ten pages
// becomes [4, 1]. Methods that need list order sort the result.
QList<int> PageModel::cleanRows(const QList<int>& rows) const
{
    QList<int> out;
    for (int row : rows)
        if (row >= 0 && row < _pages.size() && !out.contains(row))
            out << row;
    return out;
}

// Call it while _pages still holds the old list: the command takes that as its before state, and
// push() runs redo() at once, which installs the after list.
void PageModel::apply(const QString& text, const QVector<Page>& after)
{
    _undo->push(new ArrangeCommand(this, text, _pages, after));
}

// A page in neither list came after the step and goes to the end; one found only in other was
// removed by the step and is dropped. Undoing the removal of B, with D arrived since, turns A, C,
// D into A, B, C, D; redo gives A, C, D again.
void PageModel::restore(const QVector<Page>& target, const QVector<Page>& other)
{
    QHash<int, const Page*> current;
    for (const Page& p : _pages)
        current.insert(pageKey(p), &p);
    QSet<int> known;
    for (const Page& p : target)
        known.insert(pageKey(p));
    for (const Page& p : other)
        known.insert(pageKey(p));

    QVector<Page> next;
    next.reserve(_pages.size());
    for (Page p : target) {
        // A thumbnail made after the step was taken is the newer one.
        if (const Page* now = current.value(pageKey(p)))
            if (!now->thumbnail.isNull())
                p.thumbnail = now->thumbnail;
        next.append(p);
    }
    for (const Page& p : _pages)
        if (!known.contains(pageKey(p)))
            next.append(p); // arrived after the step
    // Order, count and turns can change together, so views are told to reload. The pointers in
    // current lead into _pages and must not be used after the assignment.
    beginResetModel();
    _pages = next;
    endResetModel();
    emit turnsChanged();
}

void PageModel::rotate(const QList<int>& rows, int quarterTurns)
{
    const QList<int> use = cleanRows(rows);
    if (use.isEmpty() || quarterTurns % 4 == 0)
        return;
    QVector<Page> after = _pages;
    // The second modulo serves negative turns: 0 by -1 gives -1, then 3. From 2 by 3 gives 5, then
    // 1.
    for (int row : use)
        after[row].turns = ((after[row].turns + quarterTurns) % 4 + 4) % 4;
    apply(QStringLiteral("旋转"), after);
}

void PageModel::rotateBackSides180()
{
    QList<int> backs;
    for (int row = 0; row < _pages.size(); ++row)
        if (_pages[row].back)
            backs << row;
    if (backs.isEmpty())
        return;
    QVector<Page> after = _pages;
    for (int row : backs)
        after[row].turns = (after[row].turns + 2) % 4;
    apply(QStringLiteral("背面旋转180°"), after);
}

void PageModel::remove(const QList<int>& rows)
{
    const QList<int> use = cleanRows(rows);
    if (use.isEmpty())
        return;
    QVector<Page> after;
    for (int row = 0; row < _pages.size(); ++row)
        if (!use.contains(row))
            after.append(_pages[row]);
    apply(QStringLiteral("删除"), after);
}

// beforeRow counts in the list before the move; insertAt is the same spot among the rows that
// stay. Moving rows 0 and 2 of A B C D before row 3 leaves only B ahead of that spot, so insertAt
// is 1 and the result is B A C D. An unchanged order pushes no step.
void PageModel::move(const QList<int>& rows, int beforeRow)
{
    QList<int> use = cleanRows(rows);
    if (use.isEmpty())
        return;
    std::sort(use.begin(), use.end());
    beforeRow = qBound(0, beforeRow, _pages.size());
    QVector<Page> moved, rest;
    int insertAt = 0;
    for (int row = 0; row < _pages.size(); ++row) {
        if (row == beforeRow)
            insertAt = rest.size();
        if (use.contains(row))
            moved.append(_pages[row]);
        else
            rest.append(_pages[row]);
    }
    if (beforeRow == _pages.size())
        insertAt = rest.size();
    QVector<Page> after = rest.mid(0, insertAt) + moved + rest.mid(insertAt);
    bool same = true;
    for (int i = 0; i < after.size() && same; ++i)
        same = pageKey(after[i]) == pageKey(_pages[i]);
    if (!same)
        apply(QStringLiteral("移动"), after);
}

// Only the sign of step counts, and a scattered selection ends up gathered in one block. Going
// down, row 1 of four is moved before row 3 and so lands at row 2.
bool PageModel::shift(const QList<int>& rows, int step)
{
    QList<int> use = cleanRows(rows);
    if (use.isEmpty() || step == 0)
        return false;
    std::sort(use.begin(), use.end());
    if (step < 0) {
        if (use.first() == 0)
            return false;
        move(use, use.first() - 1);
    } else {
        if (use.last() == _pages.size() - 1)
            return false;
        // Before the row that follows the one after the last.
        move(use, use.last() + 2);
    }
    return true;
}

// The chosen rows in order; every row when fewer than two are chosen.
QList<int> PageModel::rowsOrAll(const QList<int>& rows) const
{
    QList<int> use = cleanRows(rows);
    if (use.size() < 2)
        for (int row = 0; row < _pages.size(); ++row)
            use << row;
    use = cleanRows(use);
    std::sort(use.begin(), use.end());
    return use;
}

// Reads from _pages and writes to after, so no page is overwritten before it is taken. Five rows
// give firstHalf 3 and the order 1, 4, 2, 5, 3. Unchosen rows keep their places; two rows would
// not change, hence the limit.
void PageModel::interleave(const QList<int>& rows)
{
    const QList<int> use = rowsOrAll(rows);
    if (use.size() < 3)
        return;
    const int firstHalf = (use.size() + 1) / 2;
    QVector<Page> after = _pages;
    int i = 0;
    for (int k = 0; k < firstHalf; ++k) {
        after[use[i++]] = _pages[use[k]];
        if (firstHalf + k < use.size())
            after[use[i++]] = _pages[use[firstHalf + k]];
    }
    apply(QStringLiteral("交错排列"), after);
}

void PageModel::reverse(const QList<int>& rows)
{
    const QList<int> use = rowsOrAll(rows);
    if (use.size() < 2)
        return;
    QVector<Page> after = _pages;
    for (int k = 0; k < use.size(); ++k)
        after[use[k]] = _pages[use[use.size() - 1 - k]];
    apply(QStringLiteral("倒序"), after);
}

void PageModel::setKeep(const QList<int>& rows, bool keep)
{
    QVector<Page> after = _pages;
    bool changed = false;
    for (int row : cleanRows(rows)) {
        if (after[row].blank && after[row].keep != keep) {
            after[row].keep = keep;
            changed = true;
        }
    }
    if (changed)
        apply(keep ? QStringLiteral("保留空白页") : QStringLiteral("略去空白页"), after);
}

void PageModel::setLeaveOutBlank(bool leaveOut)
{
    if (_leaveOutBlank == leaveOut)
        return;
    _leaveOutBlank = leaveOut;
    if (!_pages.isEmpty())
        emit dataChanged(index(0), index(_pages.size() - 1), {LeftOutRole, Qt::ToolTipRole});
}

// A list without a usable row counts as no choice and yields all pages, so a caller that means
// "nothing" must not pass an empty one. The result follows the list, not the order of the rows
// given.
QList<PageModel::Page> PageModel::pagesToSave(const QList<int>& rows) const
{
    QList<int> use = cleanRows(rows);
    if (use.isEmpty())
        for (int row = 0; row < _pages.size(); ++row)
            use << row;
    std::sort(use.begin(), use.end());
    QList<Page> out;
    for (int row : use)
        if (!isLeftOut(_pages[row]))
            out << _pages[row];
    return out;
}
