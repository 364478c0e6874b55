#pragma once

#include <QMainWindow>
#include <QString>

#include "savrinscan.h"

class QApplication;
class QCloseEvent;
class QListWidgetItem;
namespace Ui {
class SavrinUtilityClass;
}

// The program's main window. It owns the scanner facade for the whole run,
// follows the states the library reports with its six buttons, writes every
// delivered sheet into the scratch folder "images" beside the program, lists
// the sheets and shows the selected one's two sides.
class SavrinUtility : public QMainWindow
{
    Q_OBJECT

public:
    SavrinUtility(QApplication* app, QWidget* parent = nullptr);
    ~SavrinUtility() override;

protected:
    void closeEvent(QCloseEvent* event) override;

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

private:
    bool DeleteDirectory(const QString& path);
    void applyButtonRow(savrin::eDeviceInfo info);
    QString sheetFolder(int sheetNumber) const;

    Ui::SavrinUtilityClass* ui;
    savrin::SavrinScan _dev;
    savrin::eDeviceInfo _currentState;
    bool _isStartScan;
    QString _imageSaveFolder;
    int _imageIndex;
    QString _cfgFilePath;
};
