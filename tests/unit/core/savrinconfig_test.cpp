/*
 * Checks the six scan settings in SavrinConfig, the command bytes in DeviceConfig that follow
 * them, and the ten-byte file that stores them. A SavrinConfig is built on the address of a
 * DeviceConfig, so a test can change or load settings through the first and look for the result in
 * the Cmd_ arrays of the second. The file holds the resolution in two bytes, high byte first, then
 * scan side, image type, a four-byte threshold, light colour and double-feed check. Expected files
 * are written as hex text, and the files tested live in temporary folders that vanish with the
 * test.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include "deviceconfig.h"
#include "loghelper.h"
#include "savrinconfig.h"

using savrin::DeviceConfig;
using savrin::SavrinConfig;

namespace {

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// The open is checked with EXPECT because ASSERT cannot be used in a function that returns a
// value. A failed open is reported and the read then yields an empty array.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

// A failed ASSERT leaves only this helper, so the calling test goes on with the file missing.
void writeAll(const QString& path, const QByteArray& data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// Initialised by position, so the order of the fields matters to every braced list below. The
// threshold is a signed int because -1 stands for automatic.
struct Settings {
    int dpi, side, type, threshold, light;
    bool doubleCheck;
};

Settings settingsOf(const SavrinConfig& c)
{
    return {c.getDPI(), c.getScanSide(), c.getImageType(), c.getWhiteBlackThreshold(), c.getLightColor(),
            c.isDoublePaperCheck()};
}

// Compares field by field with EXPECT, so one run shows each setting that differs.
void expectSettings(const SavrinConfig& c, const Settings& s)
{
    Settings got = settingsOf(c);
    EXPECT_EQ(got.dpi, s.dpi);
    EXPECT_EQ(got.side, s.side);
    EXPECT_EQ(got.type, s.type);
    EXPECT_EQ(got.threshold, s.threshold);
    EXPECT_EQ(got.light, s.light);
    EXPECT_EQ(got.doubleCheck, s.doubleCheck);
}

} // namespace

TEST(SavrinConfig, DefaultsMatchTemplates)
{
    DeviceConfig cfg;
    SavrinConfig c(&cfg);
    expectSettings(c, {200, 0, 1, 128, 7, true});
}

TEST(SavrinConfig, SetterValueSets)
{
    DeviceConfig cfg;
    SavrinConfig c(&cfg);
    for (int dpi : {200, 300, 600}) {
        c.setDPI(ushort(dpi));
        EXPECT_EQ(c.getDPI(), dpi);
    }
    // Refused resolutions leave the last accepted one, the 600 that ended the loop above, rather
    // than going back to the default of 200.
    for (int dpi : {0, 100, 250, 1200, 65535}) {
        c.setDPI(ushort(dpi));
        EXPECT_EQ(c.getDPI(), 600) << dpi;
    }
    for (int type : {0, 1, 2}) {
        c.setImageType(uchar(type));
        EXPECT_EQ(c.getImageType(), type);
    }
    c.setImageType(3);
    EXPECT_EQ(c.getImageType(), 2);
    for (int light : {1, 2, 4, 7}) {
        c.setLightColor(uchar(light));
        EXPECT_EQ(c.getLightColor(), light);
    }
    // The loop above ended on 7, so a refused light colour must still read 7.
    for (int light : {0, 3, 5, 6, 8, 255}) {
        c.setLightColor(uchar(light));
        EXPECT_EQ(c.getLightColor(), 7) << light;
    }
    // Thresholds outside 1..254 mean automatic.
    const std::pair<int, int> thresholds[] = {{1, 1}, {254, 254}, {128, 128}, {0, -1}, {255, -1}, {-5, -1}, {1000, -1}};
    // Unlike the other setters, this one does not keep the old value on odd input: 255 and -5 both
    // replace it with -1.
    for (auto [in, stored] : thresholds) {
        c.setWhiteBlackThreshold(in);
        EXPECT_EQ(c.getWhiteBlackThreshold(), stored) << in;
    }
    // The scan side is stored without validation.
    c.setScanSide(3);
    // Only the setter is this lenient: a file holding side 3 is read back as the default 0, as
    // ReadingUnusualFiles shows.
    EXPECT_EQ(c.getScanSide(), 3);
    c.setDoublePaperCheck(false);
    EXPECT_FALSE(c.isDoublePaperCheck());
}

TEST(SavrinConfig, FileBytes)
{
    QTemporaryDir dir;
    QString path = dir.filePath("utility.cfg");
    DeviceConfig cfg;
    SavrinConfig c(&cfg);
    c.SaveToFile(path);
    // 200 dpi is 00C8, side 0 is 00, type 1 is 01, threshold 128 is 00000080, light 7 is 07 and
    // the check switched on is 01.
    EXPECT_EQ(readAll(path), hex("00C8000100000080" "0701"));

    // Automatic is written as -1 in four bytes, FFFFFFFF, and 600 dpi as 0258.
    c.setWhiteBlackThreshold(-1);
    c.setDPI(600);
    c.setScanSide(2);
    c.setImageType(2);
    c.setLightColor(4);
    c.setDoublePaperCheck(false);
    c.SaveToFile(path); // truncates the earlier file
    EXPECT_EQ(readAll(path), hex("02580202FFFFFFFF" "0400"));
}

TEST(SavrinConfig, RoundTripRestoresValuesAndTemplates)
{
    QTemporaryDir dir;
    QString path = dir.filePath("utility.cfg");
    DeviceConfig srcCfg;
    SavrinConfig src(&srcCfg);
    src.setDPI(300);
    src.setScanSide(1);
    src.setImageType(2);
    src.setWhiteBlackThreshold(77);
    src.setLightColor(2);
    src.setDoublePaperCheck(false);
    src.SaveToFile(path);

    DeviceConfig cfg;
    SavrinConfig c(&cfg);
    c.ReadFromFile(path);
    expectSettings(c, {300, 1, 2, 77, 2, false});
    // The setters filled the source templates and ReadFromFile must fill the others, so equal
    // bytes show that loading a file updates the commands just as setting the values does.
    EXPECT_EQ(0, memcmp(cfg.Cmd_SetDPI, srcCfg.Cmd_SetDPI, 14));
    EXPECT_EQ(0, memcmp(cfg.Cmd_SetImageType, srcCfg.Cmd_SetImageType, 7));
    EXPECT_EQ(0, memcmp(cfg.Cmd_SetDoubleCheck, srcCfg.Cmd_SetDoubleCheck, 10));
}

// Files that are missing, short, empty, unreadable or hold illegal values:
// every field the file does not hold legally takes its default, with one
// log line naming it, and the templates follow the values kept.
TEST(SavrinConfig, ReadingUnusualFiles)
{
    struct Case {
        const char* name;
        const char* content; // hex; nullptr = no file
        bool isFolder; // a folder stands at the path: it exists but cannot be read as a file
        bool result;
        Settings expected;
        uint8_t dpiLow, dpiHigh, colour, light, doubleCheck; // template bytes afterwards
        QStringList named; // fields the log names
    };
    // Listed in file order, so all.mid(2) names what a file ending after the scan side lacks. The
    // texts must match the log wording, since they are searched for below.
    const QStringList all{"resolution", "scan side", "image type", "threshold", "light colour", "double-feed check"};
    // In the row with side 3, 012C is legal and stays 300 (template bytes 2C 01), while side 3,
    // type 3 and threshold 0 become 0, 1 and 128. One replaced field is enough for a false result.
    // A threshold of 0 or 255 is illegal in a file although the setter takes it as automatic; only
    // FFFFFFFF loads as -1. Bytes after the tenth do not matter.
    const Case cases[] = {
        {"missing", nullptr, false, false, {300, 2, 2, 50, 4, false}, 0x2C, 0x01, 0x01, 0x04, 0x00, {}},
        {"empty", "", false, false, {200, 0, 1, 128, 7, true}, 0xC8, 0x00, 0x00, 0x07, 0x01, all},
        {"short: dpi and side only", "012C01", false, false, {300, 1, 1, 128, 7, true}, 0x2C, 0x01, 0x00, 0x07, 0x01,
         all.mid(2)},
        {"dpi 250", "00FA000100000080" "0701", false, false, {200, 0, 1, 128, 7, true}, 0xC8, 0x00, 0x00, 0x07, 0x01,
         {"resolution"}},
        {"side 3, type 3, threshold 0", "012C030300000000" "0201", false, false, {300, 0, 1, 128, 2, true}, 0x2C,
         0x01, 0x00, 0x02, 0x01, {"scan side", "image type", "threshold"}},
        {"threshold 255, light 3, double-feed byte 2", "0258020200000 0FF" "0302", false, false,
         {600, 2, 2, 128, 7, true}, 0x58, 0x02, 0x01, 0x07, 0x01, {"threshold", "light colour", "double-feed check"}},
        {"automatic threshold", "00C80001FFFFFFFF" "0100", false, true, {200, 0, 1, -1, 1, false}, 0xC8, 0x00, 0x00,
         0x01, 0x00, {}},
        {"unreadable (a folder)", nullptr, true, false, {200, 0, 1, 128, 7, true}, 0xC8, 0x00, 0x00, 0x07, 0x01, all},
        {"longer than 10 bytes", "00C8000100000080" "0701FFFF", false, true, {200, 0, 1, 128, 7, true}, 0xC8, 0x00,
         0x00, 0x07, 0x01, {}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        QTemporaryDir dir;
        QString path = dir.filePath("utility.cfg");
        if (tc.isFolder)
            ASSERT_TRUE(QDir(dir.path()).mkdir("utility.cfg"));
        else if (tc.content)
            writeAll(path, hex(QByteArray(tc.content).replace(' ', "").constData()));
        DeviceConfig cfg;
        SavrinConfig c(&cfg);
        // These values differ from the defaults in all six fields, which tells a field reset to
        // its default from one left alone. With no file at all they survive, and nothing is
        // logged.
        c.setDPI(300);
        c.setScanSide(2);
        c.setImageType(2);
        c.setWhiteBlackThreshold(50);
        c.setLightColor(4);
        c.setDoublePaperCheck(false);
        QStringList log;
        savrin::LogHelper::SetSink([&](const QString& line) { log << line; });
        EXPECT_EQ(c.ReadFromFile(path), tc.result);
        // The sink refers to the local log list, so it is removed before that list goes out of
        // scope.
        savrin::LogHelper::SetSink({});
        expectSettings(c, tc.expected);
        EXPECT_EQ(cfg.Cmd_SetDPI[2], tc.dpiLow);
        EXPECT_EQ(cfg.Cmd_SetDPI[3], tc.dpiHigh);
        // The resolution stands twice in the command, low byte first, the reverse of the file's
        // order.
        EXPECT_EQ(cfg.Cmd_SetDPI[4], tc.dpiLow);
        EXPECT_EQ(cfg.Cmd_SetDPI[5], tc.dpiHigh);
        EXPECT_EQ(cfg.Cmd_SetImageType[3], tc.colour);
        EXPECT_EQ(cfg.Cmd_SetImageType[5], tc.light);
        EXPECT_EQ(cfg.Cmd_SetDoubleCheck[2], tc.doubleCheck);
        for (const QString& field : all) {
            // The filter matches substrings, so the fixed prefix and the space after the name keep
            // other log lines from being counted.
            const int lines = log.filter(QString("settings file: %1 ").arg(field)).size();
            EXPECT_EQ(lines, tc.named.contains(field) ? 1 : 0) << qPrintable(field) << "\n" << qPrintable(log.join("\n"));
        }
    }
}

// A save that cannot be completed says so and leaves what stood at the path
// as it was; a completed one leaves no temporary file behind.
TEST(SavrinConfig, SaveReportsFailureAndReplacesWhole)
{
    QTemporaryDir dir;
    DeviceConfig cfg;
    SavrinConfig c(&cfg);
    EXPECT_FALSE(c.SaveToFile(dir.filePath("no-such-folder/utility.cfg")));
    EXPECT_FALSE(QFile::exists(dir.filePath("no-such-folder/utility.cfg")));

    // A folder at the path: the new file cannot be renamed into place.
    ASSERT_TRUE(QDir(dir.path()).mkdir("blocked.cfg"));
    EXPECT_FALSE(c.SaveToFile(dir.filePath("blocked.cfg")));
    EXPECT_TRUE(QFileInfo(dir.filePath("blocked.cfg")).isDir());

    const QString path = dir.filePath("utility.cfg");
    writeAll(path, hex("012C01"));
    EXPECT_TRUE(c.SaveToFile(path));
    EXPECT_EQ(readAll(path), hex("00C8000100000080" "0701"));
    // The filter lists files only, which leaves out the blocked.cfg folder; a visible temporary
    // file from the failed save there would show up here too.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"utility.cfg"});
}
