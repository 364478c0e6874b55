#include "savrinutility.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeySequence>
#include <QLabel>
#include <QListWidgetItem>
#include <QMessageBox>
#include <QAction>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QWindow>
#include <QTransform>
#include <algorithm>

#include "appfolders.h"
#include "documentexport.h"
#include "filedialogs.h"
#include "handover.h"
#include "pagemodel.h"
#include "pagepanel.h"
#include "profilebar.h"
#include "scansetting.h"
#include "screenfit.h"
#include "sheetlistdelegate.h"
#include "sheetstore.h"
#include "ui_savrinutility.h"

using savrin::eDeviceInfo;

// The icons and backgrounds are compiled into the static widget library,
// whose resource initialiser the linker would drop unless it is referenced.
static void initResources()
{
    Q_INIT_RESOURCE(savrinutility);
}

namespace {

const QString kSheetPrefix = QStringLiteral("图像");
const QString kFrontSuffix = QStringLiteral("_F.bmp");
const QString kBackSuffix = QStringLiteral("_B.bmp");
const int kSheetsPerFolder = 1000;
const int kListFontSize = 16;

// The sheet list's PDF is searchable when Chinese or English recognition
// data is installed: "chi_sim+eng", or empty when neither is.
QString pdfRecognitionLanguages()
{
    const QStringList installed = savrin::installedRecognitionLanguages();
    QStringList use;
    for (const char* lang : {"chi_sim", "eng"})
        if (installed.contains(QString::fromLatin1(lang)))
            use << QString::fromLatin1(lang);
    return use.join('+');
}

QString errorText(eDeviceInfo info)
{
    switch (info) {
    case savrin::eError_TrayClose:
        return QStringLiteral("托盘关闭！");
    case savrin::eError_UpcoverOpen:
        return QStringLiteral("上盖开启！");
    case savrin::eError_PaperIn:
        return QStringLiteral("进纸错误！");
    case savrin::eError_Lift:
        return QStringLiteral("升降台错误！");
    case savrin::eError_Jam:
        return QStringLiteral("卡纸！");
    case savrin::eError_Double:
        return QStringLiteral("重张！");
    case savrin::eError_FPGA:
        return QStringLiteral("FPGA错误！");
    case savrin::eError_Disconnected:
        return QStringLiteral("与设备的连接中断！");
    default:
        return QString();
    }
}

// What the operator reads about a scanner error: which sheet it hit (0 when
// no scan was under way) and what to do about it.
QString deviceErrorText(eDeviceInfo info, int sheet)
{
    const QString on = sheet > 0 ? QStringLiteral("第 %1 张").arg(sheet) : QString();
    const QString during = sheet > 0 ? QStringLiteral("第 %1 张扫描时").arg(sheet) : QString();
    const QString refeed = sheet > 0 ? QStringLiteral("，取出该张纸并重新放入进纸器") : QString();
    switch (info) {
    case savrin::eError_TrayClose:
        return during + QStringLiteral("托盘关闭：请打开托盘") + refeed;
    case savrin::eError_UpcoverOpen:
        return during + QStringLiteral("上盖开启：请合上上盖") + refeed;
    case savrin::eError_PaperIn:
        return on + QStringLiteral("进纸错误：请取出%1纸，理齐后重新放入进纸器").arg(sheet > 0 ? "该张" : "进纸器中的");
    case savrin::eError_Lift:
        return during + QStringLiteral("升降台错误：请取出进纸器中的纸，关闭设备后重新打开");
    case savrin::eError_Jam:
        return on + QStringLiteral("卡纸：请取出%1纸并重新放入进纸器").arg(sheet > 0 ? "该张" : "卡住的");
    case savrin::eError_Double:
        return on + QStringLiteral("重张：请将粘在一起的纸分开，重新放入进纸器");
    case savrin::eError_FPGA:
        return during + QStringLiteral("FPGA错误：请关闭设备电源后重新打开，再点击“打开”");
    default:
        return QString();
    }
}

// The device state in words for the status bar.
QString stateText(eDeviceInfo info)
{
    switch (info) {
    case savrin::eStandby:
        return QStringLiteral("待机");
    case savrin::ePaperOn:
        return QStringLiteral("纸张就绪");
    case savrin::eScanning:
        return QStringLiteral("正在扫描");
    default: {
        QString text = errorText(info);
        text.chop(1); // without the exclamation mark of the box
        return text;
    }
    }
}

// A sheet's file name in the scratch folder or in a saved copy: 图像<n>_F.bmp, 图像<n>_B.bmp.
const QRegularExpression& sheetFilePattern()
{
    static const QRegularExpression pattern(QStringLiteral("^图像([1-9][0-9]{0,8})_[FB]\\.bmp$"));
    return pattern;
}

// Names of sheets for a message, at most a screenful.
QString sheetList(const QList<int>& numbers)
{
    const int shown = 20;
    QStringList names;
    for (int i = 0; i < numbers.size() && i < shown; ++i)
        names << kSheetPrefix + QString::number(numbers[i]);
    QString text = names.join(QStringLiteral("、"));
    if (numbers.size() > shown)
        text += QStringLiteral(" 等 %1 张").arg(numbers.size());
    return text;
}

// How many entries of `lines` a message box can show on the screen of `w`
// beside its other lines and its buttons, at most `most`. A box is at most
// half the screen wide (at most 500 pixels), its icon and margins included,
// and wraps its text there, so a long entry takes more than one line.
int linesThatFit(const QWidget* w, const QStringList& lines, int most)
{
    const QFontMetrics metrics(QApplication::font("QMessageBox"));
    const QSize room = roomOnScreen(w);
    const int wrapAt = qMax(100, qMin((room.width() + 16) / 2, 500) - 120);
    int budget = room.height() / qMax(1, metrics.lineSpacing()) - 10;
    int shown = 0;
    for (; shown < lines.size() && shown < most; ++shown) {
        budget -= 1 + metrics.horizontalAdvance(lines[shown]) / wrapAt;
        if (budget < 0)
            break;
    }
    return qMax(qMin(3, int(lines.size())), shown);
}

// A box of a heading, a list and a closing text: as much of the list as
// fits the screen (at most 20 entries), the whole list in its details.
void execListBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& head,
                 const QStringList& lines, const QString& tail)
{
    const int shown = linesThatFit(parent, lines, 20);
    QString text = head + "\n" + QStringList(lines.mid(0, shown)).join("\n");
    if (lines.size() > shown)
        text += QStringLiteral("\n（其余 %1 张见详细信息）").arg(lines.size() - shown);
    QMessageBox box(icon, title, text + tail, QMessageBox::Ok, parent);
    if (lines.size() > shown)
        box.setDetailedText(lines.join("\n"));
    box.exec();
}

int sheetNumberOf(const QListWidgetItem* item)
{
    return item->text().mid(kSheetPrefix.size()).toInt();
}

} // namespace

SavrinUtility::SavrinUtility(QApplication* app, QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui::SavrinUtilityClass)
    , _currentState(savrin::eStandby)
    , _isStartScan(false)
    , _imageIndex(1)
{
    Q_UNUSED(app);
    initResources();
    ui->setupUi(this);
    ui->retranslateUi(this);
    ui->tabWidget->setCurrentIndex(0);

    ui->frame_Left->setBackground(QStringLiteral(":/image/lefthall.png"));
    ui->frame_Right->setBackground(QStringLiteral(":/image/righthall.png"));

    _stateLabel = new QLabel(this);
    _countLabel = new QLabel(this);
    _rateLabel = new QLabel(this);
    _stateLabel->setObjectName(QStringLiteral("label_DeviceState"));
    _countLabel->setObjectName(QStringLiteral("label_ScanCount"));
    _rateLabel->setObjectName(QStringLiteral("label_ScanRate"));
    // A lost sheet stays named here until the next scan starts. Its line may
    // be longer than the window is wide: it is cut rather than widening the
    // window, and the whole line is in its tool tip.
    _lostLabel = new QLabel(this);
    _lostLabel->setObjectName(QStringLiteral("label_SheetLost"));
    _lostLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The last scanner error stays here, with what to do, after its box is
    // closed, until the next scan starts.
    _errorLabel = new QLabel(this);
    _errorLabel->setObjectName(QStringLiteral("label_LastError"));
    _errorLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    statusBar()->addWidget(_stateLabel);
    statusBar()->addWidget(_errorLabel, 1);
    statusBar()->addWidget(_lostLabel, 1);
    statusBar()->addPermanentWidget(_countLabel);
    statusBar()->addPermanentWidget(_rateLabel);

    ui->listWidget_ImageList->setItemDelegate(new SheetListDelegate(ui->listWidget_ImageList));
    QAction* saveAsPdf = new QAction(QStringLiteral("另存为PDF…"), ui->listWidget_ImageList);
    saveAsPdf->setObjectName(QStringLiteral("action_SaveAsPdf"));
    ui->listWidget_ImageList->addAction(saveAsPdf);
    ui->listWidget_ImageList->setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(saveAsPdf, &QAction::triggered, this, &SavrinUtility::SaveAsPdf);

    _pdfExport.reset(new DocumentExport);
    connect(_pdfExport.get(), &DocumentExport::finished, this, &SavrinUtility::OnPdfFinished, Qt::QueuedConnection);

    _store.reset(new SheetStore);
    connect(_store.get(), &SheetStore::sheetStored, this, &SavrinUtility::OnSheetStored, Qt::QueuedConnection);
    connect(_store.get(), &SheetStore::previewReady, this, &SavrinUtility::OnPreviewReady, Qt::QueuedConnection);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        _store->setPreviewSize(screen->availableSize() * screen->devicePixelRatio());

    // The scratch folder and the settings file share the program's data
    // folder with the trace log: the program's own folder, or the user's data
    // folder for an installed program whose folder is not the user's to write.
    _imageSaveFolder = AppFolders::scratchFolder();
    _cfgFilePath = AppFolders::settingsFile();

    setUpPages();
    prepareScratchFolder();

    connect(&_dev, &savrin::SavrinScan::InfoChanged, this, &SavrinUtility::OnDeviceInfoChanged);
    // The worker waits here, on its own thread, while too many sheets are
    // still on their way to the disk; the library then holds further sheets
    // back and the scanner keeps them, so memory stays bounded.
    SheetStore* store = _store.get();
    connect(
        &_dev, &savrin::SavrinScan::ImageGenerated, store,
        [store](uchar* f, int fLen, uchar* b, int bLen) { store->admit(f, fLen, b, bLen); }, Qt::DirectConnection);
    connect(&_dev, &savrin::SavrinScan::ImageGenerated, this, &SavrinUtility::OnDeviceImageGenerated);
    connect(&_dev, &savrin::SavrinScan::SheetLost, this, &SavrinUtility::OnDeviceSheetLost);
    connect(&_dev, &savrin::SavrinScan::ScanEnd, this, &SavrinUtility::OnDeviceScanEnd);

    loadSettings();

    if (!_dev.Initialize())
        ui->centralWidget->setEnabled(false);

    setUpShortcutsAndSize();
    setUpMenu();
    updateStatus();
}

SavrinUtility::~SavrinUtility()
{
    _dev.Release();
    _pdfExport.reset();
    // A document being saved reads the scratch folder: it ends first.
    delete _pages;
    _pages = nullptr;
    // Every sheet handed to the store is written before the window goes.
    _store.reset();
    // The operator has agreed to leave the unsaved sheets behind: the next
    // start finds sheets here only after a run that did not end this way.
    // Sheets of an earlier run that were never asked about stay.
    if (_earlierSheets.isEmpty())
        DeleteDirectory(_imageSaveFolder);
    delete ui;
}

void SavrinUtility::prepareScratchFolder()
{
    const QFileInfo scratch(_imageSaveFolder);
    if (scratch.isSymLink()) {
        // Never delete through a link: what it points to is not ours. The
        // link itself makes way for a real folder.
        QFile::remove(_imageSaveFolder);
    } else if (scratch.isDir()) {
        // Sheets left by an earlier run that ended without saving them (a
        // crash, a power cut) are only deleted when the operator agrees;
        // otherwise they are listed again and numbering continues after them.
        QList<int> earlier;
        QDirIterator it(_imageSaveFolder, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            const QRegularExpressionMatch m = sheetFilePattern().match(it.fileName());
            if (!m.hasMatch() || it.fileInfo().isSymLink())
                continue;
            const int number = m.captured(1).toInt();
            if (QFileInfo(it.filePath()).absolutePath() == sheetFolder(number) && !earlier.contains(number))
                earlier << number;
        }
        std::sort(earlier.begin(), earlier.end());
        if (!earlier.isEmpty()) {
            // Asked once the window is on the screen (askAtStart).
            _earlierSheets = earlier;
            return;
        }
        DeleteDirectory(_imageSaveFolder);
    } else if (scratch.exists()) {
        QFile::remove(_imageSaveFolder);
    }
    QDir().mkpath(_imageSaveFolder);
}

void SavrinUtility::askAboutEarlierSheets()
{
    const QList<int> earlier = _earlierSheets;
    if (earlier.isEmpty())
        return;
    const QMessageBox::StandardButton answer = QMessageBox::question(
        this, QStringLiteral("提示"),
        QStringLiteral("扫描文件夹中有上次运行留下的 %1 张图像（%2），它们可能从未保存。\n"
                       "删除这些图像吗？选择“否”将保留它们并重新列出。")
            .arg(earlier.size())
            .arg(sheetList(earlier)),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    _earlierSheets.clear();
    if (answer == QMessageBox::Yes) {
        DeleteDirectory(_imageSaveFolder);
        QDir().mkpath(_imageSaveFolder);
        return;
    }
    const SheetScan now{_dev.GetSavrinCfg()->getDPI(), _dev.GetSavrinCfg()->getImageType(), 0};
    for (int number : earlier) {
        _sheetScan.insert(number, now);
        listSheet(number);
    }
    _imageIndex = qMax(_imageIndex, earlier.last() + 1);
    // Links among the sub-folders are not ours to write through.
    for (const QFileInfo& entry :
         QDir(_imageSaveFolder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System))
        if (entry.isSymLink())
            QFile::remove(entry.absoluteFilePath());
    // Half-written files of that run are of no use.
    QDirIterator parts(_imageSaveFolder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (parts.hasNext()) {
        parts.next();
        if (!sheetFilePattern().match(parts.fileName()).hasMatch() && parts.fileName().contains(".bmp."))
            QFile::remove(parts.filePath());
    }
}

void SavrinUtility::loadSettings()
{
    const QFileInfo file(_cfgFilePath);
    if (!file.exists() && !file.isSymLink()) {
        // The first start: the file exists from now on.
        _dev.GetSavrinCfg()->SaveToFile(_cfgFilePath);
        return;
    }
    if (_dev.GetSavrinCfg()->ReadFromFile(_cfgFilePath))
        return;
    const QString path = QDir::toNativeSeparators(_cfgFilePath);
    if (file.isFile()) {
        qWarning("settings file %s is damaged: defaults used for what it lacks", qPrintable(path));
        _settingsNotice = QStringLiteral("设置文件“%1”已损坏，无法识别的设置已改用默认值。\n"
                                         "请在“设置”中检查扫描设置并确认，以保存正确的设置。")
                              .arg(path);
    } else {
        qWarning("settings file %s is not a regular file: defaults used", qPrintable(path));
        _settingsNotice = QStringLiteral("“%1”不是普通文件，无法从中读取设置，本次使用默认设置。\n"
                                         "请移走它；在“设置”中确认后将保存新的设置文件。")
                              .arg(path);
    }
}

void SavrinUtility::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (_askedAtStart)
        return;
    _askedAtStart = true;
    QTimer::singleShot(0, this, &SavrinUtility::askAtStart);
}

void SavrinUtility::askAtStart()
{
    // The questions of the start open centred on the window, so they wait
    // until it is on the screen where the window manager placed it.
    QWindow* window = windowHandle();
    if (window && !window->isExposed() && ++_exposeWaits < 100) {
        QTimer::singleShot(20, this, &SavrinUtility::askAtStart);
        return;
    }
    askAboutEarlierSheets();
    if (!_settingsNotice.isEmpty()) {
        const QString notice = _settingsNotice;
        _settingsNotice.clear();
        QMessageBox::warning(this, QStringLiteral("提示"), notice, QMessageBox::Ok);
    }
    _startQuestionsDone = true;
}

void SavrinUtility::setUpShortcutsAndSize()
{
    const struct {
        QPushButton* button;
        QKeySequence keys;
        const char* what;
    } shortcuts[] = {
        {ui->pushButton_Open, QKeySequence(Qt::CTRL + Qt::Key_O), "打开设备"},
        {ui->pushButton_StartScan, QKeySequence(Qt::Key_F5), "开始扫描"},
        {ui->pushButton_StopScan, QKeySequence(Qt::Key_Escape), "停止扫描"},
        {ui->pushButton_Close, QKeySequence(Qt::CTRL + Qt::Key_W), "关闭设备"},
        {ui->pushButton_Setting, QKeySequence(Qt::CTRL + Qt::Key_Comma), "扫描设置"},
        {ui->pushButton_Save, QKeySequence(Qt::CTRL + Qt::Key_S), "保存选中的图像"},
    };
    for (const auto& s : shortcuts) {
        s.button->setShortcut(s.keys);
        s.button->setToolTip(QStringLiteral("%1（%2）")
                                 .arg(QString::fromUtf8(s.what))
                                 .arg(s.keys.toString(QKeySequence::NativeText)));
    }

    // Small enough windows cut the button texts: the layout's own minimum
    // keeps every text whole. The first size is the designed one, but never
    // larger than the screen (a scale factor of 1.5 makes 768 rows too tall
    // for many screens).
    // Where the row of buttons is wider than the screen (a large scale
    // factor), the icons get smaller, then go, before a text is cut.
    const QList<QPushButton*> row = ui->centralWidget->findChildren<QPushButton*>();
    for (int icon : {32, 24, 16, 0}) {
        int width = ui->horizontalLayout->contentsMargins().left() + ui->horizontalLayout->contentsMargins().right() +
                    ui->horizontalLayout->spacing() * (row.size() - 1);
        for (QPushButton* b : row) {
            b->setIconSize(QSize(icon, icon));
            width += b->sizeHint().width();
        }
        if (width <= roomOnScreen(this).width())
            break;
    }
    for (QPushButton* b : findChildren<QPushButton*>())
        b->setMinimumWidth(b->sizeHint().width());
    // A screen too low for the views' least height (a large scale factor):
    // the views give up height; the window, its menu and status bars stay
    // on the screen.
    const QSize room = roomOnScreen(this);
    if (minimumSizeHint().height() > room.height())
        setMinimumHeight(room.height());
    resize(size().boundedTo(room).expandedTo(QSize(minimumSizeHint().width(), minimumHeight())));
    // Settle the layout now, status bar included, so that showing the window
    // does not lay it out twice.
    layout()->activate();
}

void SavrinUtility::OpenDevice()
{
    if (!_dev.OpenDevice()) {
        QMessageBox::warning(this, QStringLiteral("提示"), QStringLiteral("设备连接失败！"));
        return;
    }
    _deviceOpen = true;
    _currentState = savrin::eStandby;
    ui->pushButton_Open->setEnabled(false);
    ui->pushButton_Close->setEnabled(true);
    ui->pushButton_Setting->setEnabled(false);
    updateStatus();
}

void SavrinUtility::StartScan()
{
    ui->pushButton_StartScan->setEnabled(false);
    if (_dev.StartScan(0)) {
        _isStartScan = true;
        _stopping = false;
        _writeFailed = false;
        _scanSheets = 0;
        _scanPages = 0;
        _scanUnkept = 0;
        _scanLastSheet = 0;
        _scanMs = -1;
        _scanError = savrin::eStandby;
        for (QLabel* line : {_lostLabel, _errorLabel}) {
            line->clear();
            line->setToolTip(QString());
        }
        _scanFirstSheet = _imageIndex;
        _scanClock.start();
        updateStatus();
        return;
    }
    // The scanner was no longer ready or the command did not go out: nothing
    // will end this scan, so the buttons follow the last reported state again.
    _isStartScan = false;
    QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("扫描未能启动！"));
    applyButtonRow(_currentState);
}

void SavrinUtility::StopScan()
{
    ui->pushButton_StopScan->setEnabled(false);
    _dev.AbortScan();
    if (_isStartScan)
        _stopping = true;
    updateStatus();
}

void SavrinUtility::CloseDeivce()
{
    _dev.CloseDevice();
    // A scan cut short by closing never reports its end; without this reset
    // Start would stay disabled after the next open.
    _deviceOpen = false;
    ui->pushButton_Open->setEnabled(true);
    ui->pushButton_StartScan->setEnabled(false);
    ui->pushButton_StopScan->setEnabled(false);
    ui->pushButton_Close->setEnabled(false);
    ui->pushButton_Setting->setEnabled(true);
    scanFinished();
}

void SavrinUtility::applyButtonRow(eDeviceInfo info)
{
    switch (info) {
    case savrin::eStandby:
        ui->pushButton_StartScan->setEnabled(false);
        ui->pushButton_StopScan->setEnabled(false);
        ui->pushButton_Close->setEnabled(true);
        break;
    case savrin::ePaperOn:
        ui->pushButton_StartScan->setEnabled(!_isStartScan);
        ui->pushButton_StopScan->setEnabled(false);
        ui->pushButton_Close->setEnabled(true);
        break;
    case savrin::eScanning:
        ui->pushButton_StartScan->setEnabled(false);
        // Once stopped, the scan only winds down: no second Stop.
        ui->pushButton_StopScan->setEnabled(!_stopping);
        ui->pushButton_Close->setEnabled(false);
        break;
    case savrin::eError_TrayClose:
    case savrin::eError_UpcoverOpen:
    case savrin::eError_PaperIn:
    case savrin::eError_Lift:
    case savrin::eError_Jam:
    case savrin::eError_Double:
    case savrin::eError_FPGA:
        ui->pushButton_StartScan->setEnabled(false);
        ui->pushButton_StopScan->setEnabled(false);
        ui->pushButton_Close->setEnabled(true);
        break;
    case savrin::eError_Disconnected:
        ui->pushButton_Open->setEnabled(true);
        ui->pushButton_StartScan->setEnabled(false);
        ui->pushButton_StopScan->setEnabled(false);
        ui->pushButton_Close->setEnabled(false);
        ui->pushButton_Setting->setEnabled(true);
        break;
    default:
        break;
    }
}

void SavrinUtility::OnDeviceInfoChanged(eDeviceInfo info)
{
    if (info < savrin::eStandby || info > savrin::eError_Disconnected)
        return;
    const bool scanning = _isStartScan;
    if (info == savrin::eError_Disconnected) {
        // The polling thread has ended itself; closing lets the operator
        // open the device again.
        _dev.CloseDevice();
        _deviceOpen = false;
    }
    // Stored before any box opens: states that arrive while it is open (its
    // nested event loop runs them) are newer and must not be overwritten by
    // this one when the box closes.
    _currentState = info;
    applyButtonRow(info);
    if (info == savrin::eError_Disconnected)
        scanFinished();
    updateStatus();

    // Unattended batches: paper in the tray starts the scan.
    if (info == savrin::ePaperOn && ui->pushButton_StartScan->isEnabled() && _profiles->startOnPaper())
        QTimer::singleShot(0, this, [this] {
            if (ui->pushButton_StartScan->isEnabled() && _currentState == savrin::ePaperOn && _profiles->startOnPaper())
                StartScan();
        });

    if (errorText(info).isEmpty())
        return;
    if (info == savrin::eError_Disconnected) {
        // A sheet that the loss cut short is named among the scan's lost
        // sheets after this box.
        const QString text = QStringLiteral("与设备的连接中断：请检查设备的电源和数据线，然后点击“打开”重新连接");
        showLine(_errorLabel, text);
        showScanError(text);
    } else if (scanning) {
        // The scan ends after this report; its end tells which sheet it hit.
        if (_scanError == savrin::eStandby)
            _scanError = info;
        showLine(_errorLabel, deviceErrorText(info, 0));
    } else {
        showDeviceError(info, 0);
    }
}

void SavrinUtility::showDeviceError(eDeviceInfo info, int sheet)
{
    const QString text = deviceErrorText(info, sheet);
    showLine(_errorLabel, text);
    showScanError(text);
}

int SavrinUtility::sheetOfError(eDeviceInfo info) const
{
    // A sheet on the paper path that went wrong and was named lost is the
    // one the error hit (a double feed read, a jam cut short); otherwise the
    // error stopped the sheet after the last one counted, in the scanner.
    const bool paperPath =
        info == savrin::eError_Jam || info == savrin::eError_Double || info == savrin::eError_PaperIn;
    const QList<LostSheet>& lost = _lostReport.isEmpty() ? _lostSheets : _lostReport;
    if (paperPath && !lost.isEmpty() && lost.last().sheet == _scanLastSheet)
        return _scanLastSheet;
    return _scanLastSheet + 1;
}

void SavrinUtility::showScanError(const QString& text)
{
    // A scan that ends while this box is open tells its lost sheets after
    // it: the error that cost them is read first, and boxes do not pile up.
    ++_errorBoxesOpen;
    QMessageBox::critical(this, QStringLiteral("错误"), text, QMessageBox::Ok);
    --_errorBoxesOpen;
    reportLostSheets();
}

void SavrinUtility::OnDeviceSheetLost(int sheet, const QString& reason)
{
    _lostSheets.append(LostSheet{sheet, reason});
    _scanLastSheet = qMax(_scanLastSheet, sheet);
    showLine(_lostLabel, QStringLiteral("第 %1 张纸未能扫描：%2").arg(sheet).arg(reason));
}

void SavrinUtility::reportLostSheets()
{
    // One box for all the sheets of a scan, once no more can follow.
    while (_errorBoxesOpen == 0 && !_lostReport.isEmpty()) {
        const QList<LostSheet> lost = _lostReport;
        _lostReport.clear();
        QStringList lines;
        for (const LostSheet& l : lost)
            lines << QStringLiteral("第 %1 张纸：%2").arg(l.sheet).arg(l.reason);
        ++_errorBoxesOpen;
        execListBox(this, QMessageBox::Critical, QStringLiteral("错误"),
                    QStringLiteral("本次扫描有 %1 张纸未能扫描：").arg(lost.size()), lines,
                    QStringLiteral("\n\n请将这些纸重新放入进纸器扫描。"));
        --_errorBoxesOpen;
    }
    // Sheets that came and could not be written: once the scan has ended
    // and the last of its sheets has been written or has failed.
    while (_errorBoxesOpen == 0 && !_isStartScan && _storesPending == 0 && !_unkeptReport.isEmpty()) {
        const QList<LostSheet> unkept = _unkeptReport;
        _unkeptReport.clear();
        QStringList lines;
        for (const LostSheet& l : unkept)
            lines << QStringLiteral("第 %1 张纸：%2").arg(l.sheet).arg(l.reason);
        ++_errorBoxesOpen;
        execListBox(this, QMessageBox::Critical, QStringLiteral("错误"),
                    QStringLiteral("有 %1 张纸的图像无法写入扫描文件夹 %2，未能保留：")
                        .arg(unkept.size())
                        .arg(QDir::toNativeSeparators(_imageSaveFolder)),
                    lines,
                    QStringLiteral("\n\n扫描已在第一次保存失败时停止。请排除上述问题后，"
                                   "将这些纸重新放入进纸器扫描。"));
        --_errorBoxesOpen;
    }
}

QString SavrinUtility::sheetFolder(int sheetNumber) const
{
    return _imageSaveFolder + "/" + QString::number((sheetNumber - 1) / kSheetsPerFolder + 1);
}

QString SavrinUtility::sheetFile(int sheetNumber, const QString& suffix) const
{
    return sheetFolder(sheetNumber) + "/" + kSheetPrefix + QString::number(sheetNumber) + suffix;
}

void SavrinUtility::OnDeviceImageGenerated(uchar* fImgBuf, int fBufLen, uchar* bImgBuf, int bBufLen)
{
    // The sheet is listed once its files are complete (OnSheetStored); the
    // store owns the buffers from here on.
    savrin::handOverAcquire(fImgBuf);
    savrin::handOverAcquire(bImgBuf);
    const int number = _imageIndex++;
    ++_scanSheets;
    _scanPages += (fImgBuf ? 1 : 0) + (bImgBuf ? 1 : 0);
    ++_storesPending;
    const savrin::SavrinConfig* cfg = _dev.GetSavrinCfg();
    const SheetScan scan{cfg->getDPI(), cfg->getImageType(),
                         (fImgBuf ? int(SheetStore::FrontSide) : 0) | (bImgBuf ? int(SheetStore::BackSide) : 0),
                         ++_scanLastSheet};
    _sheetScan.insert(number, scan);
    // The views stay on the operator's page unless they follow the newest.
    int request = 0;
    if (followingNewest()) {
        request = ++_previewRequest;
        _previewSheet = number;
    }
    _store->store(number, scan.dpi, sheetFile(number, kFrontSuffix), fImgBuf, fBufLen, sheetFile(number, kBackSuffix), bImgBuf,
                  bBufLen, request);
    updateStatus();
}

void SavrinUtility::listSheet(int number, int blankSides)
{
    QListWidgetItem* item = new QListWidgetItem(kSheetPrefix + QString::number(number));
    QFont font = item->font();
    font.setPointSize(kListFontSize);
    item->setFont(font);
    const int sides = _sheetScan.value(number).sides;
    if (blankSides != 0) {
        QString mark = QStringLiteral("（空白）");
        if ((blankSides & sides) != sides)
            mark = blankSides & SheetStore::FrontSide ? QStringLiteral("（正面空白）") : QStringLiteral("（背面空白）");
        item->setData(SheetListDelegate::MarkRole, mark);
    }
    ui->listWidget_ImageList->addItem(item);
    ui->listWidget_ImageList->scrollToBottom();
    int delivered = sides;
    if (delivered == 0) // a sheet of an earlier run: what its files show
        delivered = (QFileInfo::exists(sheetFile(number, kFrontSuffix)) ? int(SheetStore::FrontSide) : 0) |
                    (QFileInfo::exists(sheetFile(number, kBackSuffix)) ? int(SheetStore::BackSide) : 0);
    _pages->addSheet(number, delivered, blankSides);
    _unsaved.insert(number);
    if (!ui->pushButton_Save->isEnabled())
        ui->pushButton_Save->setEnabled(true);
}

void SavrinUtility::OnSheetStored(int number, bool ok, const QString& error, int blankSides)
{
    _storesPending = qMax(0, _storesPending - 1);
    if (ok) {
        listSheet(number, blankSides);
    } else {
        // A full disk or a lost folder: further sheets would most likely be
        // lost the same way, so the scanner stops feeding at the first
        // failure. Every sheet not kept is named, with the system's reason,
        // in one box once the scan has ended and all its sheets are written.
        const int sheet = _sheetScan.value(number).scanSheet;
        _sheetScan.remove(number);
        ++_scanUnkept;
        _unkeptReport.append(LostSheet{sheet, error});
        showLine(_lostLabel, QStringLiteral("第 %1 张纸未能保存：%2").arg(sheet).arg(error));
        if (!_writeFailed && _isStartScan && !_stopping)
            StopScan();
        _writeFailed = true;
        updateStatus();
    }
    if (_storesPending == 0)
        reportLostSheets();
}

void SavrinUtility::showLine(QLabel* label, const QString& line)
{
    // A line may be longer than the window is wide: it is cut rather than
    // widening the window, and the whole line is in its tool tip.
    label->setText(line);
    label->setToolTip(line);
}

void SavrinUtility::OnPreviewReady(int request, const QImage& frontPreview, const QImage& backPreview)
{
    // Only the newest request is shown; both views change in one paint:
    // never the front of one sheet beside the back of another.
    if (request != _previewRequest)
        return;
    // Each side as the operator turned it; zoomed in, from its own file.
    const int frontTurns = _pages->model()->turnsOf(_previewSheet, false);
    const int backTurns = _pages->model()->turnsOf(_previewSheet, true);
    auto turned = [](const QImage& img, int turns) {
        return img.isNull() || turns == 0 ? img : img.transformed(QTransform().rotate(90 * turns));
    };
    // A deleted page is not shown.
    const bool frontListed = _pages->model()->contains(_previewSheet, false);
    const bool backListed = _pages->model()->contains(_previewSheet, true);
    ui->tab_Image->setUpdatesEnabled(false);
    ui->frame_Left->setImage(frontListed ? turned(frontPreview, frontTurns) : QImage());
    ui->frame_Right->setImage(backListed ? turned(backPreview, backTurns) : QImage());
    if (frontListed && !frontPreview.isNull())
        ui->frame_Left->setSourceFile(sheetFile(_previewSheet, kFrontSuffix), frontTurns);
    if (backListed && !backPreview.isNull())
        ui->frame_Right->setSourceFile(sheetFile(_previewSheet, kBackSuffix), backTurns);
    ui->tab_Image->setUpdatesEnabled(true);
}

void SavrinUtility::waitForFiles()
{
    _store->waitIdle();
}

void SavrinUtility::OnDeviceScanEnd()
{
    _isStartScan = false;
    if (_currentState == savrin::ePaperOn)
        ui->pushButton_StartScan->setEnabled(true);
    // The library reports a scan's lost sheets before its end.
    _lostReport += _lostSheets;
    _lostSheets.clear();
    scanFinished();
    scanEndedForPages();
}

void SavrinUtility::scanFinished()
{
    _isStartScan = false;
    _stopping = false;
    if (_scanClock.isValid() && _scanMs < 0)
        _scanMs = _scanClock.elapsed();
    updateStatus();
    if (_scanError != savrin::eStandby) {
        const eDeviceInfo error = _scanError;
        _scanError = savrin::eStandby;
        showDeviceError(error, sheetOfError(error));
    }
    // Told before a requested quit, which would take the box's window away.
    reportLostSheets();
    if (_closeAfterScan) {
        // The operator asked to stop and quit: quit now that the scan is over.
        _closeConfirmed = true;
        QTimer::singleShot(0, this, &QWidget::close);
    }
}

void SavrinUtility::updateStatus()
{
    QString state;
    if (!_deviceOpen)
        state = QStringLiteral("设备未连接");
    else if (_stopping)
        state = QStringLiteral("正在停止…");
    else
        state = stateText(_currentState);
    _stateLabel->setText(state);

    if (_scanClock.isValid()) {
        QString count = QStringLiteral("本次扫描：%1 张").arg(_scanSheets - _scanUnkept);
        if (_scanUnkept > 0)
            count += QStringLiteral("，%1 张未能保存").arg(_scanUnkept);
        _countLabel->setText(count);
        // Pages (sides), not sheets; once the scan has ended, its own figure.
        const qint64 ms = _scanMs >= 0 ? _scanMs : _scanClock.elapsed();
        if (_scanPages > 0 && ms > 0)
            _rateLabel->setText(QStringLiteral("速度：%1 页/分钟").arg(qRound(_scanPages * 60000.0 / ms)));
        else
            _rateLabel->setText(QStringLiteral("速度：—"));
    } else {
        _countLabel->clear();
        _rateLabel->clear();
    }
}

void SavrinUtility::ImageList_ItemChanged(QListWidgetItem* item1, QListWidgetItem* item2)
{
    Q_UNUSED(item2);
    if (!item1)
        return;
    const int number = sheetNumberOf(item1);
    _previewSheet = number;
    _store->showFiles(sheetFile(number, kFrontSuffix), sheetFile(number, kBackSuffix), ++_previewRequest);
}

QList<int> SavrinUtility::selectedSheets() const
{
    QList<int> numbers;
    for (QListWidgetItem* item : ui->listWidget_ImageList->selectedItems())
        numbers << sheetNumberOf(item);
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

void SavrinUtility::SaveImage()
{
    const QList<int> numbers = selectedSheets();
    if (numbers.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("请先在列表中选择要保存的图像。"),
                                 QMessageBox::Ok);
        return;
    }
    const QString target = FileDialogs::existingFolder(this, QStringLiteral("保存到..."), QStringLiteral("images"));
    if (target.isEmpty())
        return;
    saveSheets(numbers, target);
}

void SavrinUtility::SaveAsPdf()
{
    const QList<int> numbers = selectedSheets();
    if (numbers.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("请先在列表中选择要保存的图像。"),
                                 QMessageBox::Ok);
        return;
    }
    if (_pdfExport->isRunning()) {
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("正在生成另一个PDF，请稍候。"),
                                 QMessageBox::Ok);
        return;
    }
    // The question about an existing file is ours, so that the document is
    // told to replace it only when the operator said so.
    QString path = FileDialogs::saveFileName(this, QStringLiteral("另存为PDF"), QStringLiteral("PDF 文件 (*.pdf)"),
                                             QStringLiteral("pdf"), QFileDialog::DontConfirmOverwrite);
    if (path.isEmpty())
        return;
    if (!path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive))
        path += QStringLiteral(".pdf");
    bool overwrite = false;
    if (QFileInfo::exists(path)) {
        const QMessageBox::StandardButton answer = QMessageBox::question(
            this, QStringLiteral("提示"),
            QStringLiteral("文件“%1”已存在。\n要替换它吗？").arg(QDir::toNativeSeparators(path)),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
        overwrite = true;
    }

    // The sides of each sheet, front before back; a side not scanned has no file.
    QVector<DocumentExport::Page> pages;
    for (int number : numbers) {
        const SheetScan scan = _sheetScan.value(number);
        const int dpi = scan.dpi > 0 ? scan.dpi : int(_dev.GetSavrinCfg()->getDPI());
        for (const QString& suffix : {kFrontSuffix, kBackSuffix}) {
            const QString file = sheetFile(number, suffix);
            if (QFileInfo::exists(file))
                pages << DocumentExport::Page{file, dpi, scan.imageType, 0};
        }
    }
    savrin::WriteOptions options;
    options.overwrite = overwrite;
    options.ocrLanguages = pdfRecognitionLanguages();
    _pdfSheets = numbers;
    _pdfPath = path;
    if (!_pdfExport->start(path, savrin::DocumentFormat::Pdf, options, pages)) {
        QMessageBox::critical(this, QStringLiteral("错误"),
                              QStringLiteral("PDF未能保存：\n%1\n\n所选图像的文件已不在。").arg(QDir::toNativeSeparators(path)),
                              QMessageBox::Ok);
        return;
    }

    _pdfProgress = new QProgressDialog(QStringLiteral("正在生成PDF…"), QStringLiteral("取消"), 0,
                                       qMax(1, _pdfExport->pagesTotal()), this);
    _pdfProgress->setObjectName(QStringLiteral("progress_Pdf"));
    _pdfProgress->setWindowTitle(QStringLiteral("另存为PDF"));
    _pdfProgress->setWindowModality(Qt::WindowModal);
    _pdfProgress->setAutoClose(false);
    _pdfProgress->setAutoReset(false);
    _pdfProgress->setMinimumDuration(0);
    _pdfProgress->setValue(0);
    QTimer* poll = new QTimer(_pdfProgress);
    connect(poll, &QTimer::timeout, this, [this] {
        if (_pdfProgress)
            _pdfProgress->setValue(qMin(_pdfExport->pagesDone(), _pdfProgress->maximum()));
    });
    poll->start(100);
    connect(_pdfProgress, &QProgressDialog::canceled, this, [this] {
        _pdfExport->cancel();
        if (_pdfProgress)
            _pdfProgress->setLabelText(QStringLiteral("正在取消…"));
    });
    _pdfProgress->show();
}

void SavrinUtility::OnPdfFinished(bool ok, bool cancelled, const QString& error)
{
    if (_pdfProgress) {
        _pdfProgress->hide();
        _pdfProgress->deleteLater();
        _pdfProgress = nullptr;
    }
    if (cancelled) {
        statusBar()->showMessage(QStringLiteral("已取消生成PDF。"), 5000);
        return;
    }
    if (!ok) {
        QMessageBox::critical(this, QStringLiteral("错误"),
                              QStringLiteral("PDF未能保存：\n%1\n\n%2").arg(QDir::toNativeSeparators(_pdfPath), error),
                              QMessageBox::Ok);
        return;
    }
    for (int number : _pdfSheets)
        _unsaved.remove(number);
    QMessageBox::information(this, QStringLiteral("提示"),
                             QStringLiteral("PDF已保存：\n%1").arg(QDir::toNativeSeparators(_pdfPath)), QMessageBox::Ok);
}

void SavrinUtility::saveSheets(const QList<int>& numbers, const QString& target)
{
    // A sheet is saved as a whole: when a file of its name is already in the
    // folder (names start at 图像1 in every run), none of its sides is
    // copied, nothing is overwritten, and the operator is offered the next
    // free numbers instead.
    auto targetFile = [&target](int number, const QString& suffix) {
        return target + "/" + kSheetPrefix + QString::number(number) + suffix;
    };
    auto copySheet = [&](int from, int to, QString& error) {
        QStringList written;
        for (const QString& suffix : {kFrontSuffix, kBackSuffix}) {
            const QString source = sheetFile(from, suffix);
            if (!QFileInfo::exists(source))
                continue;
            QFile file(source);
            // QFile::copy goes through a temporary file and never overwrites.
            if (!file.copy(targetFile(to, suffix))) {
                error = file.errorString();
                for (const QString& done : written)
                    QFile::remove(done);
                return false;
            }
            written << targetFile(to, suffix);
        }
        return true;
    };

    QList<int> existing, failed;
    QString failure;
    for (int number : numbers) {
        if (QFileInfo::exists(targetFile(number, kFrontSuffix)) || QFileInfo::exists(targetFile(number, kBackSuffix))) {
            existing << number;
            continue;
        }
        if (copySheet(number, number, failure))
            _unsaved.remove(number);
        else
            failed << number;
    }
    const int saved = numbers.size() - existing.size() - failed.size();

    QStringList renamed;
    if (!existing.isEmpty()) {
        // The next free numbers follow the highest one in the folder, so a
        // later scan also sorts after the earlier ones.
        int highest = 0;
        for (const QString& name : QDir(target).entryList(QDir::Files)) {
            const QRegularExpressionMatch m = sheetFilePattern().match(name);
            if (m.hasMatch())
                highest = qMax(highest, m.captured(1).toInt());
        }
        // Neither a name in the folder nor one that a sheet of this run
        // still to be saved will want there.
        auto taken = [&](int n) {
            return _unsaved.contains(n) || QFileInfo::exists(targetFile(n, kFrontSuffix)) ||
                   QFileInfo::exists(targetFile(n, kBackSuffix));
        };
        QList<int> offered;
        for (int next = highest + 1; offered.size() < existing.size(); ++next)
            if (!taken(next))
                offered << next;
        const QString done = saved > 0 ? QStringLiteral("已保存 %1 张图像。\n").arg(saved) : QString();
        const QMessageBox::StandardButton answer = QMessageBox::question(
            this, QStringLiteral("提示"),
            done + QStringLiteral("目标文件夹中已有同名文件，以下 %1 张图像尚未保存：\n%2\n\n"
                                  "要改用新名称（%3）保存它们吗？")
                       .arg(existing.size())
                       .arg(sheetList(existing))
                       .arg(sheetList(offered)),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        if (answer != QMessageBox::Yes)
            return;
        for (int i = 0; i < existing.size(); ++i) {
            const int number = existing[i];
            if (copySheet(number, offered[i], failure)) {
                renamed << QStringLiteral("%1%2 → %1%3").arg(kSheetPrefix).arg(number).arg(offered[i]);
                _unsaved.remove(number);
            } else {
                failed << number;
            }
        }
    }
    if (!failed.isEmpty()) {
        std::sort(failed.begin(), failed.end());
        QMessageBox::critical(this, QStringLiteral("错误"),
                              QStringLiteral("以下 %1 张图像未能保存：\n%2\n\n%3")
                                  .arg(failed.size())
                                  .arg(sheetList(failed))
                                  .arg(failure),
                              QMessageBox::Ok);
        return;
    }
    if (renamed.isEmpty())
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("保存完成。"), QMessageBox::Ok);
    else
        execListBox(this, QMessageBox::Information, QStringLiteral("提示"), QStringLiteral("保存完成。"), renamed,
                    QString());
}

void SavrinUtility::Setting()
{
    ScanSetting dialog(_dev.GetSavrinCfg(), this);
    if (dialog.exec() == QDialog::Accepted && !_dev.GetSavrinCfg()->SaveToFile(_cfgFilePath))
        QMessageBox::critical(this, QStringLiteral("错误"),
                              QStringLiteral("设置未能保存到 %1，下次启动时将使用原来的设置。")
                                  .arg(QDir::toNativeSeparators(_cfgFilePath)),
                              QMessageBox::Ok);
}

void SavrinUtility::closeEvent(QCloseEvent* event)
{
    if (_closeConfirmed) {
        event->accept();
        return;
    }
    const int unsaved = unsavedSheets();
    QString loss =
        unsaved > 0 ? QStringLiteral("有 %1 张图像尚未保存，退出后将被删除。\n").arg(unsaved) : QString();
    if (_pdfExport->isRunning())
        loss += QStringLiteral("正在生成的PDF将被取消。\n");
    if (_isStartScan || ui->pushButton_StopScan->isEnabled()) {
        if (_closeAfterScan) {
            // Asked before and still winding down: a second request quits now.
            event->accept();
            return;
        }
        event->ignore();
        const QMessageBox::StandardButton answer =
            QMessageBox::warning(this, QStringLiteral("提示"),
                                 QStringLiteral("正在扫描。\n") + loss + QStringLiteral("停止扫描并退出程序？"),
                                 QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel);
        if (answer == QMessageBox::Ok && (_isStartScan || ui->pushButton_StopScan->isEnabled())) {
            _closeAfterScan = true;
            StopScan();
        } else if (answer == QMessageBox::Ok) {
            // The scan ended while the box was open.
            event->accept();
            _closeConfirmed = true;
            QTimer::singleShot(0, this, &QWidget::close);
        }
        return;
    }
    const QMessageBox::StandardButton answer = QMessageBox::warning(
        this, QStringLiteral("提示"), loss + QStringLiteral("退出程序？"), QMessageBox::Ok | QMessageBox::Cancel,
        unsaved > 0 ? QMessageBox::Cancel : QMessageBox::Ok);
    if (answer == QMessageBox::Ok)
        event->accept();
    else
        event->ignore();
}

bool SavrinUtility::DeleteDirectory(const QString& path)
{
    if (path.isEmpty())
        return false;
    // A link is removed as a link, never followed.
    if (QFileInfo(path).isSymLink())
        return QFile::remove(path);
    QDir dir(path);
    if (!dir.exists())
        return true;

    const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    for (const QFileInfo& entry : entries) {
        // A link is removed as a link; what it points to stays untouched.
        if (entry.isDir() && !entry.isSymLink())
            DeleteDirectory(entry.absoluteFilePath());
        else
            QFile::remove(entry.absoluteFilePath());
    }
    return dir.rmpath(dir.absolutePath());
}
