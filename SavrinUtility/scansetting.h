#pragma once

#include <QDialog>

namespace savrin {
class SavrinConfig;
}
namespace Ui {
class ScanSetting;
}

// Modal dialog that edits the scanner facade's settings object in place: it
// fills its widgets from the object when it opens and writes every setting
// back through the object's setters only when the operator confirms.
class ScanSetting : public QDialog
{
    Q_OBJECT

public:
    ScanSetting(savrin::SavrinConfig* savrinCfg, QWidget* parent = nullptr);
    ~ScanSetting() override;

public slots:
    void Confirm();
    void ImageTypeChanged();
    void checkBox_AutoThreshold_Clicked(bool isChecked);

private:
    void scrollSettingsOnSmallScreens();
    void setLightButtonsEnabled(bool enabled);
    void setFixedThresholdEnabled(bool enabled);

    Ui::ScanSetting* ui;
    savrin::SavrinConfig* _savrinCfg;
};
