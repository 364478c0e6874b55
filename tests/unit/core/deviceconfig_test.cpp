/*
 * Pins down the command bytes, endpoints and timings that a new DeviceConfig holds, and how
 * SavrinConfig's setters alter the command templates in it. The first test compares a new object
 * with literal values; the second applies setters to a new object per case and compares three
 * whole templates. Both go through bytes(), so a wrong length fails as well as a wrong byte.
 */
#include <gtest/gtest.h>

#include <vector>

#include "deviceconfig.h"
#include "savrinconfig.h"

using savrin::DeviceConfig;
using savrin::SavrinConfig;

namespace {
std::vector<uint8_t> bytes(const uint8_t* p, int len)
{
    return std::vector<uint8_t>(p, p + len);
}
} // namespace

TEST(DeviceConfig, ConstructorValues)
{
    DeviceConfig cfg;
    EXPECT_EQ(cfg.BulkOut_CmdSend, 0x01);
    // In a USB endpoint address the top bit marks the IN direction, so 0x83 is IN endpoint 3,
    // while 0x01 above is OUT endpoint 1.
    EXPECT_EQ(cfg.BulkIn_DeviceState, 0x83);
    EXPECT_EQ(cfg.BulkIn_ImageData, 0x84);
    EXPECT_EQ(cfg.Cmd_SendTimeOut, 2000);
    EXPECT_EQ(cfg.Cmd_FeedbackTimeOut, 2000);
    EXPECT_EQ(cfg.Image_DataTransferTimeOut, 2000);
    EXPECT_EQ(cfg.State_QueryInterval, 50);
    EXPECT_EQ(cfg.Image_DataReadBufLen, 3981312);
    EXPECT_EQ(cfg.Image_OuterContourThreshold, 50);
    EXPECT_EQ(cfg.Dev_ImageDataPixelPerInch, 8.64f);
    // The line widths the split derives from the factor.
    EXPECT_EQ(int(200 * cfg.Dev_ImageDataPixelPerInch * 2), 3456);
    EXPECT_EQ(int(300 * cfg.Dev_ImageDataPixelPerInch * 2), 5184);
    EXPECT_EQ(int(600 * cfg.Dev_ImageDataPixelPerInch * 2), 10368);
    EXPECT_EQ(int(100.0f * cfg.Dev_ImageDataPixelPerInch), 864);

    EXPECT_EQ(bytes(cfg.Cmd_QueryState, cfg.Cmd_QueryStateLen), (std::vector<uint8_t>{0x1A, 0x1B, 0x43}));
    EXPECT_EQ(bytes(cfg.Cmd_StartScan, cfg.Cmd_StartScanLen), (std::vector<uint8_t>{0x1A, 0x40, 0, 0, 0}));
    EXPECT_EQ(bytes(cfg.Cmd_AbortScan, cfg.Cmd_AbortScanLen), (std::vector<uint8_t>{0x1A, 0x1B, 0x41, 0x01}));
    // The resolution stands twice, low byte first: 200 is 0x00C8, hence C8 00 C8 00.
    EXPECT_EQ(bytes(cfg.Cmd_SetDPI, cfg.Cmd_SetDPILen),
              (std::vector<uint8_t>{0x1A, 0x52, 0xC8, 0x00, 0xC8, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(bytes(cfg.Cmd_SetImageType, cfg.Cmd_SetImageTypeLen),
              (std::vector<uint8_t>{0x1A, 0x53, 0x01, 0x00, 0x08, 0x07, 0x1A}));
    EXPECT_EQ(bytes(cfg.Cmd_SetDoubleCheck, cfg.Cmd_SetDoubleCheckLen),
              (std::vector<uint8_t>{0x1A, 0x5D, 0x01, 0x01, 0, 0, 0, 0, 0, 0}));
}

// Each setter patches exactly its bytes of the templates; refused values
// change nothing.
TEST(DeviceConfig, SettersPatchTemplates)
{
    // A case lists all three templates, not just the one its setter aims at, so a write that
    // strays into another command is caught.
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*apply)(SavrinConfig&);
        std::vector<uint8_t> dpi, imageType, doubleCheck;
    };
    // The unpatched templates, equal to the constructor's values checked above.
    const std::vector<uint8_t> dpi200{0x1A, 0x52, 0xC8, 0x00, 0xC8, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<uint8_t> typeDefault{0x1A, 0x53, 0x01, 0x00, 0x08, 0x07, 0x1A};
    const std::vector<uint8_t> checkOn{0x1A, 0x5D, 0x01, 0x01, 0, 0, 0, 0, 0, 0};
    // In the expected bytes 600 is 0x0258, sent as 58 02, and 300 is 0x012C, sent as 2C 01. Image
    // type 2 turns byte 3 of its template to 1 and the light colour goes to byte 5. "600 then 250"
    // shows that a refused value keeps the last accepted one instead of going back to 200.
    const Case cases[] = {
        {"dpi 600", [](SavrinConfig& c) { c.setDPI(600); },
         {0x1A, 0x52, 0x58, 0x02, 0x58, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}, typeDefault, checkOn},
        {"dpi 300", [](SavrinConfig& c) { c.setDPI(300); },
         {0x1A, 0x52, 0x2C, 0x01, 0x2C, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}, typeDefault, checkOn},
        {"dpi 250 refused", [](SavrinConfig& c) { c.setDPI(250); }, dpi200, typeDefault, checkOn},
        {"600 then 250", [](SavrinConfig& c) { c.setDPI(600); c.setDPI(250); },
         {0x1A, 0x52, 0x58, 0x02, 0x58, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}, typeDefault, checkOn},
        {"colour, blue", [](SavrinConfig& c) { c.setImageType(2); c.setLightColor(4); }, dpi200,
         {0x1A, 0x53, 0x01, 0x01, 0x08, 0x04, 0x1A}, checkOn},
        {"colour then bw", [](SavrinConfig& c) { c.setImageType(2); c.setImageType(0); }, dpi200, typeDefault,
         checkOn},
        {"type 3, light 3 refused", [](SavrinConfig& c) { c.setImageType(3); c.setLightColor(3); }, dpi200,
         typeDefault, checkOn},
        {"red", [](SavrinConfig& c) { c.setLightColor(1); }, dpi200, {0x1A, 0x53, 0x01, 0x00, 0x08, 0x01, 0x1A},
         checkOn},
        {"double check off", [](SavrinConfig& c) { c.setDoublePaperCheck(false); }, dpi200, typeDefault,
         {0x1A, 0x5D, 0x00, 0x01, 0, 0, 0, 0, 0, 0}},
        {"threshold and side patch nothing", [](SavrinConfig& c) { c.setWhiteBlackThreshold(7); c.setScanSide(2); },
         dpi200, typeDefault, checkOn},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        // A new configuration for each case keeps patches from adding up. The settings object is
        // given its address, so cfg is declared first and outlives it, and the checks read the
        // patched bytes straight from cfg.
        DeviceConfig cfg;
        SavrinConfig settings(&cfg);
        tc.apply(settings);
        EXPECT_EQ(bytes(cfg.Cmd_SetDPI, cfg.Cmd_SetDPILen), tc.dpi);
        EXPECT_EQ(bytes(cfg.Cmd_SetImageType, cfg.Cmd_SetImageTypeLen), tc.imageType);
        EXPECT_EQ(bytes(cfg.Cmd_SetDoubleCheck, cfg.Cmd_SetDoubleCheckLen), tc.doubleCheck);
    }
}
