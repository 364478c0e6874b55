/*
 * Works out how much page memory a job may hold, which settings force the scanner to be reopened,
 * and what the feeder's state is called for clients.
 */
#include "scannerrules.h"

#include <algorithm>

namespace savrinescl {

using savrin::core::DeviceState;

size_t pageBytesBound(const savrin::core::ScanSettings& s)
{
    const double w = 8.5 * s.dpi;
    const double h = 11.8 * s.dpi;
    const double perPixel = s.imageType == 2 ? 3.0 : s.imageType == 1 ? 1.0 : 0.125;
    const size_t page = size_t(w * h * perPixel);
    const size_t colour600 = size_t(8.5 * 600 * 11.8 * 600 * 3);
    const size_t sides = s.scanSide == 0 ? 2 : 1;
    // Gray duplex at 300 dpi: a side is about 9.0 MB, four sides 36.1 MB, and the spare half page
    // makes 40.6 MB. Colour duplex at 600 dpi would need 433 MB, is capped at 216.6 MB, and gets
    // its half page of 54.2 MB on top.
    return std::min(2 * sides * page, 2 * colour600) + page / 2;
}

bool sameForDevice(const savrin::core::ScanSettings& a, const savrin::core::ScanSettings& b)
{
    return a.dpi == b.dpi && a.imageType == b.imageType && a.scanSide == b.scanSide && a.threshold == b.threshold &&
           a.light == b.light && a.doubleCheck == b.doubleCheck;
}

const char* adfStateFor(DeviceState s)
{
    switch (s) {
    case DeviceState::PaperOn:
        return "ScannerAdfLoaded";
    case DeviceState::Standby:
    case DeviceState::TrayClosed:
        return "ScannerAdfEmpty";
    case DeviceState::Scanning:
        return "ScannerAdfProcessing";
    case DeviceState::Jam:
    case DeviceState::PaperFeed:
    case DeviceState::Lift:
        return "ScannerAdfJam";
    case DeviceState::DoubleFeed:
        return "ScannerAdfMultipickDetected";
    case DeviceState::CoverOpen:
        return "ScannerAdfDoorOpen";
    case DeviceState::Fpga:
    case DeviceState::Disconnected:
        break;
    }
    return "";
}

} // namespace savrinescl
