#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QImage>
#include <QList>
#include <QVector>

class QUndoStack;

// The pages of this run as the operator arranges them: every delivered side
// of every sheet, in the order they will be saved, each with its turn, its
// thumbnail and its blank mark. Rotating, deleting, moving, interleaving and
// reversing are undoable; pages that arrive meanwhile are added at the end
// and stay where they are when an earlier step is undone or redone.
//
// A page is known by its sheet number and side, never by its row: rows
// change with every move.
class PageModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Roles {
        ThumbnailRole = Qt::UserRole + 10, // QImage, already turned
        SheetRole,                         // int, the 图像 number
        BackRole,                          // bool
        TurnsRole,                         // int, quarter turns clockwise 0..3
        BlankRole,                         // bool, the page looks blank
        LeftOutRole,                       // bool, left out of what is saved
        MarkRole,                          // QString, "（空白）" for a blank page
    };

    struct Page {
        int sheet = 0;
        bool back = false;
        int turns = 0;
        bool blank = false;
        bool keep = false; // a blank page the operator chose to keep
        QImage thumbnail;  // as scanned, not turned
    };

    explicit PageModel(QObject* parent = nullptr);
    ~PageModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    QUndoStack* undoStack() const { return _undo; }

    // A delivered side, added at the end (not undoable: it is what came in).
    void addPage(int sheet, bool back, bool blank, const QImage& thumbnail = QImage());
    void setThumbnail(int sheet, bool back, const QImage& thumbnail);

    const Page& page(int row) const { return _pages[row]; }
    int rowOf(int sheet, bool back) const;
    QList<Page> pages() const { return _pages.toList(); }
    // The turn of a page, 0 for one that is not listed.
    int turnsOf(int sheet, bool back) const;
    bool contains(int sheet, bool back) const { return rowOf(sheet, back) >= 0; }

    // Undoable steps on the given rows (any order, duplicates ignored).
    void rotate(const QList<int>& rows, int quarterTurns);
    void rotateBackSides180();
    void remove(const QList<int>& rows);
    // Moves the rows, in their order, to stand before `beforeRow` (rowCount() = the end).
    void move(const QList<int>& rows, int beforeRow);
    // One step up (-1) or down (+1) for a keyboard move; false at an end.
    bool shift(const QList<int>& rows, int step);
    // A stack scanned fronts first, then backs: the first half and the second
    // half of the rows (or of all pages) taken in turn, 1, n/2+1, 2, n/2+2, ...
    void interleave(const QList<int>& rows);
    void reverse(const QList<int>& rows);
    // Blank pages left out (greyed) or kept for saving.
    void setKeep(const QList<int>& rows, bool keep);

    // Whether blank pages are left out of what is saved; a view setting, not
    // undoable.
    void setLeaveOutBlank(bool leaveOut);
    bool leaveOutBlank() const { return _leaveOutBlank; }
    bool isLeftOut(const Page& p) const { return _leaveOutBlank && p.blank && !p.keep; }

    // The pages to save, in order: the rows given (all when empty), less the
    // ones left out.
    QList<Page> pagesToSave(const QList<int>& rows) const;

    // Called by the undo steps.
    void restore(const QVector<Page>& target, const QVector<Page>& other);

signals:
    // Pages of these sheets changed their turn (views of them need refreshing).
    void turnsChanged();

private:
    QList<int> cleanRows(const QList<int>& rows) const;
    QList<int> rowsOrAll(const QList<int>& rows) const;
    void apply(const QString& text, const QVector<Page>& after);

    QVector<Page> _pages;
    QUndoStack* _undo;
    bool _leaveOutBlank = false;
};
