// Profiles in their readable file: written and read back whole, values a
// scanner cannot take replaced by defaults, a damaged file kept aside, and
// file names made from the pattern.

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "profiles.h"
#include "savrinscan.h"

// Checks how a profile travels between memory, its JSON file, a save request and the scanner's
// settings. The file tests each use a temporary folder of their own, so no test depends on
// another's file or on the order they run in. They save through one store, or write the JSON by
// hand, and then look at what load() makes of it. The remaining tests need no file: they fix the
// date and time passed to saveRequest(), or pass values through a settings object.
class ProfilesTest : public QObject
{
    Q_OBJECT

private slots:
    // A second store on the same path does the reading, so the compared values can only come from
    // the file, not from what the first store still holds.
    void writtenAndReadBack()
    {
        QTemporaryDir dir;
        ProfileStore store(dir.filePath("profiles.json"));
        Profile invoice;
        invoice.name = QStringLiteral("发票");
        invoice.dpi = 300;
        invoice.imageType = 0;
        invoice.threshold = 140;
        invoice.format = savrin::DocumentFormat::Pdf;
        invoice.searchable = true;
        invoice.languages = "chi_sim+eng";
        invoice.folder = QDir::homePath() + QStringLiteral("/发票");
        Profile photo;
        photo.name = QStringLiteral("照片");
        photo.dpi = 600;
        photo.imageType = 2;
        photo.format = savrin::DocumentFormat::Jpeg;
        photo.jpegQuality = 95;
        store.profiles << invoice << photo;
        QVERIFY(store.save());
        // Readable as it is: the Chinese names are text, not escapes.
        QFile file(store.path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The quotes belong to the search: they match the name as a whole JSON string. The folder
        // also ends in 发票 but has a slash before it, so it cannot satisfy the check.
        QVERIFY(QString::fromUtf8(file.readAll()).contains(QStringLiteral("\"发票\"")));

        ProfileStore again(store.path());
        QVERIFY(again.load());
        QCOMPARE(again.profiles.size(), 2);
        const Profile& p = again.profiles[0];
        QCOMPARE(p.name, invoice.name);
        QCOMPARE(p.threshold, 140);
        QCOMPARE(p.searchable, true);
        QCOMPARE(p.languages, QString("chi_sim+eng"));
        // The folder was built from the home path, which the summary shortens to ~; image type 0
        // reads as 黑白.
        QCOMPARE(p.summary(), QStringLiteral("300 dpi 黑白 PDF 到 ~/发票"));
        QCOMPARE(again.profiles[1].format, savrin::DocumentFormat::Jpeg);
        QCOMPARE(again.profiles[1].jpegQuality, 95);
    }

    void valuesOutOfRangeBecomeDefaults()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath("profiles.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Every value here is valid JSON, so load() succeeds and each field is corrected on its
        // own. A name of two spaces counts as no name.
        file.write(R"({"profiles": [{"name": "x", "dpi": 123, "imageType": 7, "lightColor": 3, "threshold": 999,
                       "format": "gif", "jpegQuality": 500}, {"name": "  "}]})");
        file.close();
        ProfileStore store(file.fileName());
        QVERIFY(store.load());
        QCOMPARE(store.profiles.size(), 1); // one without a name is dropped
        const Profile& p = store.profiles[0];
        const Profile defaults;
        QCOMPARE(p.dpi, defaults.dpi);
        QCOMPARE(p.imageType, defaults.imageType);
        QCOMPARE(p.lightColor, defaults.lightColor);
        QCOMPARE(p.threshold, -1);
        QCOMPARE(p.format, defaults.format);
        // Too high a quality is cut to 100, so 500 becomes 100, while an unknown dpi such as 123
        // falls back to the default.
        QCOMPARE(p.jpegQuality, 100);
    }

    // The sheet rules are kept and reach the save request; a file written
    // before they existed (or naming a split this program does not know)
    // loads with none of them.
    void sheetRulesKeptAndOlderFilesLoad()
    {
        QTemporaryDir dir;
        ProfileStore store(dir.filePath("profiles.json"));
        Profile letters;
        letters.name = QStringLiteral("信件");
        letters.leaveOutBlank = true;
        letters.rotateAutomatically = true;
        letters.split = savrin::SplitRule::Barcode;
        letters.pattern = QStringLiteral("信件_{日期}_{n}_{barcode}");
        Profile blankSplit;
        blankSplit.name = QStringLiteral("合同");
        blankSplit.split = savrin::SplitRule::BlankSheet;
        store.profiles << letters << blankSplit;
        QVERIFY(store.save());
        ProfileStore again(store.path());
        QVERIFY(again.load());
        QCOMPARE(again.profiles.size(), 2);
        const SaveRequest r = again.profiles[0].saveRequest(QDateTime(QDate(2026, 12, 19), QTime(9, 0)));
        QVERIFY(r.leaveOutBlank && r.rotateAutomatically);
        QCOMPARE(r.split, savrin::SplitRule::Barcode);
        // Only the date is filled in at this point; {n} and {barcode} stay in the name as written.
        QCOMPARE(r.fileName, QStringLiteral("信件_20261219_{n}_{barcode}"));
        QCOMPARE(again.profiles[1].split, savrin::SplitRule::BlankSheet);
        QVERIFY(!again.profiles[1].rotateAutomatically);

        QFile file(store.path());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(R"({"profiles": [{"name": "old", "dpi": 200, "format": "tiff", "leaveOutBlank": true},
                                    {"name": "newer", "split": "pattern"}]})");
        file.close();
        // The same store loads again while still holding two profiles. A count of 2 afterwards,
        // not 4, shows that load() replaces the list.
        QVERIFY(again.load());
        QCOMPARE(again.profiles.size(), 2);
        const Profile& old = again.profiles[0];
        QCOMPARE(old.dpi, 200);
        QCOMPARE(old.format, savrin::DocumentFormat::Tiff);
        QVERIFY(old.leaveOutBlank);
        QVERIFY(!old.rotateAutomatically);
        QCOMPARE(old.split, savrin::SplitRule::None);
        QCOMPARE(again.profiles[1].split, savrin::SplitRule::None);
    }

    // The JSON breaks off inside its array. load() reports failure, leaves no profiles and moves
    // the file to the .bad name, so a later save to the original path cannot overwrite what was in
    // it.
    void damagedFileKeptAside()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath("profiles.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{\"profiles\": [");
        file.close();
        ProfileStore store(file.fileName());
        QVERIFY(!store.load());
        QVERIFY(store.profiles.isEmpty());
        QVERIFY(QFile::exists(file.fileName() + ".bad"));
        QVERIFY(!QFile::exists(file.fileName()));
    }

    void fileNamesFromThePattern()
    {
        Profile p;
        p.pattern = QStringLiteral("发票_{日期}_{时间}/x");
        p.folder = "~/docs";
        const SaveRequest r = p.saveRequest(QDateTime(QDate(2026, 12, 19), QTime(15, 30, 5)));
        // 15:30:05 becomes 153005, and the slash in the pattern becomes an underscore, so a
        // pattern cannot add a subfolder.
        QCOMPARE(r.fileName, QStringLiteral("发票_20261219_153005_x"));
        QCOMPARE(r.folder, QDir::homePath() + "/docs");
        // No format was set, so the .pdf ending comes from a new profile's default.
        QCOMPARE(r.path(), QDir::homePath() + QStringLiteral("/docs/发票_20261219_153005_x.pdf"));
    }

    void scanSettingsToAndFromTheSettingsObject()
    {
        savrin::SavrinScan scanner; // its settings object, nothing opened
        savrin::SavrinConfig& cfg = *scanner.GetSavrinCfg();
        Profile p;
        p.dpi = 600;
        p.imageType = 0;
        p.scanSide = 1;
        p.lightColor = 2;
        p.threshold = 77;
        p.doubleCheck = false;
        p.toConfig(cfg);
        // Starts from defaults, so the values set above can reach it only through the settings
        // object.
        Profile back;
        back.fromConfig(cfg);
        QCOMPARE(back.dpi, 600);
        QCOMPARE(back.imageType, 0);
        QCOMPARE(back.scanSide, 1);
        QCOMPARE(back.lightColor, 2);
        QCOMPARE(back.threshold, 77);
        QCOMPARE(back.doubleCheck, false);
    }
};

QTEST_MAIN(ProfilesTest)
#include "tst_profiles.moc"
