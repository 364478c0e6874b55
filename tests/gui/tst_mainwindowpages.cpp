// The main window's pages: the strip takes the delivered sheets and keeps
// the operator's place and view, turned pages are shown turned, the one
// save dialog writes the chosen format, profiles apply their settings and
// save each scan, and the menu bar carries every action with one shortcut
// each.

#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "guitesthelpers.h"
#include "imageview.h"
#include "pagemodel.h"
#include "pagepanel.h"
#include "pagestrip.h"
#include "profilebar.h"
#include "savrinutility.h"

#ifdef SAVRIN_HAVE_SCANNERSIM
#include "scannersim.h"
#endif

namespace {

// Sheet n's front in its own colour, taller than wide; its back white.
QRgb sheetColour(int n)
{
    const QRgb colours[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 0, 255)};
    return colours[(n - 1) % 4];
}

// White paper with a block of the sheet's colour and a black bar (ink, so
// the page is not blank).
QImage sheetFront(int n)
{
    QImage img = solidImage(400, 600, qRgb(255, 255, 255));
    for (int y = 100; y < 380; ++y)
        for (int x = 100; x < 300; ++x)
            img.setPixel(x, y, sheetColour(n));
    for (int y = 400; y < 420; ++y)
        for (int x = 100; x < 300; ++x)
            img.setPixel(x, y, qRgb(0, 0, 0));
    return img;
}

} // namespace

class MainWindowPagesTest : public QObject
{
    Q_OBJECT

private:
    const QString _appDir = QCoreApplication::applicationDirPath();
    std::unique_ptr<ModalDriver> _driver;
    std::unique_ptr<SavrinUtility> _window;
    int _delivered = 0;

    SavrinUtility* makeWindow()
    {
        _delivered = 0;
        _window.reset(new SavrinUtility(qApp, nullptr));
        _window->resize(1024, 700);
        _window->show();
        if (!waitExposed(_window.get()))
            qWarning("window not exposed");
        QCoreApplication::processEvents();
        return _window.get();
    }

    PagePanel* panel() { return _window->findChild<PagePanel*>(); }
    PageStrip* strip() { return panel()->strip(); }
    PageModel* model() { return panel()->model(); }
    ImageView* front() { return _window->findChild<ImageView*>("frame_Left"); }

    void deliverSheet()
    {
        const int n = ++_delivered;
        const QByteArray f = bmpBytes(sheetFront(n));
        const QByteArray b = bmpBytes(solidImage(400, 600, qRgb(255, 255, 255)));
        _window->OnDeviceImageGenerated(handOver(f), f.size(), handOver(b), b.size());
        settle();
    }

    void settle()
    {
        _window->waitForFiles();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    // Which sheet's colour the front view shows.
    int shownSheet()
    {
        for (int n = 1; n <= 4; ++n)
            if (!colourBox(front(), sheetColour(n)).isNull())
                return n;
        return 0;
    }

    QAction* action(const char* name) { return _window->findChild<QAction*>(name); }

private slots:
    void init()
    {
#ifdef SAVRIN_HAVE_SCANNERSIM
        scansim::reset();
#endif
        QDir(_appDir + "/images").removeRecursively();
        QFile::remove(_appDir + "/utility.cfg");
        QFile::remove(_appDir + "/profiles.json");
        _driver.reset(new ModalDriver);
    }

    void cleanup()
    {
        if (_window) {
            _window->CloseDeivce();
            QCoreApplication::processEvents();
            settle();
            panel()->waitForSave();
        }
        _window.reset();
        _driver.reset();
    }

    // Front and back of each sheet, in order, with their thumbnails.
    void sheetsBecomePages()
    {
        makeWindow();
        deliverSheet();
        deliverSheet();
        QCOMPARE(model()->rowCount(), 4);
        QCOMPARE(model()->index(0).data().toString(), QStringLiteral("图像1 正面"));
        QCOMPARE(model()->index(3).data().toString(), QStringLiteral("图像2 背面"));
        WAIT_VERIFY(!model()->index(3).data(PageModel::ThumbnailRole).value<QImage>().isNull(), guitest::kShortWait);
        const QImage thumb = model()->index(2).data(PageModel::ThumbnailRole).value<QImage>();
        const int grey = qGray(thumb.pixel(thumb.width() / 2, thumb.height() * 2 / 5));
        QVERIFY2(grey > 100 && grey < 200, qPrintable(QString::number(grey)));
    }

    // New sheets neither move the chosen page nor change the view; with
    // "follow the newest" the view shows each new sheet as before.
    void viewStaysWhereTheOperatorPutIt()
    {
        makeWindow();
        deliverSheet();
        WAIT_COMPARE(shownSheet(), 1, guitest::kShortWait); // nothing chosen yet: the newest is shown
        deliverSheet();
        WAIT_COMPARE(shownSheet(), 2, guitest::kShortWait);
        strip()->setCurrentIndex(model()->index(0));
        WAIT_COMPARE(shownSheet(), 1, guitest::kShortWait);
        deliverSheet();
        QCOMPARE(strip()->currentIndex().row(), 0);
        QCOMPARE(strip()->selectedRows(), QList<int>{0});
        QCOMPARE(shownSheet(), 1);

        action("action_FollowNewest")->setChecked(true);
        deliverSheet();
        WAIT_COMPARE(shownSheet(), 4, guitest::kShortWait);
        QCOMPARE(strip()->currentIndex().row(), 0); // the choice itself stays
    }

    // A page chosen while sheets are still being written is shown: the
    // sheets written after it do not take its place.
    void pageChosenWhileSheetsArriveIsShown()
    {
        makeWindow();
        deliverSheet();
        deliverSheet();
        WAIT_COMPARE(shownSheet(), 2, guitest::kShortWait);
        strip()->setCurrentIndex(model()->index(2));
        WAIT_COMPARE(shownSheet(), 2, guitest::kShortWait);
        // A large sheet keeps the store busy while the choice and one more
        // sheet queue up behind it.
        const QByteArray large = bmpBytes(solidImage(2400, 3400, qRgb(255, 255, 255)));
        _window->OnDeviceImageGenerated(handOver(large), large.size(), nullptr, 0);
        ++_delivered;
        strip()->setCurrentIndex(model()->index(0));
        deliverSheet();
        WAIT_COMPARE(shownSheet(), 1, guitest::kShortWait);
    }

    void turnedPageIsShownTurned()
    {
        makeWindow();
        deliverSheet();
        strip()->setCurrentIndex(model()->index(0));
        WAIT_COMPARE(shownSheet(), 1, guitest::kShortWait);
        const QRect upright = colourBox(front(), sheetColour(1));
        QVERIFY(upright.height() > upright.width());
        action("action_RotateRight")->trigger();
        WAIT_VERIFY(colourBox(front(), sheetColour(1)).width() > colourBox(front(), sheetColour(1)).height(),
                    guitest::kShortWait);
        action("action_Undo")->trigger();
        WAIT_VERIFY(colourBox(front(), sheetColour(1)).height() > colourBox(front(), sheetColour(1)).width(),
                    guitest::kShortWait);
        QCOMPARE(strip()->currentIndex().row(), 0);
    }

    // The save button opens the one dialog; PNG of the two chosen pages,
    // the deleted one left out, and the sheets no longer count as unsaved.
    void saveDialogWritesTheChosenFormat()
    {
        makeWindow();
        deliverSheet();
        deliverSheet();
        QCOMPARE(_window->unsavedSheets(), 2);
        model()->remove({1, 3}); // both backs
        strip()->selectAll();
        QTemporaryDir out;
        _driver->onDialog([&](QWidget* w) {
            QCOMPARE(w->objectName(), QString("SaveDialog"));
            QComboBox* format = w->findChild<QComboBox*>("comboBox_Format");
            format->setCurrentIndex(format->findData(int(savrin::DocumentFormat::Png)));
            QVERIFY(!w->findChild<QCheckBox*>("checkBox_Lossless")->isEnabled());
            w->findChild<QLineEdit*>("lineEdit_Folder")->setText(out.path());
            w->findChild<QLineEdit*>("lineEdit_FileName")->setText(QStringLiteral("文档"));
            w->findChild<QPushButton*>("pushButton_SaveConfirm")->click();
        });
        _window->findChild<QPushButton*>("pushButton_SaveDocument")->click();
        WAIT_COMPARE(_driver->boxes.size(), 1, 30000);
        QVERIFY2(_driver->boxes[0].startsWith(QStringLiteral("提示|已保存 2 个文件")), qPrintable(_driver->boxes[0]));
        // Grey scans (the settings of a first start): the colour block in grey.
        const int grey = qGray(QImage(out.filePath(QStringLiteral("文档-2.png"))).pixel(200, 200));
        QVERIFY2(grey > 100 && grey < 200, qPrintable(QString::number(grey)));
        QVERIFY(!QFile::exists(out.filePath(QStringLiteral("文档-3.png"))));
        QCOMPARE(_window->unsavedSheets(), 0);
    }

    // Split at a blank sheet with blank pages left out: the strip's blank
    // pages reach the export (the separator is one), and the message and the
    // status bar name the documents and what was left out.
    void splitSaveNamesWhatItDid()
    {
        makeWindow();
        deliverSheet(); // its white back is blank
        const QByteArray white = bmpBytes(solidImage(400, 600, qRgb(255, 255, 255)));
        _window->OnDeviceImageGenerated(handOver(white), white.size(), handOver(white), white.size());
        ++_delivered;
        settle();
        deliverSheet();
        QTemporaryDir out;
        _driver->onDialog([&](QWidget* w) {
            w->findChild<QCheckBox*>("checkBox_LeaveOutBlank")->setChecked(true);
            QComboBox* split = w->findChild<QComboBox*>("comboBox_Split");
            split->setCurrentIndex(split->findData(int(savrin::SplitRule::BlankSheet)));
            w->findChild<QLineEdit*>("lineEdit_Folder")->setText(out.path());
            w->findChild<QLineEdit*>("lineEdit_FileName")->setText(QStringLiteral("卷-{n}"));
            w->findChild<QPushButton*>("pushButton_SaveConfirm")->click();
        });
        _window->findChild<QPushButton*>("pushButton_SaveDocument")->click();
        WAIT_COMPARE(_driver->boxes.size(), 1, 30000);
        QCOMPARE(_driver->boxes[0], QStringLiteral("提示|已保存 2 个文档到 %1：\n卷-1.pdf\n卷-2.pdf\n\n"
                                                   "略去空白页 2 页，略去分隔页 1 张。")
                                        .arg(QDir::toNativeSeparators(out.path())));
        QCOMPARE(_window->statusBar()->currentMessage(),
                 QStringLiteral("已保存 2 个文件：卷-1.pdf、卷-2.pdf（略去空白页 2 页，略去分隔页 1 张）"));
        QCOMPARE(QDir(out.path()).entryList(QDir::Files), (QStringList{QStringLiteral("卷-1.pdf"), QStringLiteral("卷-2.pdf")}));
        QCOMPARE(_window->unsavedSheets(), 0);
    }

    // A profile that asks for upright pages saves them as scanned where the
    // orientation data is not installed, rather than failing.
    void uprightWithoutOrientationDataSavesAsScanned()
    {
        makeWindow();
        deliverSheet();
        QTemporaryDir noData, out;
        const QByteArray saved = qgetenv("TESSDATA_PREFIX");
        const bool hadData = qEnvironmentVariableIsSet("TESSDATA_PREFIX");
        const auto restore = qScopeGuard([&] {
            if (hadData)
                qputenv("TESSDATA_PREFIX", saved);
            else
                qunsetenv("TESSDATA_PREFIX");
        });
        qputenv("TESSDATA_PREFIX", QFile::encodeName(noData.path()));
        SaveRequest request;
        request.rotateAutomatically = true;
        request.folder = out.path();
        request.fileName = QStringLiteral("扫描");
        QStringList written;
        QString error = QStringLiteral("(not reported)");
        connect(panel(), &PagePanel::saved, this, [&](bool ok, const QStringList& files, const QString& e) {
            written = files;
            error = ok ? QString() : e;
        });
        QVERIFY(panel()->saveWithoutDialog(request, {}));
        panel()->waitForSave();
        QCOMPARE(error, QString());
        QCOMPARE(written, QStringList{out.filePath(QStringLiteral("扫描.pdf"))});
    }

    // Left out blank pages show greyed; one restored is saved again.
    void blankPagesLeftOutAndRestored()
    {
        makeWindow();
        deliverSheet(); // its white back is blank
        QVERIFY(model()->index(1).data(PageModel::BlankRole).toBool());
        action("action_LeaveOutBlank")->setChecked(true);
        QVERIFY(model()->index(1).data(PageModel::LeftOutRole).toBool());
        QCOMPARE(model()->pagesToSave({}).size(), 1);
        strip()->setCurrentIndex(model()->index(1));
        QVERIFY(action("action_KeepBlank")->isEnabled());
        action("action_KeepBlank")->trigger();
        QCOMPARE(model()->pagesToSave({}).size(), 2);
    }

    // A profile's settings reach the settings file; with "save after each
    // scan" the scan's pages are saved unattended into its folder.
    void profileAppliesAndSavesEachScan()
    {
        makeWindow();
        ProfileBar* bar = _window->findChild<ProfileBar*>();
        QTemporaryDir out;
        Profile invoice;
        invoice.name = QStringLiteral("发票");
        invoice.dpi = 600;
        invoice.imageType = 0;
        invoice.format = savrin::DocumentFormat::Tiff;
        invoice.folder = out.path();
        invoice.pattern = QStringLiteral("发票_{日期}");
        QVERIFY(bar->addProfile(invoice));
        QVERIFY(QFile::exists(_appDir + "/profiles.json"));
        QComboBox* combo = bar->combo();
        QCOMPARE(combo->currentIndex(), 1);
        combo->setCurrentIndex(0);
        // Chosen by the operator from the 扫描 menu's profiles.
        QMenu* profiles = _window->findChild<QMenu*>("menu_Profiles");
        emit profiles->aboutToShow();
        QCOMPARE(profiles->actions().size(), 2);
        QVERIFY(profiles->actions()[0]->isChecked());
        profiles->actions()[1]->trigger();
        QCOMPARE(combo->currentIndex(), 1);
        QFile cfg(_appDir + "/utility.cfg");
        QVERIFY(cfg.open(QIODevice::ReadOnly));
        const QByteArray bytes = cfg.readAll();
        QCOMPARE(bytes.size(), 10);
        QCOMPARE((uchar(bytes[0]) << 8) | uchar(bytes[1]), 600);

        bar->autoSaveBox()->setChecked(true);
        deliverSheet();
        _window->OnDeviceScanEnd();
        const QString expected = out.filePath(QStringLiteral("发票_%1.tif").arg(QDate::currentDate().toString("yyyyMMdd")));
        WAIT_VERIFY(QFile::exists(expected), 30000);
        QVERIFY(_driver->boxes.isEmpty()); // unattended: no box

        // Removed once the operator agrees, from the list and the file.
        _driver->boxAnswer = QMessageBox::Yes;
        _window->findChild<QPushButton*>("pushButton_RemoveProfile")->click();
        QCOMPARE(_driver->boxes.value(0), QStringLiteral("提示|删除方案“发票”吗？"));
        QCOMPARE(combo->count(), 1);
        QVERIFY(!bar->autoSave());
        ProfileStore stored(_appDir + "/profiles.json");
        QVERIFY(stored.load());
        QVERIFY(stored.profiles.isEmpty());
    }

    // Every entry with a shortcut has its own: no key is taken twice (a key
    // taken twice does nothing at all).
    void menuBarCarriesEveryActionOnce()
    {
        makeWindow();
        QStringList titles;
        for (QAction* a : _window->menuBar()->actions())
            titles << a->text();
        QCOMPARE(titles, (QStringList{"文件(&F)", "编辑(&E)", "查看(&V)", "扫描(&S)", "帮助(&H)"}));
        QHash<QString, QString> keys;
        auto take = [&](const QKeySequence& k, const QString& who) {
            if (k.isEmpty())
                return;
            QVERIFY2(!keys.contains(k.toString()), qPrintable(k.toString() + ": " + keys.value(k.toString()) + ", " + who));
            keys.insert(k.toString(), who);
        };
        for (QAction* a : _window->findChildren<QAction*>())
            take(a->shortcut(), a->objectName());
        for (QPushButton* b : _window->findChildren<QPushButton*>())
            take(b->shortcut(), b->objectName());
        for (const char* name : {"action_SaveDocument", "action_Undo", "action_Delete", "action_RotateRight"})
            QVERIFY2(!action(name)->shortcut().isEmpty(), name);

        // A button's entry shows its key and presses it.
        QAction* settings = action("action_Settings");
        QVERIFY(settings->text().endsWith("\t" + QKeySequence(Qt::CTRL + Qt::Key_Comma).toString(QKeySequence::NativeText)));
        _driver->onDialog([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
        settings->trigger();
        QCOMPARE(_driver->pendingDialogs(), 0);

        action("action_About")->trigger();
        WAIT_COMPARE(_driver->boxes.size(), 1, guitest::kShortWait);
        QVERIFY(_driver->boxes[0].contains(QRegularExpression("版本 \\d+\\.\\d+\\.\\d+")));
    }

#ifdef SAVRIN_HAVE_SCANNERSIM
    // Paper in the tray starts the scan by itself.
    void startsWhenPaperIsLoaded()
    {
        scansim::addSheets(2);
        makeWindow();
        _window->findChild<ProfileBar*>()->startOnPaperBox()->setChecked(true);
        _window->findChild<QPushButton*>("pushButton_Open")->click();
        WAIT_VERIFY(model()->rowCount() == 4, 60000);
    }
#endif
};

QTEST_MAIN(MainWindowPagesTest)
#include "tst_mainwindowpages.moc"
