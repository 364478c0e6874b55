#pragma once

// The simulated scanner behind an emulated usbfs, for the real libusb-1.0.
//
// A umockdev test bed (libumockdev, with its preload library loaded into the
// process) shows the scanner in an emulated sysfs and udev as a USB device
// with its descriptors, and answers the usbfs ioctls of its device node from
// the same device model the in-process simulator uses. The scanner's world is
// driven through scannersim.h as before: unplug() removes the device from the
// test bed, plug() adds it again (with the next device number, as a real
// replug does), the kernel driver, claims, faults and the transcript are the
// model's.
//
// On usbfs the host's time-outs are the host's own: libusb discards a URB
// when its timer runs out, the device never learns the time-out. Where the
// model decides something when a host time-out ends (a reply that never
// comes, a throttled read), it decides 1990 ms after the URB's submission,
// just before the library's 2000 ms; a URB it timed out then waits for the
// host's discard.

#include <cstdint>
#include <string>
#include <vector>

namespace scansim {
namespace usbfs {

// True when umockdev's preload library is loaded (the test bed can only
// redirect /sys, /dev and the device's ioctls then).
bool inMockEnvironment();

// Creates the test bed (once per process) and puts the scanner on its bus
// when the model has it plugged in. False with a reason when umockdev's
// preload library is missing or the test bed cannot be built.
bool start(std::string* error = nullptr);
// Removes the device and the test bed. Call after libusb_exit.
void stop();

// Waits until the test bed shows what the model says: the scanner present
// after plug(), gone after an unplug, the other devices of
// setOtherDevices() (a device whose descriptors cannot be read has only 8
// bytes of them in sysfs). The bus is in step once every uevent of the
// change has been sent. False when it is not within the base ceiling
// (scaled by the suite's time scale, testtime.h).
bool waitForBus(int baseMs = 5000);

std::string devnode(); // "/dev/bus/usb/001/002"; empty while unplugged
std::string syspath(); // the device's sysfs path in the test bed
int busNumber();
int deviceNumber();

// Capabilities reported by USBDEVFS_GET_CAPABILITIES (USBDEVFS_CAP_* bits).
// The default is what a high-speed device on a current xHCI controller gets:
// scatter-gather bulk, bulk continuation, no packet size limit, reap after
// disconnect, zero-length packets.
uint32_t defaultCapabilities();
void setCapabilities(uint32_t caps);

// What the host did at the usbfs level since start() or clearIoctls(): the
// ioctl requests in order (USBDEVFS_* values), without USBDEVFS_REAPURBNDELAY,
// with which libusb polls all the time.
std::vector<unsigned long> ioctls();
void clearIoctls();
int ioctlCount(unsigned long request);

struct UrbCounts {
    int submitted = 0;
    int reaped = 0;
    int discarded = 0; // URBs the host discarded before they completed
    int inFlight = 0;  // submitted and not yet reaped, all opens
};
UrbCounts urbCounts();

int openClients(); // device node opens not yet closed

} // namespace usbfs
} // namespace scansim
