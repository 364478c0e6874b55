#include <gtest/gtest.h>

#include "devicestatequery.h"

using namespace savrin;

// Reply bytes 0 to 3 (state, error, image, sensor) and the value they report.
TEST(DeviceStateDecode, MappingTable)
{
    struct Case {
        uint8_t state, error, image, sensor;
        core::DeviceState expected;
    };
    const Case cases[] = {
        // Errors by priority: the first bit in table order wins.
        {0x00, 0x01, 0, 0x02, core::DeviceState::TrayClosed},
        {0x00, 0x41, 0, 0x02, core::DeviceState::TrayClosed},
        {0x80, 0xFF, 0x02, 0x02, core::DeviceState::TrayClosed},
        {0x00, 0x02, 0, 0, core::DeviceState::CoverOpen},
        {0x00, 0x06, 0, 0, core::DeviceState::CoverOpen},
        {0x20, 0x04, 0, 0, core::DeviceState::Jam},
        {0x20, 0x0C, 0, 0, core::DeviceState::Jam},
        {0x00, 0x08, 0, 0, core::DeviceState::PaperFeed},
        {0x00, 0x28, 0, 0, core::DeviceState::PaperFeed},
        {0x00, 0x20, 0, 0, core::DeviceState::Lift},
        {0x00, 0x60, 0, 0, core::DeviceState::Lift},
        {0x24, 0x40, 0x02, 0x08, core::DeviceState::DoubleFeed},
        {0x00, 0xC0, 0, 0, core::DeviceState::DoubleFeed},
        {0x00, 0x80, 0, 0, core::DeviceState::Fpga},
        // Bit 0x10 is no error: the reply is evaluated as a state.
        {0x00, 0x10, 0, 0x02, core::DeviceState::PaperOn},
        {0x20, 0x10, 0, 0, core::DeviceState::Scanning},
        // Paper ready only with no paper passing, not scanning, no paper in the tunnel.
        {0x00, 0, 0, 0x02, core::DeviceState::PaperOn},
        {0x40, 0, 0x02, 0x02, core::DeviceState::PaperOn},
        {0x80, 0, 0, 0x02, core::DeviceState::PaperOn},
        {0x00, 0, 0, 0x0A, core::DeviceState::Standby},
        {0x04, 0, 0, 0x02, core::DeviceState::Standby},
        {0x24, 0, 0, 0x02, core::DeviceState::Scanning},
        {0x24, 0, 0, 0x08, core::DeviceState::Scanning},
        {0x20, 0, 0x02, 0x0A, core::DeviceState::Scanning},
        {0x04, 0, 0, 0x08, core::DeviceState::Standby},
        {0x00, 0, 0, 0x08, core::DeviceState::Standby},
        {0x00, 0, 0, 0x00, core::DeviceState::Standby},
        {0x00, 0, 0x02, 0x00, core::DeviceState::Standby},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decodeDeviceState(c.state, c.error, c.image, c.sensor), c.expected)
            << std::hex << "state=" << int(c.state) << " error=" << int(c.error) << " image=" << int(c.image)
            << " sensor=" << int(c.sensor);
    }
}
