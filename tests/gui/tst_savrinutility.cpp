// The main window: its start in the program's directory, the button table,
// sheets written to the scratch folder, listing, saving, the close guard and
// the settings file. With the simulated scanner linked in, the same window is
// also driven through real scans.

#include <QBuffer>
#include <QComboBox>
#include <QFileDialog>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "guitesthelpers.h"
#include "imageview.h"
#include "savrinutility.h"

#ifdef SAVRIN_HAVE_SCANNERSIM
#include "scannersim.h"
#endif

using savrin::eDeviceInfo;

namespace {

const QRgb kFrontColour = qRgb(255, 0, 0);
const QRgb kBackColour = qRgb(0, 0, 255);
const QByteArray kDefaultCfg = QByteArray::fromHex("00c80001000000800701");

// Event codes of the button table besides the device states 0 to 10.
enum Step { SheetDelivered = 100, ScanEnded, ClosePressed, StartSlot };

QByteArray bmpBytes(const QImage& img)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "BMP");
    return bytes;
}

// A buffer as the library hands it over: made with array new, owned by the receiver.
uchar* handOver(const QByteArray& bytes)
{
    uchar* buf = new uchar[bytes.size()];
    memcpy(buf, bytes.constData(), bytes.size());
    return buf;
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

} // namespace

class MainWindowTest : public QObject
{
    Q_OBJECT

private:
    const QString _appDir = QCoreApplication::applicationDirPath();
    std::unique_ptr<ModalDriver> _driver;
    std::unique_ptr<SavrinUtility> _window;

    SavrinUtility* makeWindow()
    {
        _window.reset(new SavrinUtility(qApp, nullptr));
        _window->show();
        if (!QTest::qWaitForWindowExposed(_window.get()))
            qWarning("window not exposed");
        QCoreApplication::processEvents();
        return _window.get();
    }

    QPushButton* button(const char* name) { return _window->findChild<QPushButton*>(name); }
    QListWidget* list() { return _window->findChild<QListWidget*>("listWidget_ImageList"); }
    ImageView* view(const char* name) { return _window->findChild<ImageView*>(name); }

    // Enabled states of Open, Start, Stop, Close, Settings, Save.
    QString buttons()
    {
        QWidget* central = _window->findChild<QWidget*>("centralWidget");
        QString bits;
        for (const char* n : {"pushButton_Open", "pushButton_StartScan", "pushButton_StopScan", "pushButton_Close",
                              "pushButton_Setting", "pushButton_Save"})
            bits += button(n)->isEnabledTo(central) ? '1' : '0';
        return bits;
    }

    QString scratch(const QString& rel) const { return _appDir + "/images/" + rel; }

    void deliver(const QByteArray& front, const QByteArray& back)
    {
        _window->OnDeviceImageGenerated(front.isNull() ? nullptr : handOver(front), front.size(),
                                        back.isNull() ? nullptr : handOver(back), back.size());
    }

    QString cfgPath() const { return _appDir + "/utility.cfg"; }

private slots:
    void init()
    {
#ifdef SAVRIN_HAVE_SCANNERSIM
        scansim::reset();
#endif
        QFile::remove(cfgPath());
        _driver.reset(new ModalDriver);
    }

    void cleanup()
    {
        if (_window) {
            // Sheets and states still queued by the library belong to the
            // window; take them in before it goes.
            _window->CloseDeivce();
            QTest::qWait(20);
            QCoreApplication::processEvents();
        }
        _window.reset();
        _driver.reset();
    }

    void startWritesDefaultsAndEmptiesScratchFolder()
    {
        QTemporaryDir outside;
        writeFile(outside.filePath("keep.txt"), "keep");
        writeFile(scratch("1/图像1_F.bmp"), "old");
        writeFile(scratch("2/sub/图像1001_B.bmp"), "old");
        QFile::link(outside.path(), scratch("2/linked-folder"));
        QFile::link(outside.filePath("keep.txt"), scratch("linked-file"));

        SavrinUtility* w = makeWindow();
        QCOMPARE(w->objectName(), QString("SavrinUtilityClass"));
        QCOMPARE(w->windowTitle(), QString("Savrin阅读机"));
        QCOMPARE(readFile(cfgPath()), kDefaultCfg);
        QVERIFY(QFileInfo(scratch("")).isDir());
        QCOMPARE(QDir(scratch("")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), QStringList());
        // Links were removed as links; what they pointed to is untouched.
        QCOMPARE(readFile(outside.filePath("keep.txt")), QByteArray("keep"));
        QCOMPARE(buttons(), QString("100010"));
        QCOMPARE(driverBoxes(), QStringList());

        // The compiled-in icons and the page backgrounds are really there.
        for (const char* n : {"pushButton_Open", "pushButton_StartScan", "pushButton_StopScan", "pushButton_Close",
                              "pushButton_Setting", "pushButton_Save"})
            QVERIFY2(!button(n)->icon().pixmap(32, 32).isNull(), n);
        const QRgb paper = qRgb(250, 248, 240);
        for (const char* n : {"frame_Left", "frame_Right"}) {
            const QRect page = colourBox(view(n), paper);
            QVERIFY2(page.width() > view(n)->width() / 2 && page.height() > view(n)->height() / 2, n);
        }
    }

    void buttonTable_data()
    {
        QTest::addColumn<QList<int>>("steps");
        QTest::addColumn<QString>("expected"); // Open Start Stop Close Settings Save
        QTest::addColumn<QStringList>("boxes");
        const QStringList none;
        using savrin::ePaperOn;
        QTest::newRow("standby") << QList<int>{savrin::eStandby} << "100110" << none;
        QTest::newRow("paper on") << QList<int>{ePaperOn} << "110110" << none;
        QTest::newRow("scanning") << QList<int>{ePaperOn, savrin::eScanning} << "101010" << none;
        const char* texts[] = {"托盘关闭！", "上盖开启！", "进纸错误！", "升降台错误！",
                               "卡纸！",     "重张！",     "FPGA错误！"};
        for (int e = savrin::eError_TrayClose; e <= savrin::eError_FPGA; ++e)
            QTest::newRow(qPrintable(QString("error %1").arg(e)))
                << QList<int>{savrin::eScanning, e} << "100110" << QStringList{QString("错误|") + texts[e - 3]};
        QTest::newRow("disconnected") << QList<int>{savrin::eScanning, savrin::eError_Disconnected} << "100010"
                                      << QStringList{"错误|与设备的连接中断！"};
        QTest::newRow("value outside the set") << QList<int>{ePaperOn, 42} << "110110" << none;
        QTest::newRow("scan end on paper") << QList<int>{ePaperOn, ScanEnded} << "110110" << none;
        QTest::newRow("scan end on standby") << QList<int>{savrin::eStandby, ScanEnded} << "100110" << none;
        QTest::newRow("sheet delivered") << QList<int>{SheetDelivered} << "100011" << none;
        QTest::newRow("close") << QList<int>{ePaperOn, SheetDelivered, ClosePressed} << "100011" << none;
        // The device is not open, so the facade refuses: the window says so
        // and follows the last state again instead of leaving Start dead.
        QTest::newRow("refused start") << QList<int>{ePaperOn, StartSlot} << "110110"
                                       << QStringList{"提示|扫描未能启动！"};
    }

    void buttonTable()
    {
        QFETCH(QList<int>, steps);
        QFETCH(QString, expected);
        QFETCH(QStringList, boxes);
        SavrinUtility* w = makeWindow();
        const QByteArray sheet = bmpBytes(solidImage(8, 8, kFrontColour));
        for (int step : steps) {
            switch (step) {
            case SheetDelivered:
                deliver(sheet, sheet);
                break;
            case ScanEnded:
                w->OnDeviceScanEnd();
                break;
            case ClosePressed:
                w->CloseDeivce();
                break;
            case StartSlot:
                w->StartScan();
                break;
            default:
                w->OnDeviceInfoChanged(eDeviceInfo(step));
            }
        }
        QCOMPARE(buttons(), expected);
        QCOMPARE(driverBoxes(), boxes);
    }

    void sheetsAreWrittenListedAndShown()
    {
        SavrinUtility* w = makeWindow();
        const QByteArray front1 = bmpBytes(solidImage(40, 60, kFrontColour));
        const QByteArray back1 = bmpBytes(solidImage(40, 60, kBackColour));
        const QByteArray front2 = bmpBytes(solidImage(30, 50, kFrontColour));
        deliver(front1, back1);
        QCOMPARE(readFile(scratch("1/图像1_F.bmp")), front1);
        QCOMPARE(readFile(scratch("1/图像1_B.bmp")), back1);
        QVERIFY(colourBox(view("frame_Right"), kBackColour).isValid());

        // Front only: no back file, and the back view is cleared.
        deliver(front2, QByteArray());
        QCOMPARE(readFile(scratch("1/图像2_F.bmp")), front2);
        QVERIFY(!QFileInfo::exists(scratch("1/图像2_B.bmp")));
        QVERIFY(!colourBox(view("frame_Right"), kBackColour).isValid());
        QVERIFY(colourBox(view("frame_Left"), kFrontColour).isValid());

        QCOMPARE(list()->count(), 2);
        QCOMPARE(list()->item(0)->text(), QString("图像1"));
        QCOMPARE(list()->item(1)->text(), QString("图像2"));
        QCOMPARE(list()->item(1)->font().pointSize(), 16);
        QCOMPARE(list()->currentRow(), -1); // a new sheet does not move the selection
        QVERIFY(button("pushButton_Save")->isEnabled());

        list()->setCurrentRow(0);
        QVERIFY(colourBox(view("frame_Right"), kBackColour).isValid());
        list()->setCurrentRow(1);
        QVERIFY(!colourBox(view("frame_Right"), kBackColour).isValid());
        QVERIFY(colourBox(view("frame_Left"), kFrontColour).isValid());
        Q_UNUSED(w);
    }

    void thousandSheetsPerSubFolder()
    {
        SavrinUtility* w = makeWindow();
        const QByteArray tiny = bmpBytes(solidImage(2, 2, kFrontColour));
        for (int n = 1; n <= 1001; ++n)
            w->OnDeviceImageGenerated(handOver(tiny), tiny.size(), nullptr, 0);
        QVERIFY(QFileInfo::exists(scratch("1/图像1000_F.bmp")));
        QVERIFY(!QFileInfo::exists(scratch("1/图像1001_F.bmp")));
        QCOMPARE(readFile(scratch("2/图像1001_F.bmp")), tiny);
        QCOMPARE(list()->item(999)->text(), QString("图像1000"));
        QCOMPARE(list()->item(1000)->text(), QString("图像1001"));
        // Listed sheets of the second folder are found again.
        list()->setCurrentRow(1000);
        QVERIFY(colourBox(view("frame_Left"), kFrontColour).isValid());
    }

    void saveCopiesSelectedSheetsWithoutOverwriting()
    {
        QTemporaryDir target;
        writeFile(target.filePath("图像2_F.bmp"), "already here");
        makeWindow();
        QList<QByteArray> sent;
        for (int n = 1; n <= 3; ++n) {
            const QByteArray f = bmpBytes(solidImage(10 + n, 10, kFrontColour));
            const QByteArray b = bmpBytes(solidImage(10 + n, 10, kBackColour));
            sent << f << b;
            deliver(f, n == 3 ? QByteArray() : b); // sheet 3 has a front only
        }
        auto chooseFolder = [](const QString& folder) {
            return [folder](QWidget* w) {
                QFileDialog* dialog = qobject_cast<QFileDialog*>(w);
                QVERIFY(dialog);
                QCOMPARE(dialog->windowTitle(), QString("保存到..."));
                if (folder.isEmpty()) {
                    dialog->reject();
                    return;
                }
                dialog->setDirectory(folder);
                static_cast<QDialog*>(dialog)->accept(); // the dialog's own accept checks the folder
            };
        };

        for (int row = 0; row < 3; ++row)
            list()->item(row)->setSelected(true);
        _driver->onDialog(chooseFolder(target.path()));
        button("pushButton_Save")->click();
        QCOMPARE(_driver->pendingDialogs(), 0);
        QCOMPARE(driverBoxes(), QStringList{"提示|保存完成。"});
        QCOMPARE(readFile(target.filePath("图像1_F.bmp")), sent[0]);
        QCOMPARE(readFile(target.filePath("图像1_B.bmp")), sent[1]);
        QCOMPARE(readFile(target.filePath("图像2_F.bmp")), QByteArray("already here"));
        QCOMPARE(readFile(target.filePath("图像2_B.bmp")), sent[3]);
        QCOMPARE(readFile(target.filePath("图像3_F.bmp")), sent[4]);
        QVERIFY(!QFileInfo::exists(target.filePath("图像3_B.bmp")));

        // Nothing selected: the folder is asked for, then nothing happens.
        QTemporaryDir second;
        list()->clearSelection();
        _driver->boxes.clear();
        _driver->onDialog(chooseFolder(second.path()));
        button("pushButton_Save")->click();
        QCOMPARE(_driver->pendingDialogs(), 0);
        QCOMPARE(driverBoxes(), QStringList());
        QCOMPARE(QDir(second.path()).entryList(QDir::Files), QStringList());

        // Cancelled folder dialog: nothing copied, no box.
        list()->item(0)->setSelected(true);
        _driver->onDialog(chooseFolder(QString()));
        button("pushButton_Save")->click();
        QCOMPARE(_driver->pendingDialogs(), 0);
        QCOMPARE(driverBoxes(), QStringList());
    }

    void closeGuard()
    {
        SavrinUtility* w = makeWindow();
        w->OnDeviceInfoChanged(savrin::eScanning);
        QVERIFY(!w->close()); // a scan is running: ignored without a question
        QVERIFY(w->isVisible());
        QCOMPARE(driverBoxes(), QStringList());

        w->OnDeviceInfoChanged(savrin::eStandby);
        _driver->boxAnswer = QMessageBox::Cancel;
        QVERIFY(!w->close());
        QCOMPARE(driverBoxes(), QStringList{"提示|退出程序？"});
        _driver->boxAnswer = QMessageBox::Ok;
        QVERIFY(w->close());
        QVERIFY(!w->isVisible());
    }

    void settingsFileWrittenOnlyOnConfirm()
    {
        QByteArray stored = kDefaultCfg;
        stored[0] = 0x01;
        stored[1] = 0x2c; // 300 dpi
        writeFile(cfgPath(), stored);
        makeWindow();
        QCOMPARE(readFile(cfgPath()), stored);

        auto editDpi = [](const QString& expectShown, const QString& choose, const char* finish) {
            return [=](QWidget* w) {
                QComboBox* dpi = w->findChild<QComboBox*>("comboBox_ImageDPI");
                QVERIFY(dpi);
                QCOMPARE(dpi->currentText(), expectShown);
                dpi->setCurrentText(choose);
                w->findChild<QPushButton*>(finish)->click();
            };
        };
        _driver->onDialog(editDpi("300", "600", "pushButton_Confirm"));
        button("pushButton_Setting")->click();
        QCOMPARE(_driver->pendingDialogs(), 0);
        QByteArray confirmed = stored;
        confirmed[0] = 0x02;
        confirmed[1] = 0x58; // 600 dpi
        QCOMPARE(readFile(cfgPath()), confirmed);

        _driver->onDialog(editDpi("600", "200", "pushButton_Cancel"));
        button("pushButton_Setting")->click();
        QCOMPARE(_driver->pendingDialogs(), 0);
        QCOMPARE(readFile(cfgPath()), confirmed);
    }

#ifdef SAVRIN_HAVE_SCANNERSIM
    void openFailureIsReported()
    {
        scansim::unplug();
        makeWindow();
        button("pushButton_Open")->click();
        QCOMPARE(driverBoxes(), QStringList{"提示|设备连接失败！"});
        QCOMPARE(buttons(), QString("100010"));
    }

    void scanThroughSimulator()
    {
        SavrinUtility* w = makeWindow();
        button("pushButton_Open")->click();
        QCOMPARE(buttons().mid(0, 1) + buttons().mid(3, 2), QString("010")); // Open off, Close on, Settings off
        scansim::addSheets(3);
        QTRY_VERIFY_WITH_TIMEOUT(button("pushButton_StartScan")->isEnabled(), 10000);

        button("pushButton_StartScan")->click();
        QVERIFY(!button("pushButton_StartScan")->isEnabled());
        // Paper still reported ready while the scan runs must not offer Start.
        w->OnDeviceInfoChanged(savrin::ePaperOn);
        QVERIFY(!button("pushButton_StartScan")->isEnabled());

        QTRY_COMPARE_WITH_TIMEOUT(list()->count(), 3, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(buttons(), QString("000101"), 10000); // standby, tray empty
        for (int n = 1; n <= 3; ++n) {
            for (scansim::Side side : {scansim::Side::Front, scansim::Side::Back}) {
                const QString path =
                    scratch(QString("1/图像%1%2").arg(n).arg(side == scansim::Side::Front ? "_F.bmp" : "_B.bmp"));
                const QImage img = QImage(path).convertToFormat(QImage::Format_Grayscale8);
                QVERIFY2(!img.isNull(), qPrintable(path));
                scansim::Image page;
                page.width = img.width();
                page.height = img.height();
                page.channels = 1;
                for (int y = 0; y < img.height(); ++y)
                    page.pixels.insert(page.pixels.end(), img.constScanLine(y), img.constScanLine(y) + img.width());
                int number = 0;
                scansim::Side read = scansim::Side::Front;
                QVERIFY2(scansim::readChartCode(page, number, read), qPrintable(path));
                QCOMPARE(number, n);
                QVERIFY(read == side);
            }
        }
        QCOMPARE(driverBoxes(), QStringList());

        // The scan's end allows the next one.
        scansim::addSheets(1);
        QTRY_VERIFY_WITH_TIMEOUT(button("pushButton_StartScan")->isEnabled(), 10000);
        button("pushButton_Close")->click();
        QCOMPARE(buttons(), QString("100011"));
    }

    void frontOnlyScanWritesFrontFiles()
    {
        QByteArray cfg = kDefaultCfg;
        cfg[2] = 1; // front only
        writeFile(cfgPath(), cfg);
        makeWindow();
        button("pushButton_Open")->click();
        scansim::addSheets(1);
        QTRY_VERIFY_WITH_TIMEOUT(button("pushButton_StartScan")->isEnabled(), 10000);
        button("pushButton_StartScan")->click();
        QTRY_COMPARE_WITH_TIMEOUT(list()->count(), 1, 30000);
        QVERIFY(!QImage(scratch("1/图像1_F.bmp")).isNull());
        QVERIFY(!QFileInfo::exists(scratch("1/图像1_B.bmp")));
    }

    void stopEndsScanAndGuardsClose()
    {
        SavrinUtility* w = makeWindow();
        scansim::setRate(40);
        scansim::addSheets(6);
        button("pushButton_Open")->click();
        QTRY_VERIFY_WITH_TIMEOUT(button("pushButton_StartScan")->isEnabled(), 10000);
        button("pushButton_StartScan")->click();
        QTRY_VERIFY_WITH_TIMEOUT(button("pushButton_StopScan")->isEnabled(), 10000);
        QVERIFY(!w->close());
        QCOMPARE(driverBoxes(), QStringList());

        button("pushButton_StopScan")->click();
        QVERIFY(!button("pushButton_StopScan")->isEnabled());
        // Sheets left in the tray: paper on, and after the scan's end Start returns.
        QTRY_VERIFY_WITH_TIMEOUT(button("pushButton_StartScan")->isEnabled(), 30000);
        QVERIFY(scansim::traySheets() > 0);
        QCOMPARE(driverBoxes(), QStringList());
    }

    void deviceErrorIsShownAndButtonsRecover()
    {
        makeWindow();
        scansim::Sheet jam;
        jam.errorBits = 0x04;
        scansim::loadTray({jam});
        button("pushButton_Open")->click();
        QTRY_VERIFY_WITH_TIMEOUT(button("pushButton_StartScan")->isEnabled(), 10000);
        button("pushButton_StartScan")->click();
        QTRY_VERIFY_WITH_TIMEOUT(driverBoxes().contains("错误|卡纸！"), 20000);
        // The device stays open and the next state reports move the buttons on.
        QTRY_VERIFY_WITH_TIMEOUT(button("pushButton_Close")->isEnabled() && !button("pushButton_StopScan")->isEnabled(),
                                 10000);
        QVERIFY(!button("pushButton_Open")->isEnabled());
    }

    void lostConnectionClosesAndReopens()
    {
        makeWindow();
        button("pushButton_Open")->click();
        scansim::unplug();
        QTRY_COMPARE_WITH_TIMEOUT(driverBoxes(), QStringList{"错误|与设备的连接中断！"}, 10000);
        QCOMPARE(buttons(), QString("100010"));
        QVERIFY(!scansim::deviceOpen());

        scansim::plug();
        button("pushButton_Open")->click();
        QCOMPARE(buttons().mid(0, 1), QString("0"));
        scansim::addSheets(1);
        QTRY_VERIFY_WITH_TIMEOUT(button("pushButton_StartScan")->isEnabled(), 10000);
    }

    void closingDuringStartKeepsNextScanPossible()
    {
        makeWindow();
        scansim::setRate(20);
        scansim::addSheets(3);
        button("pushButton_Open")->click();
        QTRY_VERIFY_WITH_TIMEOUT(button("pushButton_StartScan")->isEnabled(), 10000);
        button("pushButton_StartScan")->click();
        // Closed before the scan is reported: no end of scan will ever come.
        QVERIFY(button("pushButton_Close")->isEnabled());
        button("pushButton_Close")->click();
        QCOMPARE(buttons().mid(0, 5), QString("10001"));
        // Power-cycled scanner, sheets still in the tray.
        scansim::unplug();
        scansim::plug();
        QCoreApplication::processEvents();
        button("pushButton_Open")->click();
        QTRY_VERIFY_WITH_TIMEOUT(button("pushButton_StartScan")->isEnabled(), 10000);
    }

    void refusedStartFollowsState()
    {
        makeWindow();
        button("pushButton_Open")->click();
        QCoreApplication::processEvents();
        _window->StartScan(); // tray empty: the scanner is not ready
        QCOMPARE(driverBoxes(), QStringList{"提示|扫描未能启动！"});
        QCOMPARE(button("pushButton_StartScan")->isEnabled(), false);
        scansim::addSheets(1);
        QTRY_VERIFY_WITH_TIMEOUT(button("pushButton_StartScan")->isEnabled(), 10000);
    }
#endif

private:
    QStringList driverBoxes() const
    {
        return _driver->boxes;
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The framework's own folder dialog, which the test can fill in.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    app.setQuitOnLastWindowClosed(false);
    MainWindowTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_savrinutility.moc"
