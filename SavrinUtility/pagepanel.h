#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QPair>
#include <QString>
#include <QWidget>
#include <functional>

#include "documentexport.h"
#include "savedialog.h"

class PageModel;
class PageStrip;
class QAction;
class QProgressDialog;
class QPushButton;

// The pages beside the two views: the thumbnail strip with its tools, the
// page actions of the edit menu (rotate, delete, move, interleave, reverse,
// undo) and saving pages as documents through the one save dialog.
class PagePanel : public QWidget
{
    Q_OBJECT

public:
    // What the panel needs to know of a sheet: the file of one side in the
    // scratch folder, and the scan resolution and image type it was made with.
    struct SheetAccess {
        std::function<QString(int sheet, bool back)> file;
        std::function<int(int sheet)> dpi;
        std::function<int(int sheet)> imageType;
    };

    PagePanel(const SheetAccess& access, QWidget* parent = nullptr);
    ~PagePanel() override;

    PageModel* model() const { return _model; }
    // A widget below the save button (the switches of unattended batches).
    void addBottomWidget(QWidget* widget);
    // The font of the tools and switches (the names under the pages keep
    // the panel's own).
    void setControlFont(const QFont& font);
    PageStrip* strip() const { return _strip; }

    // A sheet's delivered sides, listed at the end; blankSides and sides hold
    // 1 for the front, 2 for the back.
    void addSheet(int sheet, int sides, int blankSides);
    void setThumbnails(int sheet, const QImage& front, const QImage& back);

    // The page actions, for the menus: objectName "action_<what>".
    QList<QAction*> editActions() const { return _editActions; }
    QAction* saveAction() const { return _save; }
    QAction* followNewestAction() const { return _followNewest; }
    QAction* leaveOutBlankAction() const { return _leaveOutBlank; }

    // The save dialog's settings of the last save (and of a chosen profile).
    SaveRequest lastRequest() const { return _last; }
    void setLastRequest(const SaveRequest& request);

    // Saves without asking (a profile's automatic save): the pages of the
    // given sheets, or all pages when the list is empty. The outcome is told
    // in `saved`; false when an export is already running.
    bool saveWithoutDialog(const SaveRequest& request, const QList<int>& sheets);
    bool isSaving() const;
    // Blocks until a running export has finished and been reported.
    void waitForSave();

public slots:
    void saveDocument();

signals:
    // The current page changed, or its turn did: the views show its sheet.
    void currentPageChanged(int sheet, bool back);
    void selectedSheetsChanged(const QList<int>& sheets);
    // A document was saved (files) or failed (error), for the status bar;
    // note names what the sheet rules did ("略去空白页 2 页，自动转正 1 页").
    void saved(bool ok, const QStringList& files, const QString& error, const QString& note);
    // Sheets whose every listed page went into a saved document.
    void sheetsSaved(const QList<int>& sheets);

private:
    void makeActions();
    QAction* addEditAction(const QString& name, const QString& text, const QKeySequence& keys,
                           std::function<void()> run);
    void updateActions();
    void removeSelected();
    void currentChanged();
    bool startExport(const SaveRequest& request, const QList<int>& rows, bool quiet);
    void exportFinished(bool ok, bool cancelled, const QString& error, const QStringList& files,
                        const DocumentExport::Summary& summary);

    SheetAccess _access;
    PageModel* _model;
    PageStrip* _strip;
    DocumentExport* _export;
    QProgressDialog* _progress = nullptr;
    QPushButton* _saveButton;
    QList<QAction*> _editActions;
    QAction* _save;
    QAction* _followNewest;
    QAction* _leaveOutBlank;
    QAction* _keepBlank;
    QList<QAction*> _needSelection;
    SaveRequest _last;
    QHash<int, QPair<QImage, QImage>> _thumbnails; // of sheets not yet listed
    QList<int> _exportSheets;
    QString _exportPath;
    bool _exportSplit = false;
    bool _exportQuiet = false;
    bool _exportReported = true;
};
