#pragma once

// Who the scanner is on the network: its model, serial number and a uuid
// that stays the same across restarts and replugs, so that clients keep
// finding the same scanner.
#include <cstdint>
#include <string>

namespace savrinescl {

struct DeviceIdentity {
    std::string makeAndModel;
    std::string serialNumber; // empty while the core does not tell it
    std::string usbPath;      // e.g. "1-4.2"; empty while the core does not tell it
    uint16_t vid = 0;
    uint16_t pid = 0;
};

// The scanner's uuid, from its serial number, else its USB path, else its
// USB identifiers: the same scanner always gets the same uuid.
std::string deviceUuid(const DeviceIdentity& id);

// A fresh random uuid (jobs).
std::string randomUuid();

} // namespace savrinescl
