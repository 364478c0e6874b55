/*
 * Shows the scanned pages as a strip with the actions that edit them, and carries them from there
 * into a saved document. Edits go from an action to the model or the strip; model and selection
 * signals come back to refresh the enabled states and to tell the outside which page and sheets
 * are chosen. Saving begins with the dialog or unattended, and both ways meet in startExport(),
 * which picks the pages, settles the file name and starts the export. exportFinished() closes the
 * round, and until it has run isSaving() stays true and both entries refuse another save.
 */
#include "pagepanel.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSet>
#include <QTimer>
#include <QToolButton>
#include <QUndoStack>
#include <QVBoxLayout>
#include <algorithm>

#include "documentexport.h"
#include "pagemodel.h"
#include "pagestrip.h"

PagePanel::PagePanel(const SheetAccess& access, QWidget* parent)
    : QWidget(parent)
    , _access(access)
    , _model(new PageModel(this))
    , _export(new DocumentExport(this))
{
    setObjectName(QStringLiteral("widget_Pages"));
    _strip = new PageStrip(_model, this);
    // Needs _strip, to which some actions are bound, and must come before the buttons and the
    // context menu below, which look their actions up in _editActions.
    makeActions();

    // The most used tools over the strip, saving under it.
    QHBoxLayout* tools = new QHBoxLayout;
    tools->setSpacing(2);
    // Actions are found by object name, which addEditAction() builds as "action_" plus the name
    // given in makeActions(). A name changed there but not here leaves its button without an
    // action.
    for (const char* name : {"action_RotateLeft", "action_RotateRight", "action_Delete", "action_Undo"}) {
        QToolButton* button = new QToolButton(this);
        for (QAction* a : _editActions)
            if (a->objectName() == QLatin1String(name))
                button->setDefaultAction(a);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        tools->addWidget(button);
    }
    _saveButton = new QPushButton(QStringLiteral("保存文档…"), this);
    _saveButton->setObjectName(QStringLiteral("pushButton_SaveDocument"));
    _saveButton->setToolTip(_save->toolTip());
    connect(_saveButton, &QPushButton::clicked, this, &PagePanel::saveDocument);

    // The page steps also on the strip's context menu.
    for (const char* name : {"action_RotateLeft", "action_RotateRight", "action_Rotate180", "action_Delete",
                             "action_KeepBlank"})
        for (QAction* a : _editActions)
            if (a->objectName() == QLatin1String(name))
                _strip->addAction(a);
    QAction* separator = new QAction(_strip);
    separator->setSeparator(true);
    _strip->addAction(separator);
    _strip->addAction(_save);
    _strip->setContextMenuPolicy(Qt::ActionsContextMenu);

    QVBoxLayout* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addLayout(tools);
    layout->addWidget(_strip, 1);
    layout->addWidget(_saveButton);

    // Several rows may belong to one sheet, so listeners get each sheet once: both sides of 3 and
    // the front of 5 give [3, 5].
    connect(_strip->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        updateActions();
        QList<int> sheets;
        for (int row : _strip->selectedRows())
            if (!sheets.contains(_model->page(row).sheet))
                sheets << _model->page(row).sheet;
        emit selectedSheetsChanged(sheets);
    });
    connect(_strip->selectionModel(), &QItemSelectionModel::currentChanged, this, &PagePanel::currentChanged);
    // A turn need not come with a change of the current index, so the current page, if there is
    // one, is announced again.
    connect(_model, &PageModel::turnsChanged, this, &PagePanel::currentChanged);
    connect(_model, &QAbstractItemModel::rowsInserted, this, &PagePanel::updateActions);
    // QItemSelectionModel clears itself on a reset without emitting selectionChanged, so the
    // actions need this second trigger.
    connect(_model, &QAbstractItemModel::modelReset, this, &PagePanel::updateActions);
    // Queued, so the result comes from the event loop and not from inside start(); startExport()
    // can then set its fields after start() has returned.
    connect(_export, &DocumentExport::finished, this, &PagePanel::exportFinished, Qt::QueuedConnection);
    updateActions();
}

PagePanel::~PagePanel() = default;

// The panel owns the action, and _editActions lists it in order of creation. addAction() is what
// brings the shortcut to life: a window shortcut works only if its action sits on a widget of that
// window.
QAction* PagePanel::addEditAction(const QString& name, const QString& text, const QKeySequence& keys,
                                  std::function<void()> run)
{
    QAction* action = new QAction(text, this);
    action->setObjectName(QStringLiteral("action_") + name);
    if (!keys.isEmpty()) {
        action->setShortcut(keys);
        action->setToolTip(QStringLiteral("%1（%2）").arg(text, keys.toString(QKeySequence::NativeText)));
    }
    action->setShortcutContext(Qt::WindowShortcut);
    connect(action, &QAction::triggered, this, [run] { run(); });
    _editActions << action;
    addAction(action);
    return action;
}

void PagePanel::makeActions()
{
    QUndoStack* undo = _model->undoStack();
    QAction* undoAction = addEditAction(QStringLiteral("Undo"), QStringLiteral("撤销"), QKeySequence::Undo,
                                        [undo] { undo->undo(); });
    QAction* redoAction = addEditAction(QStringLiteral("Redo"), QStringLiteral("重做"), QKeySequence::Redo,
                                        [undo] { undo->redo(); });
    // These signals come only with a change, so both actions are switched off by hand below to
    // match the empty stack.
    connect(undo, &QUndoStack::canUndoChanged, undoAction, &QAction::setEnabled);
    connect(undo, &QUndoStack::canRedoChanged, redoAction, &QAction::setEnabled);
    // The step's name in the tool tip: the button's text stays short.
    connect(undo, &QUndoStack::undoTextChanged, undoAction, [undoAction](const QString& t) {
        undoAction->setToolTip(QStringLiteral("撤销%1（%2）")
                                   .arg(t, undoAction->shortcut().toString(QKeySequence::NativeText)));
    });
    undoAction->setEnabled(false);
    redoAction->setEnabled(false);

    // Reads the selection anew at each trigger. The lambdas below copy it with [=], since the
    // local is gone once makeActions() returns.
    auto rows = [this] { return _strip->selectedRows(); };
    // Turns count clockwise, so a left turn is three quarters: a page at 1 goes to (1 + 3) % 4 =
    // 0. updateActions() greys whatever is in _needSelection while no page is selected.
    _needSelection << addEditAction(QStringLiteral("RotateLeft"), QStringLiteral("左转"),
                                    QKeySequence(Qt::CTRL + Qt::Key_L), [=] { _model->rotate(rows(), 3); });
    _needSelection << addEditAction(QStringLiteral("RotateRight"), QStringLiteral("右转"),
                                    QKeySequence(Qt::CTRL + Qt::Key_R), [=] { _model->rotate(rows(), 1); });
    _needSelection << addEditAction(QStringLiteral("Rotate180"), QStringLiteral("旋转180°"), QKeySequence(),
                                    [=] { _model->rotate(rows(), 2); });
    // Not in _needSelection, because it looks for back sides in the whole list. Interleaving and
    // reversing stay out as well: with fewer than two pages selected they take all.
    addEditAction(QStringLiteral("RotateBacks"), QStringLiteral("所有背面旋转180°"), QKeySequence(),
                  [=] { _model->rotateBackSides180(); });
    _needSelection << addEditAction(QStringLiteral("MoveUp"), QStringLiteral("上移"),
                                    QKeySequence(Qt::CTRL + Qt::Key_Up), [=] { _strip->moveSelected(-1); });
    _needSelection << addEditAction(QStringLiteral("MoveDown"), QStringLiteral("下移"),
                                    QKeySequence(Qt::CTRL + Qt::Key_Down), [=] { _strip->moveSelected(1); });
    addEditAction(QStringLiteral("Interleave"), QStringLiteral("交错排列（先扫正面、后扫背面的纸叠）"),
                  QKeySequence(), [=] { _model->interleave(rows()); });
    addEditAction(QStringLiteral("Reverse"), QStringLiteral("倒序"), QKeySequence(),
                  [=] { _model->reverse(rows()); });
    _needSelection << addEditAction(QStringLiteral("Delete"), QStringLiteral("删除"),
                                    QKeySequence(QKeySequence::Delete), [=] { removeSelected(); });

    // The run function is empty because the work hangs on toggled: setChecked(), used by the save
    // code, emits toggled but not triggered, and the model and _last must follow either way.
    _leaveOutBlank = addEditAction(QStringLiteral("LeaveOutBlank"), QStringLiteral("保存时略去空白页"),
                                   QKeySequence(), [] {});
    _leaveOutBlank->setCheckable(true);
    connect(_leaveOutBlank, &QAction::toggled, this, [this](bool on) {
        _model->setLeaveOutBlank(on);
        _last.leaveOutBlank = on;
        updateActions();
    });
    _keepBlank = addEditAction(QStringLiteral("KeepBlank"), QStringLiteral("保留选中的空白页"), QKeySequence(),
                               [=] { _model->setKeep(rows(), true); });

    _save = new QAction(QStringLiteral("保存文档…"), this);
    _save->setObjectName(QStringLiteral("action_SaveDocument"));
    _save->setShortcut(QKeySequence(Qt::CTRL + Qt::SHIFT + Qt::Key_S));
    _save->setToolTip(QStringLiteral("保存为 PDF、TIFF、PNG、JPEG 或 BMP（%1）")
                          .arg(_save->shortcut().toString(QKeySequence::NativeText)));
    connect(_save, &QAction::triggered, this, &PagePanel::saveDocument);
    addAction(_save);

    _followNewest = new QAction(QStringLiteral("跟随最新页"), this);
    _followNewest->setObjectName(QStringLiteral("action_FollowNewest"));
    _followNewest->setCheckable(true);
    connect(_followNewest, &QAction::toggled, _strip, &PageStrip::setFollowNewest);
}

// The page after the deleted ones becomes the chosen one, so that the views
// and the next Delete go on from there.
void PagePanel::removeSelected()
{
    const QList<int> rows = _strip->selectedRows();
    if (rows.isEmpty())
        return;
    _model->remove(rows);
    // The list is shorter now, so the first deleted row holds a page that followed it. Deleting
    // rows 2 and 3 of six leaves four, and min(2, 3) picks row 2, formerly row 4. Deleting 4 and 5
    // picks row 3, the new last. With no page left next is -1 and none is chosen.
    const int next = qMin(rows.first(), _model->rowCount() - 1);
    if (next >= 0)
        _strip->setCurrentIndex(_model->index(next));
}

void PagePanel::updateActions()
{
    const QList<int> rows = _strip->selectedRows();
    for (QAction* a : _needSelection)
        a->setEnabled(!rows.isEmpty());
    bool blankSelected = false;
    // Goes by isLeftOut() and not by the blank mark alone, so keeping is offered only while blank
    // pages are left out and a selected one is not kept yet.
    for (int row : rows)
        blankSelected = blankSelected || _model->isLeftOut(_model->page(row));
    _keepBlank->setEnabled(blankSelected);
    const bool any = _model->rowCount() > 0;
    _save->setEnabled(any);
    _saveButton->setEnabled(any);
}

void PagePanel::currentChanged()
{
    const QModelIndex current = _strip->currentIndex();
    if (!current.isValid())
        return;
    const PageModel::Page& page = _model->page(current.row());
    emit currentPageChanged(page.sheet, page.back);
}

// The panel becomes the widget's parent, and the widget lands below what is there already. The
// cast relies on the QVBoxLayout set in the constructor.
void PagePanel::addBottomWidget(QWidget* widget)
{
    widget->setParent(this);
    static_cast<QVBoxLayout*>(layout())->addWidget(widget);
}

// Reaches direct children only, such as the tool buttons; findChildren() also returns widgets
// nested deeper, which the parent test filters out.
void PagePanel::setControlFont(const QFont& font)
{
    for (QWidget* w : findChildren<QWidget*>())
        if (w != _strip && w != _saveButton && w->parentWidget() == this)
            w->setFont(font);
}

// Both numbers are bit sets, 1 for the front and 2 for the back: sides 3 with blankSides 2 adds a
// plain front and a blank back. take() removes the waiting images, so they are used once; if none
// wait, the pages start with null thumbnails and setThumbnails() can fill them in later.
void PagePanel::addSheet(int sheet, int sides, int blankSides)
{
    const QPair<QImage, QImage> thumbs = _thumbnails.take(sheet);
    if (sides & 1)
        _model->addPage(sheet, false, blankSides & 1, thumbs.first);
    if (sides & 2)
        _model->addPage(sheet, true, blankSides & 2, thumbs.second);
}

void PagePanel::setThumbnails(int sheet, const QImage& front, const QImage& back)
{
    // They come just before their sheet is listed.
    if (!_model->contains(sheet, false) && !_model->contains(sheet, true)) {
        _thumbnails.insert(sheet, qMakePair(front, back));
        return;
    }
    // A null image is not passed on, so it cannot wipe a thumbnail already shown.
    if (!front.isNull())
        _model->setThumbnail(sheet, false, front);
    if (!back.isNull())
        _model->setThumbnail(sheet, true, back);
}

void PagePanel::setLastRequest(const SaveRequest& request)
{
    // The check mark is set through the action, whose toggled handler passes the setting on to the
    // model.
    _last = request;
    _leaveOutBlank->setChecked(request.leaveOutBlank);
}

// The export may have stopped while its queued finished signal is still on the way.
// _exportReported covers that gap, so that a new save does not replace _exportPath and its
// neighbours before exportFinished() has read them.
bool PagePanel::isSaving() const
{
    return _export->isRunning() || !_exportReported;
}

void PagePanel::saveDocument()
{
    if (isSaving()) {
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("正在保存另一个文档，请稍候。"),
                                 QMessageBox::Ok);
        return;
    }
    const QList<int> selected = _strip->selectedRows();
    SaveRequest start = _last;
    // Selecting some of the pages proposes saving just those: 3 of 10 does, while none or all 10
    // proposes the whole list.
    start.selectedOnly = selected.size() > 0 && selected.size() < _model->rowCount();
    if (start.folder.isEmpty())
        start.folder = QDir::homePath();
    if (start.fileName.isEmpty())
        start.fileName = QStringLiteral("扫描文档");
    // Taken before the dialog opens, because its switch acts on the strip at once and a rejected
    // dialog has to put the old state back.
    const bool wasLeavingOut = _model->leaveOutBlank();
    SaveDialog dialog(start, selected.size(), _model->rowCount(), savrin::installedRecognitionLanguages(),
                      savrin::orientationDataInstalled(), this);
    connect(&dialog, &SaveDialog::leaveOutBlankChanged, _leaveOutBlank, &QAction::setChecked);
    if (dialog.exec() != QDialog::Accepted) {
        _leaveOutBlank->setChecked(wasLeavingOut);
        return;
    }
    const SaveRequest request = dialog.request();
    _last = request;
    // An empty list stands for all pages, including those that arrived while the dialog was open.
    // Arrivals go to the end and so leave the selected row numbers valid.
    startExport(request, request.selectedOnly ? selected : QList<int>(), false);
}

bool PagePanel::saveWithoutDialog(const SaveRequest& request, const QList<int>& sheets)
{
    if (isSaving())
        return false;
    QList<int> rows;
    for (int row = 0; row < _model->rowCount(); ++row)
        if (sheets.contains(_model->page(row).sheet))
            rows << row;
    // Sheets that are not listed would otherwise leave rows empty, which startExport() takes as
    // all pages. An empty sheets list does ask for all.
    if (!sheets.isEmpty() && rows.isEmpty())
        return false;
    _leaveOutBlank->setChecked(request.leaveOutBlank); // the strip shows what is left out
    return startExport(request, rows, true);
}

// With quiet set there is no message, question or progress dialog, and a taken name is numbered
// instead of replaced. True means that the export has started; its outcome arrives in
// exportFinished().
bool PagePanel::startExport(const SaveRequest& request, const QList<int>& rows, bool quiet)
{
    if (_model->pagesToSave(rows).isEmpty()) {
        if (!quiet)
            QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("没有可保存的页（空白页已略去）。"),
                                     QMessageBox::Ok);
        return false;
    }
    savrin::SheetRules rules = request.sheetRules();
    // A profile may ask for upright pages where the orientation data is not
    // installed (the dialog offers them only where it is): saved as scanned.
    if (rules.rotateAutomatically && !savrin::orientationDataInstalled())
        rules.rotateAutomatically = false;
    const bool sorted = rules.blankPages != savrin::BlankPageRule::Keep || rules.rotateAutomatically ||
                        rules.split != savrin::SplitRule::None;
    // Sorted, the export sees the blank pages too: a blank sheet may be a
    // separator, and the sorter leaves out the blank sides the operator did
    // not keep.
    QList<PageModel::Page> pages;
    if (sorted) {
        QList<int> use = rows;
        if (use.isEmpty())
            for (int row = 0; row < _model->rowCount(); ++row)
                use << row;
        // The document follows the order of the strip, whatever order the rows came in, as
        // pagesToSave() ensures in the other branch.
        std::sort(use.begin(), use.end());
        for (int row : use)
            if (row >= 0 && row < _model->rowCount())
                pages << _model->page(row);
    } else {
        pages = _model->pagesToSave(rows);
    }
    QString path = request.path();
    savrin::WriteOptions options;
    options.jpegQuality = request.jpegQuality;
    options.lossless = request.lossless;
    options.ocrLanguages = request.searchable ? request.languages : QString();

    // Gives the first file already on disk among those that saving to p would write. It asks with
    // the number of pages, so pages must be complete before it is called.
    auto existing = [&](const QString& p) {
        for (const QString& f : DocumentExport::targetFiles(p, request.format, pages.size()))
            if (QFileInfo::exists(f))
                return f;
        return QString();
    };
    // A split finds free names for its documents itself.
    const bool split = rules.split != savrin::SplitRule::None;
    if (!split && quiet) {
        // Unattended: a name already taken gets a number, nothing is replaced.
        const QFileInfo info(path);
        // The number goes on the original base name each time: if scan.pdf is taken, scan(2).pdf
        // is tried, then scan(3).pdf. A name will do only when none of its target files exists.
        for (int n = 2; !existing(path).isEmpty(); ++n)
            path = info.absolutePath() + "/" + info.completeBaseName() + QStringLiteral("(%1).").arg(n) +
                   info.suffix();
    } else if (!split) {
        const QString taken = existing(path);
        if (!taken.isEmpty()) {
            const auto answer = QMessageBox::question(
                this, QStringLiteral("提示"),
                QStringLiteral("文件“%1”已存在。\n要替换它吗？").arg(QDir::toNativeSeparators(taken)),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
            if (answer != QMessageBox::Yes)
                return false;
            options.overwrite = true;
        }
    }

    QVector<DocumentExport::Page> job;
    QList<int> sheets;
    for (const PageModel::Page& p : pages) {
        DocumentExport::Page page{_access.file(p.sheet, p.back), _access.dpi(p.sheet), _access.imageType(p.sheet),
                                  p.turns};
        page.sheet = p.sheet;
        page.back = p.back;
        page.keepBlank = p.keep;
        job << page;
        if (!sheets.contains(p.sheet))
            sheets << p.sheet;
    }
    // The fields below are set only after a successful start, so a refused one leaves isSaving()
    // and the last export's data as they were.
    if (!_export->start(path, request.format, options, job, rules))
        return false;
    _exportSheets = sheets;
    _exportPath = path;
    _exportSplit = split;
    _exportQuiet = quiet;
    _exportReported = false;
    if (quiet)
        return true;

    _progress = new QProgressDialog(QStringLiteral("正在保存…"), QStringLiteral("取消"), 0, job.size(), this);
    _progress->setObjectName(QStringLiteral("progress_SaveDocument"));
    _progress->setWindowTitle(QStringLiteral("保存文档"));
    _progress->setWindowModality(Qt::WindowModal);
    // Reaching the last page does not close the dialog; exportFinished() does that when the result
    // is in.
    _progress->setAutoClose(false);
    _progress->setAutoReset(false);
    _progress->setMinimumDuration(0);
    _progress->setValue(0);
    // The timer is the dialog's child and goes with it. Until deleteLater() takes effect it can
    // still fire with _progress already null, hence the check.
    QTimer* poll = new QTimer(_progress);
    connect(poll, &QTimer::timeout, this, [this] {
        if (_progress)
            _progress->setValue(qMin(_export->pagesDone(), _progress->maximum()));
    });
    poll->start(100);
    connect(_progress, &QProgressDialog::canceled, this, [this] {
        _export->cancel();
        if (_progress)
            _progress->setLabelText(QStringLiteral("正在取消…"));
    });
    _progress->show();
    return true;
}

namespace {

// What the sheet rules did: "略去空白页 2 页，自动转正 1 页"; empty when nothing.
QString ruleNote(const DocumentExport::Summary& summary)
{
    QStringList parts;
    if (summary.blankLeftOut > 0)
        parts << QStringLiteral("略去空白页 %1 页").arg(summary.blankLeftOut);
    if (summary.turned > 0)
        parts << QStringLiteral("自动转正 %1 页").arg(summary.turned);
    if (summary.separators > 0)
        parts << QStringLiteral("略去分隔页 %1 张").arg(summary.separators);
    return parts.join(QStringLiteral("，"));
}

} // namespace

// Both signals also go out in quiet mode, and saved reports failures and cancelling too; message
// boxes appear only for a save that was neither quiet nor cancelled. sheetsSaved names the sheets
// handed to the export, even if the rules left some of their sides out.
void PagePanel::exportFinished(bool ok, bool cancelled, const QString& error, const QStringList& files,
                               const DocumentExport::Summary& summary)
{
    _exportReported = true;
    if (_progress) {
        _progress->hide();
        _progress->deleteLater();
        _progress = nullptr;
    }
    const QString note = ok ? ruleNote(summary) : QString();
    if (ok)
        emit sheetsSaved(_exportSheets);
    emit saved(ok, files, cancelled ? QStringLiteral("已取消") : error, note);
    if (cancelled || _exportQuiet)
        return;
    if (!ok) {
        QMessageBox::critical(this, QStringLiteral("错误"),
                              QStringLiteral("文档未能保存：\n%1\n\n%2").arg(QDir::toNativeSeparators(_exportPath), error),
                              QMessageBox::Ok);
        return;
    }
    QString text;
    if (files.size() == 1) {
        text = QStringLiteral("已保存：\n%1").arg(QDir::toNativeSeparators(files.first()));
    } else if (_exportSplit) {
        QStringList names;
        for (const QString& f : files)
            names << QFileInfo(f).fileName();
        // Folder and names go in through one arg() call, so a percent sign with a digit in the
        // folder name is not taken for a placeholder.
        text = QStringLiteral("已保存 %1 个文档到 %2：\n%3")
                   .arg(files.size())
                   .arg(QDir::toNativeSeparators(QFileInfo(files.first()).absolutePath()), names.join('\n'));
    } else {
        text = QStringLiteral("已保存 %1 个文件到：\n%2")
                   .arg(files.size())
                   .arg(QDir::toNativeSeparators(QFileInfo(files.first()).absolutePath()));
    }
    if (!note.isEmpty())
        text += QStringLiteral("\n\n%1。").arg(note);
    QMessageBox::information(this, QStringLiteral("提示"), text, QMessageBox::Ok);
}

void PagePanel::waitForSave()
{
    // Events have to run here: exportFinished() is delivered through the queue, and without it
    // _exportReported would stay false and the loop would not end. If the save shows a message
    // box, the wait lasts until that is closed.
    while (isSaving())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}
