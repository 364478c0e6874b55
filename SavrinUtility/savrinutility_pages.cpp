// The main window's pages, profiles and menu bar: the page strip takes the
// place of the text list (which stays, hidden, as the register of sheets
// that saving the scanned BMP files works on), the profiles sit beside the
// page tab, and the menu bar carries every action.

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QInputDialog>
#include <QListWidget>
#include <QMessageBox>
#include <QApplication>
#include <QCheckBox>
#include <QStatusBar>
#include <QTabBar>
#include <QTimer>

#include "appfolders.h"
#include "mainmenu.h"
#include "pagemodel.h"
#include "pagepanel.h"
#include "pagestrip.h"
#include "profilebar.h"
#include "savrinutility.h"
#include "sheetstore.h"
#include "ui_savrinutility.h"

namespace {

const QString kSheetPrefix = QStringLiteral("图像");
// Wide enough for a readable thumbnail and its whole name and mark.
const int kPagePanelWidth = 200;

} // namespace

void SavrinUtility::setUpPages()
{
    PagePanel::SheetAccess access;
    access.file = [this](int sheet, bool back) {
        return sheetFile(sheet, back ? QStringLiteral("_B.bmp") : QStringLiteral("_F.bmp"));
    };
    access.dpi = [this](int sheet) {
        const int dpi = _sheetScan.value(sheet).dpi;
        return dpi > 0 ? dpi : int(_dev.GetSavrinCfg()->getDPI());
    };
    access.imageType = [this](int sheet) {
        return _sheetScan.contains(sheet) ? _sheetScan.value(sheet).imageType : int(_dev.GetSavrinCfg()->getImageType());
    };
    _pages = new PagePanel(access, ui->tab_Image);
    _pages->setFixedWidth(kPagePanelWidth);
    ui->listWidget_ImageList->hide();
    ui->gridLayout->addWidget(_pages, 0, 0);
    ui->gridLayout->setColumnStretch(0, 0);
    ui->gridLayout->setHorizontalSpacing(6);

    connect(_store.get(), &SheetStore::thumbnailsReady, _pages, &PagePanel::setThumbnails, Qt::QueuedConnection);
    connect(_pages, &PagePanel::currentPageChanged, this, [this](int sheet, bool) { showSheet(sheet); });
    connect(_pages, &PagePanel::selectedSheetsChanged, this, &SavrinUtility::selectSheetsInList);
    connect(_pages, &PagePanel::sheetsSaved, this, [this](const QList<int>& sheets) {
        for (int sheet : sheets)
            _unsaved.remove(sheet);
    });
    connect(_pages, &PagePanel::saved, this,
            [this](bool ok, const QStringList& files, const QString& error, const QString& note) {
                if (!ok) {
                    statusBar()->showMessage(QStringLiteral("未能保存：%1").arg(error), 10000);
                    return;
                }
                // Several files are named without their folder, a long run by its first.
                QString text = QStringLiteral("已保存：%1").arg(QDir::toNativeSeparators(files.value(0)));
                if (files.size() > 1) {
                    QStringList names;
                    for (const QString& f : files.mid(0, 10))
                        names << QFileInfo(f).fileName();
                    text = QStringLiteral("已保存 %1 个文件：%2%3")
                               .arg(files.size())
                               .arg(names.join(QStringLiteral("、")), files.size() > 10 ? QStringLiteral(" …") : QString());
                }
                if (!note.isEmpty())
                    text += QStringLiteral("（%1）").arg(note);
                statusBar()->showMessage(text, 10000);
            });

    _profiles = new ProfileBar(QFileInfo(_cfgFilePath).absolutePath() + "/profiles.json", ui->tabWidget);
    ui->tabWidget->setCornerWidget(_profiles, Qt::TopRightCorner);
    // A row of controls, in the controls' font rather than the tab's large one.
    QFont controls = QApplication::font();
    controls.setFamily(controls.family());
    controls.setPointSizeF(controls.pointSizeF());
    _profiles->setFont(controls);
    _profiles->keepTextsWhole();
    // The tab row keeps room for the profiles, whatever the window's size.
    ui->tabWidget->setMinimumWidth(ui->tabWidget->tabBar()->sizeHint().width() + _profiles->sizeHint().width() + 8);
    _pages->addBottomWidget(_profiles->autoSaveBox());
    _pages->addBottomWidget(_profiles->startOnPaperBox());
    _pages->setControlFont(controls);
    connect(_profiles, &ProfileBar::profileChosen, this, &SavrinUtility::applyProfile);
    connect(_profiles, &ProfileBar::saveAsProfileRequested, this, &SavrinUtility::saveAsProfile);
}

// After the buttons have their shortcuts, which their menu entries show.
void SavrinUtility::setUpMenu()
{
    MainMenuParts parts;
    parts.open = ui->pushButton_Open;
    parts.start = ui->pushButton_StartScan;
    parts.stop = ui->pushButton_StopScan;
    parts.close = ui->pushButton_Close;
    parts.settings = ui->pushButton_Setting;
    parts.saveImages = ui->pushButton_Save;
    parts.pages = _pages;
    parts.autoSave = _profiles->autoSaveBox();
    parts.startOnPaper = _profiles->startOnPaperBox();
    parts.saveProfile = _profiles->findChild<QPushButton*>(QStringLiteral("pushButton_SaveProfile"));
    parts.profiles = _profiles;
    buildMainMenu(this, parts);
    // The page actions work from anywhere in the window.
    addActions(_pages->editActions());
    addAction(_pages->saveAction());
    // With the menu bar in place the layout settles once more, before the
    // window is shown rather than after.
    layout()->activate();
}

bool SavrinUtility::followingNewest() const
{
    // With no page chosen there is no place to keep: the newest is shown.
    return _pages->strip()->followNewest() || !_pages->strip()->currentIndex().isValid();
}

void SavrinUtility::showSheet(int number)
{
    _previewSheet = number;
    _store->showFiles(sheetFile(number, QStringLiteral("_F.bmp")), sheetFile(number, QStringLiteral("_B.bmp")),
                      ++_previewRequest);
}

// Saving the scanned BMP files works on the hidden list's selection.
void SavrinUtility::selectSheetsInList(const QList<int>& sheets)
{
    QListWidget* list = ui->listWidget_ImageList;
    const QSignalBlocker block(list);
    list->clearSelection();
    for (int row = 0; row < list->count(); ++row)
        if (sheets.contains(list->item(row)->text().mid(kSheetPrefix.size()).toInt()))
            list->item(row)->setSelected(true);
}

void SavrinUtility::applyProfile(const Profile& profile)
{
    if (_isStartScan) {
        statusBar()->showMessage(QStringLiteral("正在扫描，方案“%1”将在扫描结束后再选。").arg(profile.name), 8000);
        return;
    }
    profile.toConfig(*_dev.GetSavrinCfg());
    if (!_dev.GetSavrinCfg()->SaveToFile(_cfgFilePath))
        statusBar()->showMessage(QStringLiteral("设置未能保存到 %1").arg(QDir::toNativeSeparators(_cfgFilePath)), 8000);
    _pages->setLastRequest(profile.saveRequest(QDateTime::currentDateTime()));
    // Settings reach the scanner when it is opened: an open device is opened
    // again with them.
    if (_deviceOpen) {
        CloseDeivce();
        OpenDevice();
    }
    statusBar()->showMessage(QStringLiteral("已选方案：%1（%2）").arg(profile.name, profile.summary()), 8000);
}

void SavrinUtility::saveAsProfile()
{
    bool ok = false;
    const QString name = QInputDialog::getText(this, QStringLiteral("存为方案"),
                                               QStringLiteral("方案名称（例如“发票”）："), QLineEdit::Normal,
                                               QString(), &ok)
                             .trimmed();
    if (!ok || name.isEmpty())
        return;
    Profile profile;
    profile.name = name;
    profile.fromConfig(*_dev.GetSavrinCfg());
    const SaveRequest last = _pages->lastRequest();
    profile.format = last.format;
    profile.jpegQuality = last.jpegQuality;
    profile.lossless = last.lossless;
    profile.searchable = last.searchable;
    profile.languages = last.languages;
    profile.leaveOutBlank = last.leaveOutBlank;
    profile.rotateAutomatically = last.rotateAutomatically;
    profile.split = last.split;
    profile.folder = last.folder.isEmpty() ? QDir::homePath() : last.folder;
    QString error;
    if (!_profiles->addProfile(profile, &error))
        QMessageBox::critical(this, QStringLiteral("错误"),
                              QStringLiteral("方案未能保存到 %1：\n%2")
                                  .arg(QDir::toNativeSeparators(_profiles->store().path()), error),
                              QMessageBox::Ok);
}

// A profile's automatic save takes the pages of the scan that ended, once
// every sheet of it is written and listed.
void SavrinUtility::scanEndedForPages()
{
    if (!_profiles->autoSave())
        return;
    const Profile profile = *_profiles->current();
    QList<int> sheets;
    for (int n = _scanFirstSheet; n < _imageIndex; ++n)
        sheets << n;
    if (sheets.isEmpty())
        return;
    QTimer* wait = new QTimer(this);
    wait->setInterval(20);
    connect(wait, &QTimer::timeout, this, [this, wait, profile, sheets] {
        // Reports of written sheets are queued by the time none is pending.
        if (_store->pending() > 0 || _pages->isSaving())
            return;
        wait->deleteLater();
        wait->stop();
        QTimer::singleShot(0, this, [this, profile, sheets] {
            const SaveRequest request = profile.saveRequest(QDateTime::currentDateTime());
            if (!QDir().mkpath(request.folder) || !_pages->saveWithoutDialog(request, sheets))
                statusBar()->showMessage(
                    QStringLiteral("未能按方案“%1”自动保存到 %2").arg(profile.name, QDir::toNativeSeparators(request.folder)),
                    10000);
        });
    });
    wait->start();
}
