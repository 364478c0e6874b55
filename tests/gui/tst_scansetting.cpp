// The scan settings dialog against a real settings object: how it is filled,
// its enabling rules, and what confirm and cancel write back.

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include "guitesthelpers.h"
#include "savrinconfig.h"
#include "savrinscan.h"
#include "scansetting.h"

namespace {

// Snapshot of the settings that one dialog can change, so a test can compare them in a single
// QCOMPARE. It is an aggregate filled by position, in read() and in literals such as {600, 2, 0,
// 200, 4, false}. Five members are plain ints, so swapping two of them would still compile and
// silently mix up the values.
struct Settings {
    int dpi, side, type, threshold, light;
    bool doubleCheck;
    // Compares each field; one left out here would let an unwanted write to that setting pass
    // unnoticed in the cancel test.
    bool operator==(const Settings& o) const
    {
        return dpi == o.dpi && side == o.side && type == o.type && threshold == o.threshold && light == o.light &&
               doubleCheck == o.doubleCheck;
    }
};

// Copies the values out through the getters, so the result stays as it was when the config changes
// later. The narrower getter types widen to int, and the threshold keeps its sign, so -1 for
// automatic survives.
Settings read(const savrin::SavrinConfig* c)
{
    return {c->getDPI(),        c->getScanSide(),       c->getImageType(), c->getWhiteBlackThreshold(),
            c->getLightColor(), c->isDoublePaperCheck()};
}

// QCOMPARE finds this overload by argument-dependent lookup, which is why it sits in the same
// namespace as the struct. Without it a failed comparison would not show the values. The returned
// text is heap memory that the test framework frees.
char* toString(const Settings& s)
{
    return QTest::toString(QString("dpi %1 side %2 type %3 threshold %4 light %5 double %6")
                               .arg(s.dpi)
                               .arg(s.side)
                               .arg(s.type)
                               .arg(s.threshold)
                               .arg(s.light)
                               .arg(s.doubleCheck));
}

} // namespace

// Each test makes its own SavrinScan and works on the config obtained from it, so no setting
// carries over between tests or rows. The scan object is declared before the dialog and therefore
// outlives it, which matters because the dialog works on the scan's config when it is confirmed.
class ScanSettingTest : public QObject
{
    Q_OBJECT

private:
    // Shared by the tests that load a file; the folder is removed together with the test object.
    QTemporaryDir _dir;

    // Finds a dialog child by object name and type. A miss ends the whole test program through
    // qFatal, so callers can use the result without a null check. Renaming a widget in the dialog
    // means changing the names used here too.
    template <typename T> static T* w(QDialog& d, const char* name)
    {
        // The result is also null when the name exists but belongs to a widget of another class.
        T* widget = d.findChild<T*>(name);
        if (!widget)
            qFatal("no widget %s", name);
        return widget;
    }

    // Loads a settings object from the 10 bytes of a settings file, the way
    // values that no setter accepts reach the dialog.
    void loadFile(savrin::SavrinConfig* cfg, const QByteArray& bytes)
    {
        QString path = _dir.filePath("utility.cfg");
        QFile f(path);
        // Truncating matters because each load reuses the same file name, and bytes of an earlier
        // row must not remain.
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        // Closing flushes the buffered bytes; the config opens the file by its path and could
        // otherwise find it empty.
        f.close();
        cfg->ReadFromFile(path);
    }

    // Builds the file image without any range check, so a test can store values the dialog would
    // never produce. The parameter types fix the layout: 2 + 1 + 1 + 4 + 1 + 1 = 10 bytes.
    // Changing a type or the order would shift the fields after it.
    static QByteArray cfgBytes(quint16 dpi, quint8 side, quint8 type, qint32 threshold, quint8 light, bool dbl)
    {
        QByteArray b;
        QDataStream s(&b, QIODevice::WriteOnly);
        // QDataStream writes big-endian by default: a dpi of 200 becomes 00 c8, a threshold of 77
        // becomes 00 00 00 4d, and -1 becomes ff ff ff ff.
        s << dpi << side << type << threshold << light << dbl;
        return b;
    }

    // Radio buttons and check boxes react only on their indicator and label,
    // not on the whole stretched widget.
    static void clickIndicator(QAbstractButton* button)
    {
        // Six pixels from the left edge at half height hits the indicator. The default click
        // position is the widget's centre, which can lie to the right of a short label.
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(6, button->height() / 2));
    }

    // Condenses the enabling rules into one string, a digit per widget in the order of the list
    // below: the lamps white, green, red, blue, then automatic, slider and spin box. "1111100"
    // thus means that the lamps and the automatic box can be used but the fixed value cannot. The
    // expected strings in the tests depend on this order.
    static QString enabledMap(QDialog& d)
    {
        QString m;
        for (const char* n :
             {"radioButton_LightWhite", "radioButton_LightGreen", "radioButton_LightRed", "radioButton_LightBlue",
              "checkBox_AutoThreshold", "horizontalSlider_FixedThreshold", "spinBox_FixedThreshold"})
            m += d.findChild<QWidget*>(n)->isEnabled() ? '1' : '0';
        return m;
    }

private slots:
    // Uses the config just as a new SavrinScan provides it, with no file loaded and no setter
    // called, so the expected values are the built-in defaults.
    void firstStartSettings()
    {
        savrin::SavrinScan scan;
        ScanSetting d(scan.GetSavrinCfg(), nullptr);
        QCOMPARE(d.objectName(), QString("ScanSetting"));
        QCOMPARE(d.windowTitle(), QString("扫描设置"));
        // Qt 5 gives dialogs a question-mark button in the title bar unless this flag is cleared.
        QVERIFY(!(d.windowFlags() & Qt::WindowContextHelpButtonHint));
        QCOMPARE(w<QComboBox>(d, "comboBox_ImageDPI")->currentText(), QString("200"));
        QCOMPARE(w<QComboBox>(d, "comboBox_ScanSide")->currentText(), QString("正反面"));
        QVERIFY(w<QRadioButton>(d, "radioButton_TypeGray")->isChecked());
        QVERIFY(!w<QCheckBox>(d, "checkBox_AutoThreshold")->isChecked());
        QCOMPARE(w<QSlider>(d, "horizontalSlider_FixedThreshold")->value(), 128);
        QCOMPARE(w<QSpinBox>(d, "spinBox_FixedThreshold")->value(), 128);
        QVERIFY(w<QRadioButton>(d, "radioButton_LightWhite")->isChecked());
        QVERIFY(w<QCheckBox>(d, "checkBox_DoubleCheck")->isChecked());
        // Grey: the lamps can be chosen, the threshold cannot.
        QCOMPARE(enabledMap(d), QString("1111000"));
        // The dialog is never shown here. QWidget::focusWidget() still names the child that would
        // get the focus once the window is active.
        QCOMPARE(d.focusWidget(), w<QPushButton>(d, "pushButton_Confirm"));
    }

    void thresholdRoundTrip_data()
    {
        // A threshold outside -1 and 1 to 254 in the file is replaced by the
        // default 128 when the file is read.
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("loaded");
        QTest::addColumn<bool>("autoChecked");
        QTest::addColumn<int>("shown");
        QTest::addColumn<int>("written");
        // The automatic row is the one where the shown and the written value differ: the slider
        // and spin box show 128, yet confirming must write -1, because the ticked box takes
        // precedence over the number.
        QTest::newRow("automatic") << -1 << -1 << true << 128 << -1;
        QTest::newRow("0 is refused") << 0 << 128 << false << 128 << 128;
        QTest::newRow("255 is refused") << 255 << 128 << false << 128 << 128;
        QTest::newRow("fixed 77") << 77 << 77 << false << 77 << 77;
    }

    // Follows one stored threshold through three stages: what the config holds after reading, what
    // the widgets show, and what confirming writes back. Checking the config first tells a fault
    // in file reading from one in the dialog.
    void thresholdRoundTrip()
    {
        QFETCH(int, stored);
        QFETCH(int, loaded);
        QFETCH(bool, autoChecked);
        QFETCH(int, shown);
        QFETCH(int, written);
        savrin::SavrinScan scan;
        savrin::SavrinConfig* cfg = scan.GetSavrinCfg();
        // Type 0 is black-and-white, the type in which the threshold widgets can be enabled; the
        // other values are valid, so only the threshold varies between rows.
        loadFile(cfg, cfgBytes(200, 0, 0, stored, 7, true));
        QCOMPARE(cfg->getWhiteBlackThreshold(), loaded);

        ScanSetting d(cfg, nullptr);
        QCOMPARE(w<QCheckBox>(d, "checkBox_AutoThreshold")->isChecked(), autoChecked);
        QCOMPARE(w<QSlider>(d, "horizontalSlider_FixedThreshold")->value(), shown);
        QCOMPARE(w<QSpinBox>(d, "spinBox_FixedThreshold")->value(), shown);
        // Black-and-white: the fixed value is editable only without automatic.
        QCOMPARE(enabledMap(d), autoChecked ? QString("1111100") : QString("1111111"));
        // click() triggers the button directly, so the dialog need not be visible.
        w<QPushButton>(d, "pushButton_Confirm")->click();
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(cfg->getWhiteBlackThreshold(), written);
    }

    void enablingFollowsImageType_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("radio");
        QTest::addColumn<QString>("enabled"); // lights W G R B, auto, slider, spin
        QTest::newRow("black and white") << 0 << "radioButton_TypeWhiteBlack"
                                         << "1111111";
        QTest::newRow("grey") << 1 << "radioButton_TypeGray"
                              << "1111000";
        QTest::newRow("colour") << 2 << "radioButton_TypeColor"
                                << "0000000";
    }

    // Checks the rules twice, once as set up from the config and once after clicks, since the
    // dialog could get one path right and the other wrong.
    void enablingFollowsImageType()
    {
        QFETCH(int, type);
        QFETCH(QString, radio);
        QFETCH(QString, enabled);
        savrin::SavrinScan scan;
        savrin::SavrinConfig* cfg = scan.GetSavrinCfg();
        cfg->setImageType(uchar(type));
        // A fixed threshold leaves the automatic box unticked. With -1 the black-and-white row
        // would give "1111100" instead of "1111111".
        cfg->setWhiteBlackThreshold(90);
        ScanSetting d(cfg, nullptr);
        QVERIFY(w<QRadioButton>(d, radio.toLatin1())->isChecked());
        QCOMPARE(enabledMap(d), enabled);

        // Reaching the same type by clicking from another one gives the same rules.
        d.show();
        // Once shown, the widgets have their laid-out sizes, which clickIndicator() needs to work
        // out the click position.
        QVERIFY(waitExposed(&d));
        // The detour must go through a type other than the one tested, or the first click would
        // change nothing. Types 0 and 1 go through colour, where the seven widgets are disabled,
        // so they must also be enabled again; type 2 goes through grey.
        const char* other = type == 2 ? "radioButton_TypeGray" : "radioButton_TypeColor";
        clickIndicator(w<QRadioButton>(d, other));
        clickIndicator(w<QRadioButton>(d, radio.toLatin1()));
        QVERIFY(w<QRadioButton>(d, radio.toLatin1())->isChecked());
        QCOMPARE(enabledMap(d), enabled);
    }

    // Ticks and unticks the automatic box, then passes through colour and back. Disabling the
    // threshold widgets must not alter them: the box stays unticked and the value stays at 77.
    void switchingTypeKeepsThresholdChoice()
    {
        savrin::SavrinScan scan;
        savrin::SavrinConfig* cfg = scan.GetSavrinCfg();
        cfg->setImageType(0);
        cfg->setWhiteBlackThreshold(77);
        ScanSetting d(cfg, nullptr);
        d.show();
        QVERIFY(waitExposed(&d));
        QCheckBox* autoBox = w<QCheckBox>(d, "checkBox_AutoThreshold");

        clickIndicator(autoBox);
        QVERIFY(autoBox->isChecked());
        QCOMPARE(enabledMap(d), QString("1111100"));
        clickIndicator(autoBox);
        QCOMPARE(enabledMap(d), QString("1111111"));

        clickIndicator(w<QRadioButton>(d, "radioButton_TypeColor"));
        QCOMPARE(enabledMap(d), QString("0000000"));
        clickIndicator(w<QRadioButton>(d, "radioButton_TypeWhiteBlack"));
        QCOMPARE(enabledMap(d), QString("1111111"));
        QVERIFY(!autoBox->isChecked());
        QCOMPARE(w<QSpinBox>(d, "spinBox_FixedThreshold")->value(), 77);
    }

    // Starts with the red lamp, stored as 1, clicks green and then switches to colour. Confirming
    // must write type 2 but leave the lamp at 1, so a lamp picked before the switch to colour is
    // not stored.
    void colourKeepsTheLamp()
    {
        savrin::SavrinScan scan;
        savrin::SavrinConfig* cfg = scan.GetSavrinCfg();
        cfg->setLightColor(1);
        ScanSetting d(cfg, nullptr);
        d.show();
        QVERIFY(waitExposed(&d));
        QVERIFY(w<QRadioButton>(d, "radioButton_LightRed")->isChecked());
        clickIndicator(w<QRadioButton>(d, "radioButton_LightGreen"));
        QVERIFY(w<QRadioButton>(d, "radioButton_LightGreen")->isChecked());
        clickIndicator(w<QRadioButton>(d, "radioButton_TypeColor"));
        QTest::mouseClick(w<QPushButton>(d, "pushButton_Confirm"), Qt::LeftButton);
        QCOMPARE(cfg->getImageType(), uchar(2));
        QCOMPARE(cfg->getLightColor(), uchar(1));
    }

    // Moves each setting away from its default of 200 dpi, side 0, grey, 128, white and double
    // check on, so a widget that confirming forgets shows up as an old value.
    void confirmWritesEveryWidget()
    {
        savrin::SavrinScan scan;
        savrin::SavrinConfig* cfg = scan.GetSavrinCfg();
        ScanSetting d(cfg, nullptr);
        d.show();
        QVERIFY(waitExposed(&d));
        w<QComboBox>(d, "comboBox_ImageDPI")->setCurrentText("600");
        w<QComboBox>(d, "comboBox_ScanSide")->setCurrentIndex(2);
        clickIndicator(w<QRadioButton>(d, "radioButton_TypeWhiteBlack"));
        w<QSpinBox>(d, "spinBox_FixedThreshold")->setValue(200);
        // Only the spin box was set; the slider must have followed it.
        QCOMPARE(w<QSlider>(d, "horizontalSlider_FixedThreshold")->value(), 200);
        clickIndicator(w<QRadioButton>(d, "radioButton_LightBlue"));
        clickIndicator(w<QCheckBox>(d, "checkBox_DoubleCheck"));
        QTest::mouseClick(w<QPushButton>(d, "pushButton_Confirm"), Qt::LeftButton);
        QCOMPARE(d.result(), int(QDialog::Accepted));
        // The parentheses around the literal are needed: the preprocessor would otherwise take the
        // commas inside the braces as separators of macro arguments.
        QCOMPARE(read(cfg), (Settings{600, 2, 0, 200, 4, false}));
    }

    // Changes the widgets for all six settings and then cancels; the config must equal the
    // snapshot taken before.
    void cancelWritesNothing()
    {
        savrin::SavrinScan scan;
        savrin::SavrinConfig* cfg = scan.GetSavrinCfg();
        cfg->setDPI(300);
        cfg->setImageType(0);
        cfg->setWhiteBlackThreshold(-1);
        // Taken before the dialog is built, so a write made while the dialog fills its widgets
        // would be caught as well.
        const Settings before = read(cfg);
        ScanSetting d(cfg, nullptr);
        d.show();
        QVERIFY(waitExposed(&d));
        w<QComboBox>(d, "comboBox_ImageDPI")->setCurrentText("600");
        w<QComboBox>(d, "comboBox_ScanSide")->setCurrentIndex(1);
        // The stored -1 has ticked this box, so the click unticks it and enables the slider.
        clickIndicator(w<QCheckBox>(d, "checkBox_AutoThreshold"));
        w<QSlider>(d, "horizontalSlider_FixedThreshold")->setValue(10);
        clickIndicator(w<QRadioButton>(d, "radioButton_LightGreen"));
        clickIndicator(w<QCheckBox>(d, "checkBox_DoubleCheck"));
        // The type is changed last because grey disables the threshold widgets, and a disabled
        // check box ignores mouse clicks.
        clickIndicator(w<QRadioButton>(d, "radioButton_TypeGray"));
        QTest::mouseClick(w<QPushButton>(d, "pushButton_Cancel"), Qt::LeftButton);
        QCOMPARE(d.result(), int(QDialog::Rejected));
        QCOMPARE(read(cfg), before);
    }

    // Enter confirms, whatever the operator changed last: 确认 is the
    // dialog's default button and stays so when the focus moves on.
    void enterConfirms_data()
    {
        // The word selects a branch in the test. "none" matches no branch, so there the settings
        // must come out of confirming unchanged.
        QTest::addColumn<QString>("change");
        QTest::newRow("nothing changed") << "none";
        QTest::newRow("resolution chosen with the keyboard") << "dpi";
        QTest::newRow("radio button clicked") << "radio";
        QTest::newRow("threshold typed") << "spin";
        QTest::newRow("tabbed past 取消") << "tab";
    }

    void enterConfirms()
    {
        QFETCH(QString, change);
        savrin::SavrinScan scan;
        savrin::SavrinConfig* cfg = scan.GetSavrinCfg();
        // The spin box must be enabled for the "spin" row, since a disabled widget cannot take the
        // focus; with grey, the default, it would be disabled.
        cfg->setImageType(0);
        ScanSetting d(cfg, nullptr);
        d.show();
        QVERIFY(waitExposed(&d));
        QPushButton* confirm = w<QPushButton>(d, "pushButton_Confirm");
        QPushButton* cancel = w<QPushButton>(d, "pushButton_Cancel");
        QVERIFY(confirm->isDefault());
        QVERIFY(!cancel->isDefault());

        // Starts from the current settings, and each branch alters only the field it touches. The
        // final comparison therefore also shows that Enter wrote nothing else.
        Settings expected = read(cfg);
        if (change == "dpi") {
            QComboBox* dpi = w<QComboBox>(d, "comboBox_ImageDPI");
            dpi->setFocus();
            // One step down the list leads from the default 200 to the next entry, 300.
            QTest::keyClick(dpi, Qt::Key_Down);
            expected.dpi = 300;
        } else if (change == "radio") {
            clickIndicator(w<QRadioButton>(d, "radioButton_LightRed"));
            expected.light = 1;
        } else if (change == "spin") {
            QSpinBox* spin = w<QSpinBox>(d, "spinBox_FixedThreshold");
            spin->setFocus();
            // Selecting first makes the typed digits replace the shown 128 instead of being added
            // to it.
            spin->selectAll();
            QTest::keyClicks(spin, "77");
            expected.threshold = 77;
        } else if (change == "tab") {
            cancel->setFocus();
            QTest::keyClick(cancel, Qt::Key_Tab);
            QVERIFY(QApplication::focusWidget() != cancel);
        }
        // The key goes to the widget that has the focus, as with a real keyboard. It confirms only
        // if that widget lets it through to the dialog, which then presses its default button.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QVERIFY(!d.isVisible());
        QCOMPARE(read(cfg), expected);
    }

    void tabEntersGroupsAtTheCheckedButton_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("light");
        QTest::addColumn<QStringList>("stops"); // after the scan side, in Tab order
        // Each radio group counts as a single stop, at its checked button. Disabled widgets are
        // skipped, so grey drops the three threshold stops and colour drops the lamps too.
        QTest::newRow("black and white, red")
            << 0 << 1
            << QStringList{"radioButton_TypeWhiteBlack", "checkBox_AutoThreshold", "horizontalSlider_FixedThreshold",
                           "spinBox_FixedThreshold",     "radioButton_LightRed",   "checkBox_DoubleCheck"};
        QTest::newRow("grey, blue") << 1 << 4
                                    << QStringList{"radioButton_TypeGray", "radioButton_LightBlue",
                                                   "checkBox_DoubleCheck"};
        QTest::newRow("colour") << 2 << 7 << QStringList{"radioButton_TypeColor", "checkBox_DoubleCheck"};
    }

    // Records where each Tab press lands, beginning at the scan side, and compares the whole list
    // so that a failure shows the complete order.
    void tabEntersGroupsAtTheCheckedButton()
    {
        QFETCH(int, type);
        QFETCH(int, light);
        QFETCH(QStringList, stops);
        savrin::SavrinScan scan;
        savrin::SavrinConfig* cfg = scan.GetSavrinCfg();
        cfg->setImageType(uchar(type));
        cfg->setLightColor(uchar(light));
        ScanSetting d(cfg, nullptr);
        d.show();
        QVERIFY(waitExposed(&d));
        d.activateWindow();
        // QApplication::focusWidget() is null while no window of the program is active, and the
        // key clicks below need a widget to go to.
        QVERIFY(QTest::qWaitForWindowActive(&d, testtime::ms(guitest::kShortWait)));
        w<QComboBox>(d, "comboBox_ScanSide")->setFocus();
        QStringList seen;
        for (int i = 0; i < stops.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            seen << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(seen, stops);
        // Choosing another button moves the group's tab stop to it.
        if (type != 2) {
            clickIndicator(w<QRadioButton>(d, "radioButton_TypeGray"));
            // The click has moved the focus to the radio button, so it is put back in front of the
            // group before Tab is pressed again.
            w<QComboBox>(d, "comboBox_ScanSide")->setFocus();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget()->objectName(), QString("radioButton_TypeGray"));
        }
    }

    void damagedFileValuesAreNotWrittenBack()
    {
        // DPI 250, side 7 and lamp 3 in a settings file are replaced by their
        // defaults when it is read: the dialog shows and confirms those.
        savrin::SavrinScan scan;
        savrin::SavrinConfig* cfg = scan.GetSavrinCfg();
        // All ten bytes are present, and the type, threshold and double check are valid, so only
        // the three out-of-range fields are replaced.
        loadFile(cfg, cfgBytes(250, 7, 1, 128, 3, true));
        ScanSetting d(cfg, nullptr);
        QCOMPARE(w<QComboBox>(d, "comboBox_ImageDPI")->currentText(), QString("200"));
        QCOMPARE(w<QComboBox>(d, "comboBox_ScanSide")->currentIndex(), 0);
        QVERIFY(w<QRadioButton>(d, "radioButton_LightWhite")->isChecked());
        w<QPushButton>(d, "pushButton_Confirm")->click();
        QCOMPARE(cfg->getDPI(), ushort(200));
        QCOMPARE(cfg->getScanSide(), uchar(0));
        QCOMPARE(cfg->getLightColor(), uchar(7));
    }
};

// Creates the QApplication that the widgets need and runs the private slots in order of
// declaration, with each _data slot supplying the rows of its test.
QTEST_MAIN(ScanSettingTest)
#include "tst_scansetting.moc"
