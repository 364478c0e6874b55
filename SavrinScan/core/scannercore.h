#pragma once

// The scanner core: the USB connection, the polling thread, the sheet queue
// and the worker, without Qt. Its owner creates it, opens the scanner,
// starts scans and takes what happens from one queue of events, on its own
// thread and at its own pace (nextEvent): state changes, each sheet's pages,
// lost sheets with their reason, the end of each scan, the loss of the
// device. The core's threads are started and joined by the core; they never
// call into the owner. Each core has a libusb context of its own, so a host
// program's own libusb use is left alone.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "events.h"

struct libusb_context;

namespace savrin {

class DeviceConfig;
class DeviceStateQuery;
class ImgProcess;
class UsbImp;

namespace core {

class EventQueue;
class PagePool;

// The operator's settings of one open, in the library's codes.
struct ScanSettings {
    int dpi = 200;        // 200, 300 or 600
    int imageType = 1;    // 0 black-and-white, 1 grey, 2 colour
    int light = 7;        // lamp: 1 red, 2 green, 4 blue, 7 white
    bool doubleCheck = true;
    int scanSide = 0;     // 0 both, 1 front, 2 back
    int threshold = 128;  // 1..254, or -1 automatic
};

// Who the scanner is, stable across restarts: its serial number (empty when
// it has none) and where it sits on the bus ("1-4.2": bus, then the ports
// from the root), which changes only when it is plugged in elsewhere.
struct DeviceIdentity {
    std::string serial;
    std::string usbPath;
};

class Scanner
{
public:
    // `devCfg`: the device facts and command templates to use (the core's
    // own when null; else the caller's, which must outlive the core).
    explicit Scanner(DeviceConfig* devCfg = nullptr);
    ~Scanner(); // closes the device and shuts the context down
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;

    // Brings up the core's libusb context; open does it when needed.
    bool initialize();
    // Whether a scanner with the configured identifiers is on the bus. Only
    // the device list and descriptors are read: nothing is opened or sent.
    bool present();
    // Finds, opens and claims the scanner, sends the settings, drains data
    // left in the scanner and starts the polling thread and the worker.
    // False, with the reason in `why`, when the scanner is not there, cannot
    // be opened or did not take a setting (then it is not open).
    bool open(const ScanSettings& settings, std::string* why = nullptr);
    bool isOpen() const { return _open; }
    // The identity of the scanner last opened (empty before the first open).
    DeviceIdentity identity() const { return _identity; }
    // Sends the start command (0 = no page limit) while the scanner reports
    // paper ready; true when it went out completely.
    bool startScan(uint16_t pageLimit = 0);
    // Sends the stop command; the scan then ends as aborted.
    void abortScan();
    // Stops both threads, releases the interface and closes the device.
    // Raw sheets not yet processed stay queued for the next open.
    void close();
    // Closes, then shuts the libusb context down.
    void release();

    DeviceState state() const;
    // Whether the polling thread still runs (it ends when the device is lost).
    bool polling() const;
    // Image bytes received since the last open: data arriving is progress.
    int64_t bytesReceived() const;

    // The next event, waiting up to `wait`; false when none came (or the
    // wait was woken).
    bool nextEvent(Event& event, std::chrono::milliseconds wait);
    void wakeEventWait();
    size_t eventsQueued() const;

    // The bound of the memory of pages handed out and not yet dropped:
    // while it is reached the worker waits, and the scanner keeps the
    // sheets behind.
    void setPageBytes(size_t bytes);
    PagePool& pagePool();
    // The bound of the raw sheets held in the queue, in bytes.
    void setRawQueueBytes(int64_t bytes);

    DeviceConfig& deviceConfig() { return *_devCfg; }
    ImgProcess& worker() { return *_imgProcess; }
    DeviceStateQuery& poller() { return *_devStateQuery; }

private:
    void closeHandle();

    std::unique_ptr<DeviceConfig> _ownConfig;
    DeviceConfig* _devCfg;
    libusb_context* _context = nullptr;
    std::unique_ptr<EventQueue> _events;
    std::unique_ptr<UsbImp> _usbImp;
    std::unique_ptr<ImgProcess> _imgProcess;
    std::unique_ptr<DeviceStateQuery> _devStateQuery;
    DeviceIdentity _identity;
    bool _open = false;
};

} // namespace core
} // namespace savrin
