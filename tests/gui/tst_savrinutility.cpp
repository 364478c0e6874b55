// The main window: its start in the program's directory, the button table,
// sheets written to the scratch folder, listing, saving, the close guard and
// the settings file. With the simulated scanner linked in, the same window is
// also driven through real scans.

#include <QBuffer>
#include <QComboBox>
#include <QFileDialog>
#include <QListWidget>
#include <QAction>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>
#include <linux/magic.h>
#include <memory>
#include <sys/vfs.h>

#include "guitesthelpers.h"
#include "imageview.h"
#include "savrinutility.h"
#include "sheetlistdelegate.h"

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
        if (!waitExposed(_window.get()))
            qWarning("window not exposed");
        // What the window asks at its start, it asks once it is shown.
        if (!guitest::waitFor([&] { return _window->startQuestionsDone(); }))
            qWarning("the start questions were not done");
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
        settle();
    }

    // Files are written and previews made on the store's thread: wait for
    // them and take in what it reported.
    void settle()
    {
        _window->waitForFiles();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    QString status(const char* label) { return _window->findChild<QLabel*>(label)->text(); }

    QString cfgPath() const { return _appDir + "/utility.cfg"; }

#ifdef SAVRIN_HAVE_SCANNERSIM
    // The number and side drawn on a sheet file's chart; false when the file
    // or its code cannot be read.
    static bool readChart(const QString& path, int& number, scansim::Side& side)
    {
        const QImage img = QImage(path).convertToFormat(QImage::Format_Grayscale8);
        if (img.isNull())
            return false;
        scansim::Image page;
        page.width = img.width();
        page.height = img.height();
        page.channels = 1;
        for (int y = 0; y < img.height(); ++y)
            page.pixels.insert(page.pixels.end(), img.constScanLine(y), img.constScanLine(y) + img.width());
        return scansim::readChartCode(page, number, side);
    }

    // Waits until the window has taken in the end of the scan under way:
    // only then is Start offered again, and only with paper in the tray, so
    // a sheet is put in once an emptied tray has brought the scanner to standby.
    bool waitForScanEnd()
    {
        QPushButton* start = button("pushButton_StartScan");
        if (!guitest::waitFor([&] { return start->isEnabled() || status("label_DeviceState") == "待机"; }, 30000))
            return false;
        if (!start->isEnabled() && scansim::traySheets() == 0)
            scansim::addSheets(1);
        return guitest::waitFor([&] { return start->isEnabled(); }, 30000);
    }
#endif

private slots:
    void initTestCase()
    {
        // Sheets that a run of this test which was killed left in the
        // scratch folder beside the binary would be offered again.
        QDir(scratch("")).removeRecursively();
    }

    void init()
    {
#ifdef SAVRIN_HAVE_SCANNERSIM
        scansim::reset();
#endif
        QFile::remove(cfgPath());
        QFile::remove(_appDir + "/folders.ini");
        _driver.reset(new ModalDriver);
    }

    void cleanup()
    {
        if (_window) {
            // Sheets and states still queued by the library belong to the
            // window; take them in before it goes. Closing joins the
            // library's threads, so everything they sent is queued by then.
            _window->CloseDeivce();
            QCoreApplication::processEvents();
            settle();
        }
        _window.reset();
        _driver.reset();
    }

    void startWritesDefaultsAndEmptiesScratchFolder()
    {
        QTemporaryDir outside;
        writeFile(outside.filePath("keep.txt"), "keep");
        writeFile(scratch("1/图像1_F.bmp"), "old");
        writeFile(scratch("2/图像1001_B.bmp"), "old");
        writeFile(scratch("2/sub/图像1002_B.bmp"), "not in its place");
        QFile::link(outside.path(), scratch("2/linked-folder"));
        QFile::link(outside.filePath("keep.txt"), scratch("linked-file"));

        _driver->boxAnswer = QMessageBox::Yes;
        SavrinUtility* w = makeWindow();
        QCOMPARE(w->objectName(), QString("SavrinUtilityClass"));
        QCOMPARE(w->windowTitle(), QString("Savrin阅读机"));
        QCOMPARE(readFile(cfgPath()), kDefaultCfg);
        QVERIFY(QFileInfo(scratch("")).isDir());
        QCOMPARE(QDir(scratch("")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), QStringList());
        // Links were removed as links; what they pointed to is untouched.
        QCOMPARE(readFile(outside.filePath("keep.txt")), QByteArray("keep"));
        QCOMPARE(buttons(), QString("100010"));
        // Sheets of an earlier run are only deleted after asking.
        QCOMPARE(driverBoxes().size(), 1);
        QVERIFY2(driverBoxes()[0].startsWith("提示|扫描文件夹中有上次运行留下的 2 张图像（图像1、图像1001）"),
                 qPrintable(driverBoxes()[0]));
        QCOMPARE(status("label_DeviceState"), QString("设备未连接"));
        QCOMPARE(list()->count(), 0);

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

    void earlierSheetsKeptWhenTheOperatorSaysSo()
    {
        const QByteArray one = bmpBytes(solidImage(8, 8, kFrontColour));
        writeFile(scratch("1/图像1_F.bmp"), one);
        writeFile(scratch("1/图像1_B.bmp"), one);
        writeFile(scratch("1/图像3_F.bmp"), one);
        writeFile(scratch("1/图像4_F.bmp.Ab12Cd"), "half written");
        writeFile(scratch("1/notes.txt"), "not a sheet");
        QTemporaryDir outside;
        QVERIFY(QFile::link(outside.path(), scratch("2")));
        _driver->boxAnswer = QMessageBox::No;
        makeWindow();
        QCOMPARE(driverBoxes().size(), 1);
        // Asked over the window once it is shown, centred on it.
        QVERIFY(_driver->overShownWindow.value(0));
        QVERIFY2(_driver->offCentre.value(0).manhattanLength() <= 2,
                 qPrintable(QString("%1,%2").arg(_driver->offCentre[0].x()).arg(_driver->offCentre[0].y())));
        QCOMPARE(list()->count(), 2);
        QCOMPARE(list()->item(0)->text(), QString("图像1"));
        QCOMPARE(list()->item(1)->text(), QString("图像3"));
        QCOMPARE(readFile(scratch("1/图像1_F.bmp")), one);
        QVERIFY(!QFileInfo::exists(scratch("1/图像4_F.bmp.Ab12Cd")));
        QVERIFY(!QFileInfo(scratch("2")).isSymLink());
        QVERIFY(QDir(outside.path()).exists());
        QCOMPARE(_window->unsavedSheets(), 2);
        // Numbering goes on after the kept sheets: nothing is overwritten.
        deliver(bmpBytes(solidImage(9, 9, kBackColour)), QByteArray());
        QCOMPARE(list()->item(2)->text(), QString("图像4"));
        QCOMPARE(readFile(scratch("1/图像1_F.bmp")), one);
        QVERIFY(!QImage(scratch("1/图像4_F.bmp")).isNull());
    }

    void scratchFolderLinkIsReplacedNotFollowed()
    {
        QTemporaryDir outside;
        writeFile(outside.filePath("1/图像1_F.bmp"), "someone else's");
        // The scratch folder of the previous test goes first.
        if (QFileInfo(_appDir + "/images").isSymLink())
            QFile::remove(_appDir + "/images");
        else
            QDir(_appDir + "/images").removeRecursively();
        QVERIFY(QFile::link(outside.path(), _appDir + "/images"));
        makeWindow();
        QCOMPARE(driverBoxes(), QStringList());
        QCOMPARE(readFile(outside.filePath("1/图像1_F.bmp")), QByteArray("someone else's"));
        const QFileInfo scratchInfo(_appDir + "/images");
        QVERIFY(!scratchInfo.isSymLink());
        QVERIFY(scratchInfo.isDir());
        deliver(bmpBytes(solidImage(8, 8, kFrontColour)), QByteArray());
        QVERIFY(QFileInfo::exists(scratch("1/图像1_F.bmp")));
        QCOMPARE(QDir(outside.filePath("1")).entryList(QDir::Files), QStringList{"图像1_F.bmp"});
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
        // Outside a scan no sheet is named; each box says what to do.
        const char* texts[] = {"托盘关闭：请打开托盘",
                               "上盖开启：请合上上盖",
                               "进纸错误：请取出进纸器中的纸，理齐后重新放入进纸器",
                               "升降台错误：请取出进纸器中的纸，关闭设备后重新打开",
                               "卡纸：请取出卡住的纸并重新放入进纸器",
                               "重张：请将粘在一起的纸分开，重新放入进纸器",
                               "FPGA错误：请关闭设备电源后重新打开，再点击“打开”"};
        for (int e = savrin::eError_TrayClose; e <= savrin::eError_FPGA; ++e)
            QTest::newRow(qPrintable(QString("error %1").arg(e)))
                << QList<int>{savrin::eScanning, e} << "100110" << QStringList{QString("错误|") + texts[e - 3]};
        QTest::newRow("disconnected") << QList<int>{savrin::eScanning, savrin::eError_Disconnected} << "100010"
                                      << QStringList{
                                             "错误|与设备的连接中断：请检查设备的电源和数据线，然后点击“打开”重新连接"};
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
        // The error stays in the status bar after its box is closed.
        QCOMPARE(status("label_LastError"),
                 boxes.isEmpty() || boxes[0].startsWith("提示") ? QString() : boxes[0].mid(3));
    }

    // Many lost sheets still make one box of a screenful; every one of them
    // is in its details.
    void manyLostSheetsFitOneBox()
    {
        SavrinUtility* w = makeWindow();
        for (int n = 1; n <= 25; ++n)
            w->OnDeviceSheetLost(n, "why");
        QCOMPARE(status("label_SheetLost"), QString("第 25 张纸未能扫描：why"));
        w->OnDeviceScanEnd();
        QCOMPARE(driverBoxes().size(), 1);
        const QString box = driverBoxes()[0];
        QVERIFY2(box.startsWith("错误|本次扫描有 25 张纸未能扫描：\n第 1 张纸：why\n"), qPrintable(box));
        // As many as fit the screen, at most 20.
        const int shown = box.count("张纸：why");
        QVERIFY2(shown >= 3 && shown <= 20, qPrintable(box));
        QVERIFY2(box.endsWith(QString("第 %1 张纸：why\n（其余 %2 张见详细信息）\n\n请将这些纸重新放入进纸器扫描。")
                                  .arg(shown)
                                  .arg(25 - shown)),
                 qPrintable(box));
        QCOMPARE(_driver->details.value(0).split('\n').size(), 25);
        QVERIFY(_driver->details.value(0).endsWith("第 25 张纸：why"));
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
        settle();
        QVERIFY(colourBox(view("frame_Right"), kBackColour).isValid());
        list()->setCurrentRow(1);
        settle();
        QVERIFY(!colourBox(view("frame_Right"), kBackColour).isValid());
        QVERIFY(colourBox(view("frame_Left"), kFrontColour).isValid());
        Q_UNUSED(w);
    }

    void thousandSheetsPerSubFolder_data()
    {
        QTest::addColumn<int>("kept"); // the highest sheet kept from an earlier run, 0 for none
        QTest::newRow("all delivered in one burst") << 0;
        // Numbering goes on after the kept sheet: the same boundary with
        // three sheets delivered instead of a thousand and one.
        QTest::newRow("after a kept sheet 998") << 998;
    }

    void thousandSheetsPerSubFolder()
    {
        QFETCH(int, kept);
        if (kept == 0 && guitest::underThreadSanitizer())
            QSKIP("under the thread checker the form after a kept sheet crosses the same boundary");
        const QByteArray tiny = bmpBytes(solidImage(2, 2, kFrontColour));
        if (kept) {
            QDir(scratch("")).removeRecursively();
            writeFile(scratch(QString("1/图像%1_F.bmp").arg(kept)), tiny);
            _driver->boxAnswer = QMessageBox::No; // keep it
        }
        SavrinUtility* w = makeWindow();
        QCOMPARE(list()->count(), kept ? 1 : 0);
        for (int n = kept + 1; n <= 1001; ++n)
            w->OnDeviceImageGenerated(handOver(tiny), tiny.size(), nullptr, 0);
        settle();
        QVERIFY(QFileInfo::exists(scratch("1/图像1000_F.bmp")));
        QVERIFY(!QFileInfo::exists(scratch("1/图像1001_F.bmp")));
        QCOMPARE(readFile(scratch("2/图像1001_F.bmp")), tiny);
        QCOMPARE(list()->count(), kept ? 1001 - kept + 1 : 1001);
        const int last = list()->count() - 1;
        QCOMPARE(list()->item(last - 1)->text(), QString("图像1000"));
        QCOMPARE(list()->item(last)->text(), QString("图像1001"));
        // Listed sheets of the second folder are found again.
        list()->setCurrentRow(last);
        settle();
        QVERIFY(colourBox(view("frame_Left"), kFrontColour).isValid());
    }

    void saveReportsExistingFilesAndOffersFreeNames()
    {
        QTemporaryDir target;
        writeFile(target.filePath("图像2_F.bmp"), "already here");
        writeFile(target.filePath("图像5_B.bmp"), "older scan");
        makeWindow();
        QList<QByteArray> sent;
        for (int n = 1; n <= 3; ++n) {
            const QByteArray f = bmpBytes(solidImage(10 + n, 10, kFrontColour));
            const QByteArray b = bmpBytes(solidImage(10 + n, 10, kBackColour));
            sent << f << b;
            deliver(f, n == 3 ? QByteArray() : b); // sheet 3 has a front only
        }
        QCOMPARE(_window->unsavedSheets(), 3);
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

        // Nothing selected: said at once, no folder is asked for.
        button("pushButton_Save")->click();
        QCOMPARE(driverBoxes(), QStringList{"提示|请先在列表中选择要保存的图像。"});

        // Sheet 2 collides: it is named, nothing is overwritten, and declining
        // the offer leaves it unsaved.
        for (int row = 0; row < 3; ++row)
            list()->item(row)->setSelected(true);
        _driver->boxes.clear();
        _driver->boxAnswer = QMessageBox::No;
        _driver->onDialog(chooseFolder(target.path()));
        button("pushButton_Save")->click();
        QCOMPARE(_driver->pendingDialogs(), 0);
        QCOMPARE(driverBoxes(),
                 QStringList{"提示|已保存 2 张图像。\n目标文件夹中已有同名文件，以下 1 张图像尚未保存：\n图像2\n\n"
                             "要改用新名称（图像6）保存它们吗？"});
        QCOMPARE(readFile(target.filePath("图像1_F.bmp")), sent[0]);
        QCOMPARE(readFile(target.filePath("图像1_B.bmp")), sent[1]);
        QCOMPARE(readFile(target.filePath("图像2_F.bmp")), QByteArray("already here"));
        QVERIFY(!QFileInfo::exists(target.filePath("图像2_B.bmp"))); // a sheet is kept whole
        QCOMPARE(readFile(target.filePath("图像3_F.bmp")), sent[4]);
        QVERIFY(!QFileInfo::exists(target.filePath("图像3_B.bmp")));
        QCOMPARE(_window->unsavedSheets(), 1);

        // Again, accepting the offer: 1 and 3 now collide too and go after
        // the highest number in the folder.
        _driver->boxes.clear();
        _driver->boxAnswer = QMessageBox::Yes;
        _driver->onDialog(chooseFolder(target.path()));
        button("pushButton_Save")->click();
        QCOMPARE(driverBoxes().size(), 2);
        QVERIFY2(driverBoxes()[0].contains("图像1、图像2、图像3") && driverBoxes()[0].contains("图像6、图像7、图像8"),
                 qPrintable(driverBoxes()[0]));
        QCOMPARE(driverBoxes()[1], QString("提示|保存完成。\n图像1 → 图像6\n图像2 → 图像7\n图像3 → 图像8"));
        QCOMPARE(readFile(target.filePath("图像6_F.bmp")), sent[0]);
        QCOMPARE(readFile(target.filePath("图像7_F.bmp")), sent[2]);
        QCOMPARE(readFile(target.filePath("图像7_B.bmp")), sent[3]);
        QCOMPARE(readFile(target.filePath("图像8_F.bmp")), sent[4]);
        QCOMPARE(readFile(target.filePath("图像5_B.bmp")), QByteArray("older scan"));
        QCOMPARE(_window->unsavedSheets(), 0);

        // A fresh folder: plain success; a cancelled dialog: nothing at all.
        QTemporaryDir second;
        _driver->boxes.clear();
        _driver->onDialog(chooseFolder(second.path()));
        button("pushButton_Save")->click();
        QCOMPARE(driverBoxes(), QStringList{"提示|保存完成。"});
        QCOMPARE(QDir(second.path()).entryList(QDir::Files).size(), 5);
        _driver->boxes.clear();
        _driver->onDialog(chooseFolder(QString()));
        button("pushButton_Save")->click();
        QCOMPARE(_driver->pendingDialogs(), 0);
        QCOMPARE(driverBoxes(), QStringList());
    }

    // The names offered for a sheet whose name is taken are free in the
    // folder and not those of this run's sheets still to be saved.
    void offeredNamesSkipThisRunsUnsavedSheets()
    {
        QTemporaryDir target;
        writeFile(target.filePath("图像2_F.bmp"), "already here");
        writeFile(target.filePath("图像5_B.bmp"), "older scan");
        makeWindow();
        const QByteArray page = bmpBytes(solidImage(12, 10, kFrontColour));
        for (int n = 1; n <= 7; ++n)
            deliver(page, page);
        list()->item(1)->setSelected(true); // 图像2 only
        _driver->boxAnswer = QMessageBox::Yes;
        _driver->onDialog([&](QWidget* w) {
            QFileDialog* dialog = qobject_cast<QFileDialog*>(w);
            QVERIFY(dialog);
            dialog->setDirectory(target.path());
            static_cast<QDialog*>(dialog)->accept();
        });
        button("pushButton_Save")->click();
        // 6 and 7 are this run's, still unsaved: 图像8 is offered.
        QCOMPARE(driverBoxes(), QStringList({"提示|目标文件夹中已有同名文件，以下 1 张图像尚未保存：\n图像2\n\n"
                                             "要改用新名称（图像8）保存它们吗？",
                                             "提示|保存完成。\n图像2 → 图像8"}));
        QCOMPARE(readFile(target.filePath("图像8_F.bmp")), page);
        QCOMPARE(readFile(target.filePath("图像2_F.bmp")), QByteArray("already here"));
    }

    // Each dialog opens where the operator last chose a folder for the same
    // purpose, also after a restart; the first time in the home folder.
    void fileDialogsRememberTheirFolders()
    {
        QTemporaryDir images, pdfs;
        QString opened;
        auto choose = [&](const QString& path) {
            _driver->onDialog([&, path](QWidget* w) {
                QFileDialog* dialog = qobject_cast<QFileDialog*>(w);
                QVERIFY(dialog);
                opened = dialog->directory().absolutePath();
                if (dialog->acceptMode() == QFileDialog::AcceptSave)
                    QVERIFY(enterFilePath(dialog, path));
                else
                    dialog->setDirectory(path);
                static_cast<QDialog*>(dialog)->accept();
            });
        };
        for (int run = 0; run < 2; ++run) {
            makeWindow();
            deliver(bmpBytes(solidImage(12, 10, kFrontColour)), QByteArray());
            list()->item(0)->setSelected(true);
            choose(images.path());
            button("pushButton_Save")->click();
            QCOMPARE(opened, run == 0 ? QDir::homePath() : images.path());
            choose(pdfs.filePath(QString("run%1.pdf").arg(run)));
            _window->SaveAsPdf();
            QCOMPARE(opened, run == 0 ? QDir::homePath() : pdfs.path());
            WAIT_VERIFY(QFileInfo::exists(pdfs.filePath(QString("run%1.pdf").arg(run))), 20000);
            WAIT_VERIFY(!driverBoxes().isEmpty() && driverBoxes().last().startsWith("提示|PDF已保存"), 20000);
            cleanup();
            _driver.reset(new ModalDriver);
        }
    }

    void closeGuard()
    {
        SavrinUtility* w = makeWindow();
        _driver->boxAnswer = QMessageBox::Cancel;
        QVERIFY(!w->close());
        QCOMPARE(driverBoxes(), QStringList{"提示|退出程序？"});

        // Unsaved sheets are counted in the question.
        const QByteArray sheet = bmpBytes(solidImage(8, 8, kFrontColour));
        deliver(sheet, sheet);
        deliver(sheet, sheet);
        _driver->boxes.clear();
        QVERIFY(!w->close());
        QCOMPARE(driverBoxes(), QStringList{"提示|有 2 张图像尚未保存，退出后将被删除。\n退出程序？"});
        _driver->boxAnswer = QMessageBox::Ok;
        QVERIFY(w->close());
        QVERIFY(!w->isVisible());
    }

    void staleStateNotStoredAfterErrorBox()
    {
        // A state that arrives while the box of an earlier one is open is the
        // newer one: the status and the next scan end follow it.
        SavrinUtility* w = makeWindow();
        QTimer::singleShot(0, w, [w] { w->OnDeviceInfoChanged(savrin::ePaperOn); });
        w->OnDeviceInfoChanged(savrin::eError_Jam);
        QCOMPARE(driverBoxes(), QStringList{"错误|卡纸：请取出卡住的纸并重新放入进纸器"});
        button("pushButton_StartScan")->setEnabled(false);
        w->OnDeviceScanEnd();
        QVERIFY(button("pushButton_StartScan")->isEnabled());
    }

    void keyboardShortcutsInTooltips()
    {
        makeWindow();
        const struct {
            const char* name;
            QKeySequence keys;
        } expected[] = {{"pushButton_Open", QKeySequence("Ctrl+O")},  {"pushButton_StartScan", QKeySequence("F5")},
                        {"pushButton_StopScan", QKeySequence("Esc")}, {"pushButton_Close", QKeySequence("Ctrl+W")},
                        {"pushButton_Setting", QKeySequence("Ctrl+,")}, {"pushButton_Save", QKeySequence("Ctrl+S")}};
        for (const auto& e : expected) {
            QCOMPARE(button(e.name)->shortcut(), e.keys);
            QVERIFY2(button(e.name)->toolTip().contains(e.keys.toString(QKeySequence::NativeText)), e.name);
        }
        // The shortcut really clicks: Ctrl+S with nothing listed is refused
        // while Save is disabled, and works once it is enabled.
        _window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(_window.get(), testtime::ms(guitest::kShortWait)));
        // A shortcut presses its button visibly (pressed at once, while the
        // key is handled) and clicks it shortly after; a button that was not
        // pressed is not clicked later.
        QSignalSpy pressed(button("pushButton_Save"), &QAbstractButton::pressed);
        QTest::keyClick(_window->windowHandle(), Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(pressed.count(), 0);
        QVERIFY(!button("pushButton_Save")->isDown());
        QCOMPARE(driverBoxes(), QStringList());
        button("pushButton_Save")->setEnabled(true);
        QTest::keyClick(_window->windowHandle(), Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(pressed.count(), 1);
        WAIT_COMPARE(driverBoxes(), QStringList{"提示|请先在列表中选择要保存的图像。"}, guitest::kShortWait);
    }

    void windowKeepsTextsWholeAndFitsTheScreen()
    {
        SavrinUtility* w = makeWindow();
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        QVERIFY2(w->height() <= screen.height() && w->width() <= screen.width(),
                 qPrintable(QString("%1x%2 on %3x%4").arg(w->width()).arg(w->height()).arg(screen.width()).arg(screen.height())));
        w->resize(200, 150);
        QCoreApplication::processEvents();
        QVERIFY(w->width() >= w->minimumWidth() && w->minimumWidth() > 200);
        for (QPushButton* b : w->findChildren<QPushButton*>()) {
            const int needed = b->fontMetrics().horizontalAdvance(b->text()) + b->iconSize().width();
            QVERIFY2(b->width() >= needed, qPrintable(b->objectName()));
        }
    }

    void blankSheetsAreMarkedInGrey()
    {
        makeWindow();
        // 2 x 2.8 inches at the default 200 dpi; the "text" is a dark bar
        // in the middle, away from the edges.
        const QImage white = solidImage(400, 560, qRgb(250, 250, 250));
        QImage printed = white;
        QPainter(&printed).fillRect(120, 260, 160, 24, Qt::black);
        QImage specks = white; // scanner dust: single dark pixels
        for (int i = 0; i < 12; ++i)
            specks.setPixel(90 + i * 17, 100 + i * 31, qRgb(20, 20, 20));
        deliver(bmpBytes(white), bmpBytes(specks));
        deliver(bmpBytes(printed), bmpBytes(white));
        deliver(bmpBytes(white), bmpBytes(printed));
        deliver(bmpBytes(printed), bmpBytes(printed));
        deliver(bmpBytes(white), QByteArray()); // front only, blank
        const QStringList marks = {"（空白）", "（背面空白）", "（正面空白）", "", "（空白）"};
        QCOMPARE(list()->count(), marks.size());
        for (int row = 0; row < marks.size(); ++row) {
            QCOMPARE(list()->item(row)->data(SheetListDelegate::MarkRole).toString(), marks[row]);
            QCOMPARE(list()->item(row)->text(), QString("图像%1").arg(row + 1)); // the name stays the name
        }
        // The mark is drawn in grey after the name.
        const QRect first = list()->visualItemRect(list()->item(0));
        const QImage drawn = list()->viewport()->grab(first).toImage().convertToFormat(QImage::Format_RGB32);
        const int nameEnd = QFontMetrics(list()->item(0)->font()).horizontalAdvance("图像1");
        int greyRight = 0, greyLeft = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                if ((drawn.pixel(x, y) & 0xFFFFFF) == 0x808080)
                    ++(x > nameEnd ? greyRight : greyLeft);
        // (the black name's antialiased edges may hold a few such pixels)
        QVERIFY2(greyRight > 20 && greyRight > 10 * greyLeft, qPrintable(QString("%1 %2").arg(greyRight).arg(greyLeft)));
    }

    void pdfOfSelectedSheets()
    {
        if (QStandardPaths::findExecutable("pdfinfo").isEmpty())
            QSKIP("pdfinfo (poppler-utils) is not installed");
        QTemporaryDir target;
        const QString pdf = target.filePath("scan.pdf");
        // Under the thread checker the text recognition (whose engine loads
        // its models on every worker of every export) would cost most of the
        // test: there the pages go without a text layer, through the same
        // export. The cancel test below keeps it.
        QTemporaryDir noRecognitionData;
        const QByteArray savedData = qgetenv("TESSDATA_PREFIX");
        const bool hadData = qEnvironmentVariableIsSet("TESSDATA_PREFIX");
        const auto restore = qScopeGuard([&] {
            if (hadData)
                qputenv("TESSDATA_PREFIX", savedData);
            else
                qunsetenv("TESSDATA_PREFIX");
        });
        if (guitest::underThreadSanitizer())
            qputenv("TESSDATA_PREFIX", QFile::encodeName(noRecognitionData.path()));
        makeWindow();
        // Sheet sizes tell the pages apart: at 200 dpi, 2 px = 0.72 pt.
        deliver(bmpBytes(solidImage(200, 300, kFrontColour)), bmpBytes(solidImage(210, 300, kBackColour)));
        deliver(bmpBytes(solidImage(220, 300, kFrontColour)), bmpBytes(solidImage(230, 300, kBackColour)));
        deliver(bmpBytes(solidImage(240, 300, kFrontColour)), QByteArray());
        QAction* action = list()->findChild<QAction*>("action_SaveAsPdf");
        QVERIFY(action);
        QCOMPARE(action->text(), QString("另存为PDF…"));
        QVERIFY(list()->actions().contains(action));

        // Nothing selected: said, no dialog.
        action->trigger();
        QCOMPARE(driverBoxes(), QStringList{"提示|请先在列表中选择要保存的图像。"});

        auto chooseFile = [](const QString& path) {
            return [path](QWidget* w) {
                QFileDialog* dialog = qobject_cast<QFileDialog*>(w);
                QVERIFY(dialog);
                QCOMPARE(dialog->windowTitle(), QString("另存为PDF"));
                // Ended at once: the dialog's own accept races with its
                // folder model still loading and may clear the name.
                QVERIFY(enterFilePath(dialog, path));
                static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
            };
        };
        list()->item(2)->setSelected(true);
        list()->item(0)->setSelected(true);
        _driver->boxes.clear();
        _driver->onDialog(chooseFile(target.filePath("scan"))); // the ending is added
        action->trigger();
        WAIT_COMPARE(driverBoxes(), QStringList{"提示|PDF已保存：\n" + pdf}, 60000);
        QCOMPARE(_window->unsavedSheets(), 1);

        QProcess info;
        info.start("pdfinfo", {"-f", "1", "-l", "5", pdf});
        QVERIFY(info.waitForFinished(testtime::ms(30000)));
        const QString out = QString::fromUtf8(info.readAllStandardOutput());
        QVERIFY2(out.contains(QRegularExpression("Pages:\\s+3\\n")), qPrintable(out));
        // Sheet order, front before back: 200, 210 and 240 pixels wide.
        QVERIFY2(out.contains(QRegularExpression("Page\\s+1 size:\\s+72 x 108 pts")), qPrintable(out));
        QVERIFY2(out.contains(QRegularExpression("Page\\s+2 size:\\s+75.6 x 108 pts")), qPrintable(out));
        QVERIFY2(out.contains(QRegularExpression("Page\\s+3 size:\\s+86.4 x 108 pts")), qPrintable(out));

        // An existing file is replaced only when the operator says so.
        const QByteArray first = readFile(pdf);
        list()->clearSelection();
        list()->item(1)->setSelected(true);
        _driver->boxes.clear();
        _driver->boxAnswer = QMessageBox::No;
        _driver->onDialog(chooseFile(pdf));
        action->trigger();
        QCOMPARE(driverBoxes(), QStringList{"提示|文件“" + pdf + "”已存在。\n要替换它吗？"});
        // Declined: no export was started (it would show its progress as
        // the step ends), and the file is as it was.
        QProgressDialog* progress = _window->findChild<QProgressDialog*>("progress_Pdf");
        QVERIFY(!progress || !progress->isVisible());
        QCOMPARE(readFile(pdf), first);

        _driver->boxes.clear();
        _driver->boxAnswer = QMessageBox::Yes;
        _driver->onDialog(chooseFile(pdf));
        action->trigger();
        WAIT_COMPARE(driverBoxes().size(), 2, 60000);
        QCOMPARE(driverBoxes()[1], "提示|PDF已保存：\n" + pdf);
        info.start("pdfinfo", {pdf});
        QVERIFY(info.waitForFinished(testtime::ms(30000)));
        QVERIFY(QString::fromUtf8(info.readAllStandardOutput()).contains(QRegularExpression("Pages:\\s+2\\n")));
        QCOMPARE(_window->unsavedSheets(), 0);
    }

    void pdfExportCanBeCancelled()
    {
        QTemporaryDir target;
        const QString pdf = target.filePath("long.pdf");
        makeWindow();
        // Enough full pages that the export is still running when cancelled
        // (it reads and recognises them one after another); under the thread
        // checker a few such pages take as long as many do elsewhere.
        const int sheets = guitest::underThreadSanitizer() ? 3 : 15;
        QImage page = solidImage(1700, 2300, qRgb(240, 240, 240));
        QPainter painter(&page);
        for (int y = 200; y < 2100; y += 60)
            painter.fillRect(150, y, 1400, 25, Qt::black);
        painter.end();
        const QByteArray bytes = bmpBytes(page);
        for (int n = 0; n < sheets; ++n)
            deliver(bytes, bytes);
        list()->selectAll();
        _driver->onDialog([pdf](QWidget* w) {
            QFileDialog* dialog = qobject_cast<QFileDialog*>(w);
            QVERIFY(dialog);
            QVERIFY(enterFilePath(dialog, pdf));
            static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
        });
        bool sawProgress = false;
        _driver->onDialog([&sawProgress, sheets](QWidget* w) {
            QProgressDialog* progress = qobject_cast<QProgressDialog*>(w);
            QVERIFY(progress);
            QCOMPARE(progress->maximum(), 2 * sheets);
            sawProgress = true;
            QPushButton* cancel = progress->findChild<QPushButton*>();
            QVERIFY(cancel);
            QCOMPARE(cancel->text(), QString("取消"));
            cancel->click();
        });
        list()->findChild<QAction*>("action_SaveAsPdf")->trigger();
        WAIT_VERIFY(sawProgress, 10000);
        WAIT_COMPARE(_window->statusBar()->currentMessage(), QString("已取消生成PDF。"), 60000);
        QVERIFY(!_window->findChild<QProgressDialog*>("progress_Pdf") ||
                !_window->findChild<QProgressDialog*>("progress_Pdf")->isVisible());
        QCOMPARE(QDir(target.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
        QCOMPARE(driverBoxes(), QStringList());
        QCOMPARE(_window->unsavedSheets(), sheets);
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

    void damagedSettingsFileIsToldOnce()
    {
        // Resolution 250 and lamp 3 are no legal values.
        writeFile(cfgPath(), QByteArray::fromHex("00fa0001000000800301"));
        makeWindow();
        QCOMPARE(
            driverBoxes(),
            QStringList{"提示|设置文件“" + QDir::toNativeSeparators(cfgPath()) +
                        "”已损坏，无法识别的设置已改用默认值。\n请在“设置”中检查扫描设置并确认，以保存正确的设置。"});
        QVERIFY(_driver->overShownWindow.value(0));
        // The file stays as it was until the operator confirms the settings.
        QCOMPARE(readFile(cfgPath()), QByteArray::fromHex("00fa0001000000800301"));
        _window->OnDeviceInfoChanged(savrin::eStandby);
        QCOMPARE(driverBoxes().size(), 1);
    }

    void unwritableSettingsFileIsReported()
    {
        // A folder where the settings file belongs: it cannot be written.
        QDir().mkpath(cfgPath());
        makeWindow();
        _driver->onDialog([](QWidget* w) { w->findChild<QPushButton*>("pushButton_Confirm")->click(); });
        button("pushButton_Setting")->click();
        QCOMPARE(_driver->pendingDialogs(), 0);
        QCOMPARE(driverBoxes().size(), 2);
        QVERIFY2(driverBoxes()[0].endsWith("”不是普通文件，无法从中读取设置，本次使用默认设置。\n"
                                           "请移走它；在“设置”中确认后将保存新的设置文件。"),
                 qPrintable(driverBoxes()[0]));
        QVERIFY2(driverBoxes()[1].startsWith("错误|设置未能保存到 "), qPrintable(driverBoxes()[1]));
        QDir().rmdir(cfgPath());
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
        WAIT_VERIFY(button("pushButton_StartScan")->isEnabled(), 10000);

        button("pushButton_StartScan")->click();
        QVERIFY(!button("pushButton_StartScan")->isEnabled());
        // Paper still reported ready while the scan runs must not offer Start.
        w->OnDeviceInfoChanged(savrin::ePaperOn);
        QVERIFY(!button("pushButton_StartScan")->isEnabled());

        WAIT_COMPARE(list()->count(), 3, 30000);
        WAIT_COMPARE(buttons(), QString("000101"), 10000); // standby, tray empty
        for (int n = 1; n <= 3; ++n) {
            for (scansim::Side side : {scansim::Side::Front, scansim::Side::Back}) {
                const QString path =
                    scratch(QString("1/图像%1%2").arg(n).arg(side == scansim::Side::Front ? "_F.bmp" : "_B.bmp"));
                int number = 0;
                scansim::Side read = scansim::Side::Front;
                QVERIFY2(readChart(path, number, read), qPrintable(path));
                QCOMPARE(number, n);
                QVERIFY(read == side);
            }
        }
        QCOMPARE(driverBoxes().join(" | "), QString());

        // The scan's end allows the next one.
        scansim::addSheets(1);
        WAIT_VERIFY(button("pushButton_StartScan")->isEnabled(), 10000);
        button("pushButton_Close")->click();
        QCOMPARE(buttons(), QString("100011"));
    }

    void scanRateCountsPagesAndStopsWithTheScan()
    {
        makeWindow();
        // The scanner sends its data at a known rate: the scan takes at least
        // the time of the three sheets' data.
        const double megabytesPerSecond = 8;
        scansim::setRate(megabytesPerSecond);
        scansim::addSheets(3);
        const double dataMs = 3.0 * scansim::encodeSheet(scansim::a4(), 200, false).size() / (megabytesPerSecond * 1e3);
        button("pushButton_Open")->click();
        WAIT_VERIFY(button("pushButton_StartScan")->isEnabled(), 10000);
        QElapsedTimer outer;
        outer.start();
        button("pushButton_StartScan")->click();
        QVERIFY(waitForScanEnd());
        const qint64 outerMs = outer.elapsed();
        settle();
        QCOMPARE(list()->count(), 3);
        // Six pages over the scan's time, which lies between the two above;
        // counting sheets would give half of that.
        auto figure = [this] {
            const QRegularExpressionMatch m =
                QRegularExpression("^速度：(\\d+) 页/分钟$").match(status("label_ScanRate"));
            return m.hasMatch() ? m.captured(1).toInt() : -1;
        };
        const int shown = figure();
        const int atLeast = int(6 * 60000.0 / outerMs);
        const int atMost = int(6 * 60000.0 / dataMs) + 1;
        QVERIFY2(shown >= atLeast && shown <= atMost,
                 qPrintable(QString("%1 shown, %2 to %3 expected").arg(shown).arg(atLeast).arg(atMost)));
        // After the scan the figure is the scan's own and no longer falls.
        QTest::qWait(300);
        _window->OnDeviceInfoChanged(savrin::ePaperOn);
        QCOMPARE(figure(), shown);
    }

    void frontOnlyScanWritesFrontFiles()
    {
        QByteArray cfg = kDefaultCfg;
        cfg[2] = 1; // front only
        writeFile(cfgPath(), cfg);
        makeWindow();
        button("pushButton_Open")->click();
        scansim::addSheets(1);
        WAIT_VERIFY(button("pushButton_StartScan")->isEnabled(), 10000);
        button("pushButton_StartScan")->click();
        WAIT_COMPARE(list()->count(), 1, 30000);
        QVERIFY(!QImage(scratch("1/图像1_F.bmp")).isNull());
        QVERIFY(!QFileInfo::exists(scratch("1/图像1_B.bmp")));
    }

    void stopShowsStoppingAndCloseDuringScanAsks()
    {
        SavrinUtility* w = makeWindow();
        scansim::setRate(40);
        scansim::addSheets(6);
        button("pushButton_Open")->click();
        WAIT_VERIFY(button("pushButton_StartScan")->isEnabled(), 10000);
        QCOMPARE(status("label_DeviceState"), QString("纸张就绪"));
        button("pushButton_StartScan")->click();
        WAIT_VERIFY(button("pushButton_StopScan")->isEnabled(), 10000);
        QCOMPARE(status("label_DeviceState"), QString("正在扫描"));
        WAIT_VERIFY(list()->count() >= 1, 20000);
        QVERIFY2(status("label_ScanCount").startsWith("本次扫描："), qPrintable(status("label_ScanCount")));
        QVERIFY2(status("label_ScanRate").contains("页/分钟"), qPrintable(status("label_ScanRate")));

        // Closing during the scan says why it cannot simply close; declined,
        // the scan goes on.
        _driver->boxAnswer = QMessageBox::Cancel;
        QVERIFY(!w->close());
        QCOMPARE(driverBoxes().size(), 1);
        QVERIFY2(driverBoxes()[0].startsWith("提示|正在扫描。\n") && driverBoxes()[0].endsWith("停止扫描并退出程序？"),
                 qPrintable(driverBoxes()[0]));
        QVERIFY(w->isVisible());

        button("pushButton_StopScan")->click();
        QVERIFY(!button("pushButton_StopScan")->isEnabled());
        QCOMPARE(status("label_DeviceState"), QString("正在停止…"));
        // Sheets left in the tray: paper on, and after the scan's end Start returns.
        WAIT_VERIFY(button("pushButton_StartScan")->isEnabled(), 30000);
        QVERIFY(scansim::traySheets() > 0);
        settle();
        QCOMPARE(status("label_DeviceState"), QString("纸张就绪"));
        QCOMPARE(status("label_ScanCount"), QString("本次扫描：%1 张").arg(list()->count()));
        QCOMPARE(driverBoxes().size(), 1);
    }

    void closeDuringScanStopsThenQuits()
    {
        SavrinUtility* w = makeWindow();
        scansim::setRate(40);
        scansim::addSheets(6);
        button("pushButton_Open")->click();
        WAIT_VERIFY(button("pushButton_StartScan")->isEnabled(), 10000);
        button("pushButton_StartScan")->click();
        WAIT_VERIFY(button("pushButton_StopScan")->isEnabled(), 10000);
        QVERIFY(!w->close()); // answered OK: stop first, quit at the scan's end
        QCOMPARE(driverBoxes().size(), 1);
        QCOMPARE(status("label_DeviceState"), QString("正在停止…"));
        WAIT_VERIFY(!w->isVisible(), 30000);
        QVERIFY(scansim::traySheets() > 0);
        QCOMPARE(driverBoxes().size(), 1); // no second question
    }

    // Scans `sheets` sheets into a scratch folder that fails to take some of
    // them, and checks that the scanner stopped feeding and that every
    // sheet it fed is listed or named, with `reason`, in one box.
    void checkSheetsNotKeptAreNamed(int sheets, const QString& reason)
    {
        scansim::setRate(40);
        scansim::addSheets(sheets);
        button("pushButton_Open")->click();
        WAIT_VERIFY(button("pushButton_StartScan")->isEnabled(), 10000);
        button("pushButton_StartScan")->click();
        WAIT_VERIFY2(driverBoxes().size() == 1, 60000, status("label_DeviceState"));
        // The scan was stopped at the first failure: sheets are left in the tray.
        QVERIFY(waitForScanEnd());
        settle();
        QVERIFY(scansim::traySheets() > 0);
        QCOMPARE(driverBoxes().size(), 1);
        const QString box = driverBoxes()[0];
        const QStringList lines = box.split('\n').filter(QRegularExpression("^第 \\d+ 张纸："));
        QVERIFY2(box.startsWith(QString("错误|有 %1 张纸的图像无法写入扫描文件夹").arg(lines.size())),
                 qPrintable(box));
        // Every sheet fed is listed or named, the named ones with the reason.
        QCOMPARE(list()->count() + lines.size(), scansim::sheetsFed());
        for (int i = 0; i < lines.size(); ++i)
            QCOMPARE(lines[i], QString("第 %1 张纸：%2").arg(list()->count() + 1 + i).arg(reason));
        QCOMPARE(status("label_ScanCount"),
                 QString("本次扫描：%1 张，%2 张未能保存").arg(list()->count()).arg(lines.size()));
        QVERIFY2(status("label_SheetLost").endsWith("张纸未能保存：" + reason), qPrintable(status("label_SheetLost")));
    }

    void failedScratchWriteStopsScanAndNamesEverySheet()
    {
        makeWindow();
        // Where the first thousand sheets go there is a file: nothing can be
        // written, for every sheet of the scan.
        writeFile(scratch("1"), "in the way");
        checkSheetsNotKeptAreNamed(6, "扫描文件夹的位置被同名文件占用");
        QCOMPARE(list()->count(), 0); // no sheet listed without its files
        QFile::remove(scratch("1"));
    }

    // Runs only where the scratch folder is a small file system of its own
    // (fulldisk.sh mounts one, as root): two sheets fit, the third does not.
    void fullDiskStopsScanAndNamesEverySheet()
    {
        struct statfs fs;
        if (::statfs(QFile::encodeName(scratch("")).constData(), &fs) != 0 || fs.f_type != TMPFS_MAGIC ||
            qint64(fs.f_blocks) * fs.f_bsize > 64 * 1024 * 1024)
            QSKIP("needs a small file system at the scratch folder (see fulldisk.sh)");
        makeWindow();
        checkSheetsNotKeptAreNamed(6, "磁盘已满");
        QVERIFY2(list()->count() >= 1, "the sheets that fit are kept");
        // What was kept is whole.
        for (int n = 1; n <= list()->count(); ++n)
            QVERIFY(!QImage(scratch(QString("1/图像%1_B.bmp").arg(n))).isNull());
    }

    void deviceErrorNamesTheSheetAndButtonsRecover()
    {
        makeWindow();
        // The third sheet jams while it feeds: two are delivered first.
        scansim::Sheet jam = scansim::a4();
        jam.errorBits = 0x04;
        scansim::loadTray({scansim::a4(), scansim::a4(), jam, scansim::a4()});
        button("pushButton_Open")->click();
        WAIT_VERIFY(button("pushButton_StartScan")->isEnabled(), 10000);
        button("pushButton_StartScan")->click();
        const QString told = "第 3 张卡纸：请取出该张纸并重新放入进纸器";
        WAIT_VERIFY2(driverBoxes().contains("错误|" + told), 30000, driverBoxes().join(" | "));
        QCOMPARE(driverBoxes().size(), 1);
        settle();
        QCOMPARE(list()->count(), 2);
        // Read after OK: the line stays in the status bar.
        QCOMPARE(status("label_LastError"), told);
        // The device stays open and the next state reports move the buttons on.
        WAIT_VERIFY(button("pushButton_Close")->isEnabled() && !button("pushButton_StopScan")->isEnabled(),
                                 10000);
        QVERIFY(!button("pushButton_Open")->isEnabled());
    }

    void lostSheetsAreNamedAndToldOnceAtTheEnd_data()
    {
        QTest::addColumn<int>("traySheets");
        QTest::addColumn<int>("cutSheet");   // whose data stops in its middle (0: none)
        QTest::addColumn<int>("doubleFeed"); // read during a double feed (0: none); the scan ends there
        QTest::addColumn<QString>("line");   // the status bar's line after the scan
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<QList<int>>("charts"); // the chart numbers of 图像1, 图像2, ...
        const QString doubled = "read during a double feed: feed both sheets again";
        const QString parted = "重张：请将粘在一起的纸分开，重新放入进纸器";
        const QString cut = "its data stopped before its end (or ended without an end packet)";
        auto told = [](const QStringList& lines) {
            return QString("错误|本次扫描有 %1 张纸未能扫描：\n").arg(lines.size()) + lines.join("\n") +
                   "\n\n请将这些纸重新放入进纸器扫描。";
        };
        QTest::newRow("no sheet lost") << 3 << 0 << 0 << QString() << QStringList() << QList<int>{1, 2, 3};
        // Sheet 3 stays in the tray; the box that tells the loss follows the
        // error's own box.
        QTest::newRow("double feed on sheet 2")
            << 3 << 0 << 2 << "第 2 张纸未能扫描：" + doubled
            << QStringList{"错误|第 2 张" + parted, told({"第 2 张纸：" + doubled})} << QList<int>{1};
        // The scan goes on: the list's 图像2 is the scan's sheet 3.
        QTest::newRow("sheet 2 cut short") << 3 << 2 << 0 << "第 2 张纸未能扫描：" + cut
                                           << QStringList{told({"第 2 张纸：" + cut})} << QList<int>{1, 3};
        QTest::newRow("sheets 2 and 4 in one box")
            << 5 << 2 << 4 << "第 4 张纸未能扫描：" + doubled
            << QStringList{"错误|第 4 张" + parted, told({"第 2 张纸：" + cut, "第 4 张纸：" + doubled})}
            << QList<int>{1, 3};
    }

    void lostSheetsAreNamedAndToldOnceAtTheEnd()
    {
        QFETCH(int, traySheets);
        QFETCH(int, cutSheet);
        QFETCH(int, doubleFeed);
        QFETCH(QString, line);
        QFETCH(QStringList, boxes);
        QFETCH(QList<int>, charts);
        std::vector<scansim::Sheet> tray(size_t(traySheets), scansim::a4());
        if (doubleFeed) {
            tray[doubleFeed - 1].errorBits = 0x40;
            tray[doubleFeed - 1].errorTiming = scansim::ErrorTiming::WithImageReady;
        }
        if (cutSheet) {
            // Image data is read in parts of the library's read size; the
            // fault falls on the second part of the sheet.
            const long long readSize = 3981312;
            const long long bytes = (long long)scansim::encodeSheet(tray[0], 200, false).size();
            const int readsPerSheet = int(bytes / readSize) + 1;
            QVERIFY(readsPerSheet >= 2);
            scansim::injectFault(scansim::Fault::ImageReadTimeout, (cutSheet - 1) * readsPerSheet + 1);
        }
        scansim::loadTray(tray);
        makeWindow();
        QLabel* lost = _window->findChild<QLabel*>("label_SheetLost");
        QVERIFY(lost);
        button("pushButton_Open")->click();
        // The program's own settings check for double feeds.
        QVERIFY(scansim::settings().doubleCheck);
        WAIT_VERIFY(button("pushButton_StartScan")->isEnabled(), 10000);
        button("pushButton_StartScan")->click();
        QVERIFY2(waitForScanEnd(), qPrintable(status("label_DeviceState")));
        settle();

        QCOMPARE(driverBoxes(), boxes);
        QCOMPARE(lost->text(), line);
        QVERIFY(line.isEmpty() || lost->isVisible());
        QCOMPARE(list()->count(), charts.size());
        for (int i = 0; i < charts.size(); ++i) {
            const QString path = scratch(QString("1/图像%1_F.bmp").arg(i + 1));
            int number = 0;
            scansim::Side side = scansim::Side::Back;
            QVERIFY2(readChart(path, number, side), qPrintable(path));
            QCOMPARE(number, charts[i]);
        }

        // The next scan starts with a clear line and tells nothing again.
        button("pushButton_StartScan")->click();
        QCOMPARE(lost->text(), QString());
        QVERIFY2(waitForScanEnd(), qPrintable(status("label_DeviceState")));
        settle();
        QCOMPARE(list()->count(), charts.size() + 1);
        QCOMPARE(driverBoxes(), boxes);
    }

    void lostConnectionClosesAndReopens()
    {
        makeWindow();
        button("pushButton_Open")->click();
        scansim::unplug();
        WAIT_COMPARE(driverBoxes(),
                     QStringList{"错误|与设备的连接中断：请检查设备的电源和数据线，然后点击“打开”重新连接"}, 10000);
        QCOMPARE(buttons(), QString("100010"));
        QVERIFY(!scansim::deviceOpen());

        scansim::plug();
        button("pushButton_Open")->click();
        QCOMPARE(buttons().mid(0, 1), QString("0"));
        scansim::addSheets(1);
        WAIT_VERIFY(button("pushButton_StartScan")->isEnabled(), 10000);
    }

    void lostConnectionDuringScanNamesTheCutSheet()
    {
        makeWindow();
        scansim::Sheet cut = scansim::a4();
        cut.unplugAfterBytes = 1000000;
        scansim::loadTray({scansim::a4(), cut, scansim::a4()});
        button("pushButton_Open")->click();
        WAIT_VERIFY(button("pushButton_StartScan")->isEnabled(), 10000);
        button("pushButton_StartScan")->click();
        WAIT_VERIFY2(driverBoxes().size() >= 2, 30000, driverBoxes().join(" | "));
        settle();
        QCOMPARE(driverBoxes().value(0),
                 QString("错误|与设备的连接中断：请检查设备的电源和数据线，然后点击“打开”重新连接"));
        QVERIFY2(driverBoxes().value(1).startsWith("错误|本次扫描有 1 张纸未能扫描：\n第 2 张纸："),
                 qPrintable(driverBoxes().join(" | ")));
        QCOMPARE(list()->count(), 1);
    }

    void closingDuringStartKeepsNextScanPossible()
    {
        makeWindow();
        scansim::setRate(20);
        scansim::addSheets(3);
        button("pushButton_Open")->click();
        WAIT_VERIFY(button("pushButton_StartScan")->isEnabled(), 10000);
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
        WAIT_VERIFY(button("pushButton_StartScan")->isEnabled(), 10000);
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
        WAIT_VERIFY(button("pushButton_StartScan")->isEnabled(), 10000);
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
