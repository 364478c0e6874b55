#include "savrinutility.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QListWidgetItem>
#include <QMessageBox>

#include "scansetting.h"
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

// Writes one delivered BMP file image; failures are silent.
void writeFile(const QString& path, const uchar* data, int len)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    if (len > 0)
        file.write(reinterpret_cast<const char*>(data), len);
    file.close();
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

    // The scratch folder and the settings file live next to the program. An
    // installed program's folder (/usr/bin) is not the user's to write, and
    // nothing scanned could be kept there: the user's own data folder takes
    // its place then.
    QString appDir = QCoreApplication::applicationDirPath();
    if (!QFileInfo(appDir).isWritable()) {
        appDir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
        QDir().mkpath(appDir);
    }
    _imageSaveFolder = appDir + "/" + "images";
    _cfgFilePath = appDir + "/utility.cfg";

    // Scans of an earlier run do not survive a restart unless they were saved.
    if (QFileInfo::exists(_imageSaveFolder))
        DeleteDirectory(_imageSaveFolder);
    QDir().mkpath(_imageSaveFolder);

    connect(&_dev, &savrin::SavrinScan::InfoChanged, this, &SavrinUtility::OnDeviceInfoChanged);
    connect(&_dev, &savrin::SavrinScan::ImageGenerated, this, &SavrinUtility::OnDeviceImageGenerated);
    connect(&_dev, &savrin::SavrinScan::ScanEnd, this, &SavrinUtility::OnDeviceScanEnd);

    if (QFileInfo::exists(_cfgFilePath))
        _dev.GetSavrinCfg()->ReadFromFile(_cfgFilePath);
    else
        _dev.GetSavrinCfg()->SaveToFile(_cfgFilePath);

    if (!_dev.Initialize())
        ui->centralWidget->setEnabled(false);
}

SavrinUtility::~SavrinUtility()
{
    _dev.Release();
    delete ui;
}

void SavrinUtility::OpenDevice()
{
    if (!_dev.OpenDevice()) {
        QMessageBox::warning(this, QStringLiteral("提示"), QStringLiteral("设备连接失败！"));
        return;
    }
    ui->pushButton_Open->setEnabled(false);
    ui->pushButton_Close->setEnabled(true);
    ui->pushButton_Setting->setEnabled(false);
}

void SavrinUtility::StartScan()
{
    ui->pushButton_StartScan->setEnabled(false);
    if (_dev.StartScan(0)) {
        _isStartScan = true;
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
}

void SavrinUtility::CloseDeivce()
{
    _dev.CloseDevice();
    // A scan cut short by closing never reports its end; without this reset
    // Start would stay disabled after the next open.
    _isStartScan = false;
    ui->pushButton_Open->setEnabled(true);
    ui->pushButton_StartScan->setEnabled(false);
    ui->pushButton_StopScan->setEnabled(false);
    ui->pushButton_Close->setEnabled(false);
    ui->pushButton_Setting->setEnabled(true);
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
        ui->pushButton_StopScan->setEnabled(true);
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
    if (info == savrin::eError_Disconnected) {
        // The polling thread has ended itself; closing lets the operator
        // open the device again.
        _dev.CloseDevice();
        _isStartScan = false;
    }
    applyButtonRow(info);

    const QString text = errorText(info);
    if (!text.isEmpty())
        QMessageBox::critical(this, QStringLiteral("错误"), text, QMessageBox::Ok);
    _currentState = info;
}

QString SavrinUtility::sheetFolder(int sheetNumber) const
{
    return _imageSaveFolder + "/" + QString::number((sheetNumber - 1) / kSheetsPerFolder + 1);
}

void SavrinUtility::OnDeviceImageGenerated(uchar* fImgBuf, int fBufLen, uchar* bImgBuf, int bBufLen)
{
    const QString name = kSheetPrefix + QString::number(_imageIndex);
    QListWidgetItem* item = new QListWidgetItem(name);
    QFont font = item->font();
    font.setPointSize(kListFontSize);
    item->setFont(font);
    ui->listWidget_ImageList->addItem(item);
    ui->listWidget_ImageList->scrollToBottom();

    const QString folder = sheetFolder(_imageIndex);
    QDir().mkpath(folder);

    if (fImgBuf) {
        const QString path = folder + "/" + name + kFrontSuffix;
        writeFile(path, fImgBuf, fBufLen);
        delete[] fImgBuf;
        ui->frame_Left->setImage(path);
    } else {
        ui->frame_Left->setImage(QString());
    }
    if (bImgBuf) {
        const QString path = folder + "/" + name + kBackSuffix;
        writeFile(path, bImgBuf, bBufLen);
        delete[] bImgBuf;
        ui->frame_Right->setImage(path);
    } else {
        ui->frame_Right->setImage(QString());
    }

    ++_imageIndex;
    if (!ui->pushButton_Save->isEnabled())
        ui->pushButton_Save->setEnabled(true);
}

void SavrinUtility::OnDeviceScanEnd()
{
    _isStartScan = false;
    if (_currentState == savrin::ePaperOn)
        ui->pushButton_StartScan->setEnabled(true);
}

void SavrinUtility::ImageList_ItemChanged(QListWidgetItem* item1, QListWidgetItem* item2)
{
    Q_UNUSED(item2);
    if (!item1)
        return;
    const QString name = item1->text();
    const int number = name.mid(kSheetPrefix.size()).toInt();
    const QString folder = sheetFolder(number);
    ui->frame_Left->setImage(folder + "/" + name + kFrontSuffix);
    ui->frame_Right->setImage(folder + "/" + name + kBackSuffix);
}

void SavrinUtility::SaveImage()
{
    const QString target =
        QFileDialog::getExistingDirectory(this, QStringLiteral("保存到..."), QString(), QFileDialog::ShowDirsOnly);
    if (target.isEmpty())
        return;
    const QList<QListWidgetItem*> selected = ui->listWidget_ImageList->selectedItems();
    if (selected.isEmpty())
        return;

    for (QListWidgetItem* item : selected) {
        const QString name = item->text();
        const QString folder = sheetFolder(name.mid(kSheetPrefix.size()).toInt());
        for (const QString& suffix : {kFrontSuffix, kBackSuffix}) {
            const QString source = folder + "/" + name + suffix;
            // QFile::copy never overwrites an existing target.
            if (QFileInfo::exists(source))
                QFile::copy(source, target + "/" + name + suffix);
        }
    }
    QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("保存完成。"), QMessageBox::Ok);
}

void SavrinUtility::Setting()
{
    ScanSetting dialog(_dev.GetSavrinCfg(), this);
    if (dialog.exec() == QDialog::Accepted)
        _dev.GetSavrinCfg()->SaveToFile(_cfgFilePath);
}

void SavrinUtility::closeEvent(QCloseEvent* event)
{
    if (ui->pushButton_StopScan->isEnabled()) {
        event->ignore();
        return;
    }
    const QMessageBox::StandardButton answer =
        QMessageBox::warning(this, QStringLiteral("提示"), QStringLiteral("退出程序？"),
                             QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok);
    if (answer == QMessageBox::Ok)
        event->accept();
    else
        event->ignore();
}

bool SavrinUtility::DeleteDirectory(const QString& path)
{
    if (path.isEmpty())
        return false;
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
