/*
 * Fills a settings dialog from a SavrinConfig, keeps its controls consistent while the user
 * changes them, and writes the choices back on confirmation. The constructor copies each stored
 * value into its widget, then enables only the controls that matter for the image type. The change
 * handlers apply the same enabling rules later, so both places must agree. Until Confirm runs, the
 * config stays untouched. The config is held by pointer and is not deleted here, so it must
 * outlive the dialog.
 */
#include "scansetting.h"

#include <QButtonGroup>
#include <QScrollArea>
#include <QVBoxLayout>

#include "savrinconfig.h"
#include "screenfit.h"
#include "ui_scansetting.h"

namespace {
// Light source codes: one bit per colour of lamp.
const uchar kLightRed = 1;
const uchar kLightGreen = 2;
const uchar kLightBlue = 4;
// The three lamp bits together: 1 + 2 + 4 = 7.
const uchar kLightWhite = 7;

const uchar kTypeWhiteBlack = 0;
const uchar kTypeGray = 1;
const uchar kTypeColor = 2;

// Confirm stores this value for automatic; on reading, any negative threshold counts as automatic.
const int kThresholdAuto = -1;
// Only a resting place for the slider while automatic is on. It becomes the real threshold if the
// user clears the box and confirms without moving the slider.
const int kThresholdShownForAuto = 128;

// Tab enters an exclusive group at its checked button (the arrow keys move
// within the group); with none checked, every button is a tab stop.
void tabToCheckedButton(QButtonGroup* group)
{
    QAbstractButton* checked = group->checkedButton();
    for (QAbstractButton* b : group->buttons())
        b->setFocusPolicy(!checked || b == checked ? Qt::StrongFocus : Qt::ClickFocus);
}
} // namespace

ScanSetting::ScanSetting(savrin::SavrinConfig* savrinCfg, QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::ScanSetting)
    , _savrinCfg(savrinCfg)
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    scrollSettingsOnSmallScreens();

    // findText gives -1 for a resolution the list does not offer; the form then keeps its own
    // selection, and Confirm stores that one.
    const int dpiIndex = ui->comboBox_ImageDPI->findText(QString::number(_savrinCfg->getDPI()));
    if (dpiIndex >= 0)
        ui->comboBox_ImageDPI->setCurrentIndex(dpiIndex);

    // A side code outside the list (from a damaged settings file) keeps the
    // first item; an empty selection would be written back as code 255.
    const int side = _savrinCfg->getScanSide();
    if (side < ui->comboBox_ScanSide->count())
        ui->comboBox_ScanSide->setCurrentIndex(side);

    // The slider clamps a stored value outside 1-254 into its range; the spin
    // box follows it through the form's connection.
    const int threshold = _savrinCfg->getWhiteBlackThreshold();
    // A stored -1 ticks the box and shows 128; a stored 90 clears it and shows 90. This has to
    // precede the image type switch, which reads the box.
    if (threshold < 0) {
        ui->checkBox_AutoThreshold->setChecked(true);
        ui->horizontalSlider_FixedThreshold->setValue(kThresholdShownForAuto);
    } else {
        ui->checkBox_AutoThreshold->setChecked(false);
        ui->horizontalSlider_FixedThreshold->setValue(threshold);
    }

    // Separate groups keep the type and the lamp exclusive independently of each other. The dialog
    // owns both as their parent.
    QButtonGroup* typeGroup = new QButtonGroup(this);
    typeGroup->addButton(ui->radioButton_TypeColor);
    typeGroup->addButton(ui->radioButton_TypeGray);
    typeGroup->addButton(ui->radioButton_TypeWhiteBlack);
    QButtonGroup* lightGroup = new QButtonGroup(this);
    lightGroup->addButton(ui->radioButton_LightWhite);
    lightGroup->addButton(ui->radioButton_LightRed);
    lightGroup->addButton(ui->radioButton_LightGreen);
    lightGroup->addButton(ui->radioButton_LightBlue);

    // Any code other than colour or grey, a damaged one included, is shown as black-and-white, and
    // Confirm then stores 0.
    switch (_savrinCfg->getImageType()) {
    case kTypeColor:
        ui->radioButton_TypeColor->setChecked(true);
        setLightButtonsEnabled(false);
        ui->checkBox_AutoThreshold->setEnabled(false);
        setFixedThresholdEnabled(false);
        break;
    case kTypeGray:
        ui->radioButton_TypeGray->setChecked(true);
        ui->checkBox_AutoThreshold->setEnabled(false);
        setFixedThresholdEnabled(false);
        break;
    default:
        ui->radioButton_TypeWhiteBlack->setChecked(true);
        ui->checkBox_AutoThreshold->setEnabled(true);
        setFixedThresholdEnabled(!ui->checkBox_AutoThreshold->isChecked());
        break;
    }

    switch (_savrinCfg->getLightColor()) {
    case kLightRed:
        ui->radioButton_LightRed->setChecked(true);
        break;
    case kLightGreen:
        ui->radioButton_LightGreen->setChecked(true);
        break;
    case kLightBlue:
        ui->radioButton_LightBlue->setChecked(true);
        break;
    case kLightWhite:
        ui->radioButton_LightWhite->setChecked(true);
        break;
    // A combination such as 3 matches no button, so the form's own lamp selection stays as it is.
    default:
        break;
    }

    // The first call covers the buttons checked above, before the connection existed; the
    // connection covers later changes. The lambda copies the group pointer, so it stays valid
    // after the loop.
    for (QButtonGroup* group : {typeGroup, lightGroup}) {
        tabToCheckedButton(group);
        connect(group, QOverload<QAbstractButton*, bool>::of(&QButtonGroup::buttonToggled), this,
                [group] { tabToCheckedButton(group); });
    }

    ui->checkBox_DoubleCheck->setChecked(_savrinCfg->isDoublePaperCheck());
    ui->pushButton_Confirm->setFocus();
}

// Moves the settings into a scroll area after noting the dialog's natural size, because a scroll
// area's size hint is capped and could make the dialog open too small.
void ScanSetting::scrollSettingsOnSmallScreens()
{
    // At a large scale factor the settings are taller than the screen: they
    // scroll, and 确认 and 取消 stay in view below them.
    const QSize natural = sizeHint().expandedTo(size());
    QWidget* settings = new QWidget;
    settings->setObjectName(QStringLiteral("widget_Settings"));
    QVBoxLayout* column = new QVBoxLayout(settings);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(ui->verticalLayout_2->spacing());
    // Adding a part to the new column reparents it, but the ui pointers still refer to the same
    // widgets, so the rest of the class works unchanged.
    QWidget* const parts[] = {ui->groupBox_2, ui->groupBox, ui->groupBox_3, ui->checkBox_DoubleCheck};
    for (QWidget* part : parts) {
        ui->verticalLayout_2->removeWidget(part);
        column->addWidget(part);
    }
    QScrollArea* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("scrollArea_Settings"));
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the settings follow the area's width instead of staying at their own size.
    scroll->setWidgetResizable(true);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidget(settings);
    // Position 0 puts the area above the buttons; stretch 1 gives it the spare height.
    ui->verticalLayout_2->insertWidget(0, scroll, 1);
    // Moved widgets went to the end of the focus chain: the form's order again.
    QWidget* const order[] = {ui->comboBox_ImageDPI,
                              ui->comboBox_ScanSide,
                              ui->radioButton_TypeWhiteBlack,
                              ui->checkBox_AutoThreshold,
                              ui->horizontalSlider_FixedThreshold,
                              ui->spinBox_FixedThreshold,
                              ui->radioButton_TypeGray,
                              ui->radioButton_TypeColor,
                              ui->radioButton_LightWhite,
                              ui->radioButton_LightGreen,
                              ui->radioButton_LightRed,
                              ui->radioButton_LightBlue,
                              ui->checkBox_DoubleCheck,
                              ui->pushButton_Confirm,
                              ui->pushButton_Cancel};
    // Chains neighbours pairwise: 15 widgets make 14 links.
    for (size_t i = 1; i < sizeof(order) / sizeof(order[0]); ++i)
        setTabOrder(order[i - 1], order[i]);
    resize(natural);
    fitToScreen(this);
}

ScanSetting::~ScanSetting()
{
    // The form object is not a QObject child, so it needs its own delete; the groups and the
    // scroll area go with the dialog.
    delete ui;
}

// Disabling does not uncheck, so the chosen lamp is still there when the user returns from colour
// to grey.
void ScanSetting::setLightButtonsEnabled(bool enabled)
{
    ui->radioButton_LightWhite->setEnabled(enabled);
    ui->radioButton_LightGreen->setEnabled(enabled);
    ui->radioButton_LightRed->setEnabled(enabled);
    ui->radioButton_LightBlue->setEnabled(enabled);
}

void ScanSetting::setFixedThresholdEnabled(bool enabled)
{
    ui->horizontalSlider_FixedThreshold->setEnabled(enabled);
    ui->spinBox_FixedThreshold->setEnabled(enabled);
}

// Colour disables lamps and threshold, grey only the threshold. Black-and-white enables both, with
// the slider and spin box usable only while automatic is off.
void ScanSetting::ImageTypeChanged()
{
    setLightButtonsEnabled(!ui->radioButton_TypeColor->isChecked());
    if (ui->radioButton_TypeWhiteBlack->isChecked()) {
        ui->checkBox_AutoThreshold->setEnabled(true);
        setFixedThresholdEnabled(!ui->checkBox_AutoThreshold->isChecked());
    } else {
        ui->checkBox_AutoThreshold->setEnabled(false);
        setFixedThresholdEnabled(false);
    }
}

void ScanSetting::checkBox_AutoThreshold_Clicked(bool isChecked)
{
    setFixedThresholdEnabled(!isChecked);
}

void ScanSetting::Confirm()
{
    // The item's text is the value, so items must be plain numbers: "300" is stored as 300.
    _savrinCfg->setDPI(ui->comboBox_ImageDPI->currentText().toUShort());
    // The item's position is the side code, so reordering the list would change what is stored.
    _savrinCfg->setScanSide(uchar(ui->comboBox_ScanSide->currentIndex()));

    // The lamp is meaningless for colour scans, which light all three; its
    // stored value is kept for a later grey or black-and-white scan.
    if (ui->radioButton_TypeColor->isChecked()) {
        _savrinCfg->setImageType(kTypeColor);
    } else if (ui->radioButton_TypeGray->isChecked() || ui->radioButton_TypeWhiteBlack->isChecked()) {
        _savrinCfg->setImageType(ui->radioButton_TypeGray->isChecked() ? kTypeGray : kTypeWhiteBlack);
        if (ui->radioButton_LightRed->isChecked())
            _savrinCfg->setLightColor(kLightRed);
        else if (ui->radioButton_LightGreen->isChecked())
            _savrinCfg->setLightColor(kLightGreen);
        else if (ui->radioButton_LightBlue->isChecked())
            _savrinCfg->setLightColor(kLightBlue);
        else if (ui->radioButton_LightWhite->isChecked())
            _savrinCfg->setLightColor(kLightWhite);
    }

    // Stored for every image type, even while these controls are disabled. Automatic overwrites a
    // fixed value: after 90 is replaced by -1, the next opening shows 128.
    if (ui->checkBox_AutoThreshold->isChecked())
        _savrinCfg->setWhiteBlackThreshold(kThresholdAuto);
    else
        _savrinCfg->setWhiteBlackThreshold(ui->spinBox_FixedThreshold->value());

    _savrinCfg->setDoublePaperCheck(ui->checkBox_DoubleCheck->isChecked());
    // Comes last, so the config is complete when the dialog reports acceptance.
    accept();
}
