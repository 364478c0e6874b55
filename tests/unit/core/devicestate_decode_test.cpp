#include <gtest/gtest.h>

#include "devicestatequery.h"

using namespace savrin;

// Reply bytes 0 to 3 (state, error, image, sensor) and the value they report.
TEST(DeviceStateDecode, MappingTable)
{
    struct Case {
        uint8_t state, error, image, sensor;
        eDeviceInfo expected;
    };
    const Case cases[] = {
        // Errors by priority: the first bit in table order wins.
        {0x00, 0x01, 0, 0x02, eError_TrayClose},
        {0x00, 0x41, 0, 0x02, eError_TrayClose},
        {0x80, 0xFF, 0x02, 0x02, eError_TrayClose},
        {0x00, 0x02, 0, 0, eError_UpcoverOpen},
        {0x00, 0x06, 0, 0, eError_UpcoverOpen},
        {0x20, 0x04, 0, 0, eError_Jam},
        {0x20, 0x0C, 0, 0, eError_Jam},
        {0x00, 0x08, 0, 0, eError_PaperIn},
        {0x00, 0x28, 0, 0, eError_PaperIn},
        {0x00, 0x20, 0, 0, eError_Lift},
        {0x00, 0x60, 0, 0, eError_Lift},
        {0x24, 0x40, 0x02, 0x08, eError_Double},
        {0x00, 0xC0, 0, 0, eError_Double},
        {0x00, 0x80, 0, 0, eError_FPGA},
        // Bit 0x10 is no error: the reply is evaluated as a state.
        {0x00, 0x10, 0, 0x02, ePaperOn},
        {0x20, 0x10, 0, 0, eScanning},
        // Paper ready only with no paper passing, not scanning, no paper in the tunnel.
        {0x00, 0, 0, 0x02, ePaperOn},
        {0x40, 0, 0x02, 0x02, ePaperOn},
        {0x80, 0, 0, 0x02, ePaperOn},
        {0x00, 0, 0, 0x0A, eStandby},
        {0x04, 0, 0, 0x02, eStandby},
        {0x24, 0, 0, 0x02, eScanning},
        {0x24, 0, 0, 0x08, eScanning},
        {0x20, 0, 0x02, 0x0A, eScanning},
        {0x04, 0, 0, 0x08, eStandby},
        {0x00, 0, 0, 0x08, eStandby},
        {0x00, 0, 0, 0x00, eStandby},
        {0x00, 0, 0x02, 0x00, eStandby},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decodeDeviceState(c.state, c.error, c.image, c.sensor), c.expected)
            << std::hex << "state=" << int(c.state) << " error=" << int(c.error) << " image=" << int(c.image)
            << " sensor=" << int(c.sensor);
    }
}
