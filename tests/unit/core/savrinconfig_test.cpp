#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "deviceconfig.h"
#include "savrinconfig.h"

using savrin::DeviceConfig;
using savrin::SavrinConfig;

namespace {

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

void writeAll(const QString& path, const QByteArray& data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

struct Settings {
    int dpi, side, type, threshold, light;
    bool doubleCheck;
};

Settings settingsOf(const SavrinConfig& c)
{
    return {c.getDPI(), c.getScanSide(), c.getImageType(), c.getWhiteBlackThreshold(), c.getLightColor(),
            c.isDoublePaperCheck()};
}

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
    for (int light : {0, 3, 5, 6, 8, 255}) {
        c.setLightColor(uchar(light));
        EXPECT_EQ(c.getLightColor(), 7) << light;
    }
    // Thresholds outside 1..254 mean automatic.
    const std::pair<int, int> thresholds[] = {{1, 1}, {254, 254}, {128, 128}, {0, -1}, {255, -1}, {-5, -1}, {1000, -1}};
    for (auto [in, stored] : thresholds) {
        c.setWhiteBlackThreshold(in);
        EXPECT_EQ(c.getWhiteBlackThreshold(), stored) << in;
    }
    // The scan side is stored without validation.
    c.setScanSide(3);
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
    EXPECT_EQ(readAll(path), hex("00C8000100000080" "0701"));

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
    EXPECT_EQ(0, memcmp(cfg.Cmd_SetDPI, srcCfg.Cmd_SetDPI, 14));
    EXPECT_EQ(0, memcmp(cfg.Cmd_SetImageType, srcCfg.Cmd_SetImageType, 7));
    EXPECT_EQ(0, memcmp(cfg.Cmd_SetDoubleCheck, srcCfg.Cmd_SetDoubleCheck, 10));
}

// Files that are missing, short, empty, unreadable or hold values the setters
// refuse: the members take what the file gives (zeros where it ends), the
// templates only what a setter accepts.
TEST(SavrinConfig, ReadingUnusualFiles)
{
    struct Case {
        const char* name;
        const char* content; // hex; nullptr = no file
        bool isFolder; // a folder stands at the path: it exists but cannot be read as a file
        Settings expected;
        uint8_t dpiLow, dpiHigh, colour, light, doubleCheck; // template bytes afterwards
    };
    const Case cases[] = {
        {"missing", nullptr, false, {300, 2, 2, 50, 4, false}, 0x2C, 0x01, 0x01, 0x04, 0x00},
        {"empty", "", false, {0, 0, 0, 0, 0, false}, 0x2C, 0x01, 0x00, 0x04, 0x00},
        {"short: dpi and side only", "012C01", false, {300, 1, 0, 0, 0, false}, 0x2C, 0x01, 0x00, 0x04, 0x00},
        {"dpi 250", "00FA000100000080" "0701", false, {250, 0, 1, 128, 7, true}, 0x2C, 0x01, 0x00, 0x07, 0x01},
        {"unreadable (a folder)", nullptr, true, {0, 0, 0, 0, 0, false}, 0x2C, 0x01, 0x00, 0x04, 0x00},
        {"longer than 10 bytes", "00C8000100000080" "0701FFFF", false, {200, 0, 1, 128, 7, true}, 0xC8, 0x00, 0x00,
         0x07, 0x01},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        QTemporaryDir dir;
        QString path = dir.filePath("utility.cfg");
        if (tc.isFolder)
            ASSERT_TRUE(QDir(dir.path()).mkdir("utility.cfg"));
        else if (tc.content)
            writeAll(path, hex(tc.content));
        DeviceConfig cfg;
        SavrinConfig c(&cfg);
        c.setDPI(300);
        c.setScanSide(2);
        c.setImageType(2);
        c.setWhiteBlackThreshold(50);
        c.setLightColor(4);
        c.setDoublePaperCheck(false);
        c.ReadFromFile(path);
        expectSettings(c, tc.expected);
        EXPECT_EQ(cfg.Cmd_SetDPI[2], tc.dpiLow);
        EXPECT_EQ(cfg.Cmd_SetDPI[3], tc.dpiHigh);
        EXPECT_EQ(cfg.Cmd_SetDPI[4], tc.dpiLow);
        EXPECT_EQ(cfg.Cmd_SetDPI[5], tc.dpiHigh);
        EXPECT_EQ(cfg.Cmd_SetImageType[3], tc.colour);
        EXPECT_EQ(cfg.Cmd_SetImageType[5], tc.light);
        EXPECT_EQ(cfg.Cmd_SetDoubleCheck[2], tc.doubleCheck);
    }
}

TEST(SavrinConfig, SaveIntoUnwritablePlaceKeepsOldFile)
{
    QTemporaryDir dir;
    QString path = dir.filePath("no-such-folder/utility.cfg");
    DeviceConfig cfg;
    SavrinConfig c(&cfg);
    c.SaveToFile(path); // silently does nothing
    EXPECT_FALSE(QFile::exists(path));
}
