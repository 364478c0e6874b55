#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QSet>
#include <QString>
#include <memory>

#include "savrinscan.h"

class QApplication;
class QCloseEvent;
class QShowEvent;
class QImage;
class QLabel;
class QProgressDialog;
class DocumentExport;
class PagePanel;
class ProfileBar;
struct Profile;
class QListWidgetItem;
class SheetStore;
namespace Ui {
class SavrinUtilityClass;
}

// The program's main window. It owns the scanner facade for the whole run,
// follows the states the library reports with its six buttons, writes every
// delivered sheet into the scratch folder "images" beside the program, lists
// the sheets and shows the selected one's two sides. Files are written and
// pages decoded on a thread of their own (SheetStore), so the window stays
// responsive while sheets arrive; a status bar shows the device state and the
// progress of the scan. A sheet that the scanner fed and the library could not
// deliver is named in the status bar at once and, with the others of its
// scan, in one box once the scan has ended; so is a sheet that came and
// could not be written (the scan stops at the first), with the system's
// reason. A scanner error names the sheet it hit and what to do, and stays
// in the status bar until the next scan.
class SavrinUtility : public QMainWindow
{
    Q_OBJECT

public:
    SavrinUtility(QApplication* app, QWidget* parent = nullptr);
    ~SavrinUtility() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

public slots:
    void OpenDevice();
    void StartScan();
    void StopScan();
    void CloseDeivce();
    void SaveImage();
    void Setting();
    void ImageList_ItemChanged(QListWidgetItem* item1, QListWidgetItem* item2);
    void OnDeviceInfoChanged(savrin::eDeviceInfo info);
    void OnDeviceImageGenerated(uchar* fImgBuf, int fBufLen, uchar* bImgBuf, int bBufLen);
    void OnDeviceScanEnd();
    // `sheet` is the library's number of the sheet in its scan (from 1), not
    // the 图像 number of the list, which counts delivered sheets only.
    void OnDeviceSheetLost(int sheet, const QString& reason);
    // Writes the selected sheets into one PDF (the list's context menu).
    void SaveAsPdf();

    // Sheets listed in this run and not yet saved anywhere.
    int unsavedSheets() const { return _unsaved.size(); }
    // Blocks until every delivered sheet is written (and its report queued).
    void waitForFiles();
    // The questions of the start (after the window is first shown) are done.
    bool startQuestionsDone() const { return _startQuestionsDone; }

private slots:
    void OnSheetStored(int number, bool ok, const QString& error, int blankSides);
    void OnPdfFinished(bool ok, bool cancelled, const QString& error);
    void OnPreviewReady(int request, const QImage& frontPreview, const QImage& backPreview);

private:
    bool DeleteDirectory(const QString& path);
    void applyButtonRow(savrin::eDeviceInfo info);
    QString sheetFolder(int sheetNumber) const;
    QString sheetFile(int sheetNumber, const QString& suffix) const;
    void prepareScratchFolder();
    void askAboutEarlierSheets();
    void loadSettings();
    void askAtStart();
    void setUpShortcutsAndSize();
    void listSheet(int number, int blankSides = 0);
    QList<int> selectedSheets() const;
    void scanFinished();
    void updateStatus();
    void saveSheets(const QList<int>& numbers, const QString& target);
    void showScanError(const QString& text);
    void showLine(QLabel* label, const QString& line);
    void showDeviceError(savrin::eDeviceInfo info, int sheet);
    int sheetOfError(savrin::eDeviceInfo info) const;
    void reportLostSheets();
    // The page strip, profiles and menu bar (savrinutility_pages.cpp).
    void setUpPages();
    void setUpMenu();
    void showSheet(int number);
    void selectSheetsInList(const QList<int>& sheets);
    void applyProfile(const Profile& profile);
    void saveAsProfile();
    void scanEndedForPages();
    bool followingNewest() const;

    Ui::SavrinUtilityClass* ui;
    savrin::SavrinScan _dev;
    savrin::eDeviceInfo _currentState;
    bool _isStartScan;
    QString _imageSaveFolder;
    int _imageIndex;
    QString _cfgFilePath;

    // What a sheet was scanned with, for its documents.
    struct SheetScan {
        int dpi = 0;
        int imageType = 1;
        int sides = 0; // SheetStore::FrontSide | SheetStore::BackSide as delivered
        int scanSheet = 0; // the sheet's number in its scan, from 1
    };

    struct LostSheet {
        int sheet = 0; // the library's number in its scan
        QString reason;
    };

    std::unique_ptr<SheetStore> _store;
    std::unique_ptr<DocumentExport> _pdfExport;
    QProgressDialog* _pdfProgress = nullptr;
    QList<int> _pdfSheets;
    QString _pdfPath;
    QHash<int, SheetScan> _sheetScan;
    QSet<int> _unsaved;
    int _previewRequest = 0;
    bool _deviceOpen = false;
    bool _stopping = false;
    bool _writeFailed = false; // in the scan under way
    bool _closeAfterScan = false;
    bool _closeConfirmed = false;
    int _scanSheets = 0;
    int _scanPages = 0;
    int _scanUnkept = 0;    // delivered and not written
    int _scanLastSheet = 0; // the scan's number of the last sheet delivered or lost
    qint64 _scanMs = -1;    // the scan's length once it has ended
    int _storesPending = 0; // sheets handed to the store and not yet reported
    // A scanner error that hit the scan under way; told with the sheet it
    // hit once the scan has ended and every sheet before it is counted.
    savrin::eDeviceInfo _scanError = savrin::eStandby;
    QList<LostSheet> _lostSheets; // of the scan under way
    QList<LostSheet> _lostReport; // of an ended scan, not yet told
    QList<LostSheet> _unkeptReport; // delivered and not written, not yet told
    int _errorBoxesOpen = 0;
    QElapsedTimer _scanClock;
    QLabel* _stateLabel = nullptr;
    QLabel* _countLabel = nullptr;
    QLabel* _rateLabel = nullptr;
    QLabel* _lostLabel = nullptr;
    QLabel* _errorLabel = nullptr;
    // Told once the window is shown: sheets an earlier run left in the
    // scratch folder, and a settings file that could not be read whole.
    QList<int> _earlierSheets;
    QString _settingsNotice;
    bool _askedAtStart = false;
    bool _startQuestionsDone = false;
    int _exposeWaits = 0;
    PagePanel* _pages = nullptr;
    ProfileBar* _profiles = nullptr;
    int _previewSheet = 0;   // the sheet of the newest preview request
    int _scanFirstSheet = 1; // the first 图像 number of the scan under way
};
