#pragma once

// The simulated world behind the libusb functions: the bus with the scanner
// and other devices, the handles on them, and the scanner itself (settings,
// tray, scan in progress, image data, faults, transcript). One mutex guards
// all of it; blocked transfers wait on the condition variable, which every
// change that could end a wait notifies (a reply, image data, unplug, reset).

#include "scannersim.h"
#include "sheetdata.h"
#include "sheetproducer.h"

#include <libusb-1.0/libusb.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

struct libusb_context {
    int unused = 0;
};

struct libusb_device {
    int refs = 1;
    bool isScanner = false;
    uint16_t vid = 0;
    uint16_t pid = 0;
    bool descriptorFails = false;
    uint64_t generation = 0; // the scanner's power-up it belongs to
};

struct libusb_device_handle {
    libusb_device* dev = nullptr;
    bool claimed = false; // interface 0
    uint64_t generation = 0;
};

namespace scansim {

using Clock = std::chrono::steady_clock;

class World
{
public:
    static World& get();

    std::mutex lock;
    std::condition_variable changed;

    // ------------------------------------------------------------ world
    void resetLocked();
    void applyEnvironment(); // SCANSIM_* variables, once at load
    void stopBackground();   // at unload, without the lock held

    // ------------------------------------------------------------ bus
    bool plugged = true;
    uint64_t generation = 1;
    std::vector<OtherDevice> devicesBefore;
    std::vector<OtherDevice> devicesAfter;
    int failInit = 0, failDeviceList = 0, failOpen = 0, failClaim = 0;
    bool kernelDriverActive = false;
    bool kernelDriverDetached = false;
    std::set<libusb_device_handle*> handles;      // open since reset()
    std::set<libusb_device_handle*> staleHandles; // open from before the last reset(), still to be closed
    std::set<libusb_device**> lists;
    std::set<libusb_context*> contexts;
    int defaultContextInits = 0;
    int logLevel = -1;        // of the default context
    int contextLogLevel = -1; // last set on a context of its own
    long long unplugAfterBytes = -1; // < 0: off
    int unplugAtQueryCount = 0;      // 0: off

    void plugLocked();
    void unplugLocked();
    bool scannerGone(const libusb_device_handle* h) const;
    bool knownHandle(libusb_device_handle* h) const;
    libusb_device_handle* scannerHandle() const; // an open handle on the present scanner
    void unrefLocked(libusb_device* dev);
    void closeScannerHandleLocked(std::unique_lock<std::mutex>& guard, libusb_device_handle* h);

    // ------------------------------------------------------------ faults
    struct FaultCounter {
        int skip = 0;
        int count = 0;
    };
    FaultCounter faults[16];
    bool takeFault(Fault fault);

    // ------------------------------------------------------------ wire rules
    std::set<uint8_t> halted;                         // endpoints stalled, until cleared
    std::vector<std::vector<uint8_t>> protocolFaultList; // commands written while a reply was due
    int replyDelayMs = 0;
    Clock::time_point replyReadyAt;
    // Stalls `endpoint` when the fault is due; true when it is halted.
    bool stalled(Fault fault, uint8_t endpoint);
    int clearHalt(const libusb_device_handle* h, uint8_t endpoint);
    static int maxPacketSize(uint8_t endpoint); // LIBUSB_ERROR_NOT_FOUND for no such endpoint

    // ------------------------------------------------------------ commands
    std::vector<std::vector<uint8_t>> transcript;
    int queries = 0;
    DeviceSettings settings;

    // Bulk transfers on the scanner, endpoint by endpoint. The lock is held on entry and may be released while waiting.
    int writeCommand(std::unique_lock<std::mutex>& guard, const libusb_device_handle* h, const uint8_t* data,
                     int length, int* transferred, unsigned timeout);
    int readState(std::unique_lock<std::mutex>& guard, const libusb_device_handle* h, uint8_t* data, int length,
                  int* transferred, unsigned timeout);
    int readImage(std::unique_lock<std::mutex>& guard, const libusb_device_handle* h, uint8_t* data, int length,
                  int* transferred, unsigned timeout);
    // Waits until `until` or the handle's device is gone; true when gone.
    bool waitGone(std::unique_lock<std::mutex>& guard, const libusb_device_handle* h, Clock::time_point until);

    // ------------------------------------------------------------ device model
    enum class Phase { Idle, Feeding, Ready, Error };
    Phase phase = Phase::Idle;
    bool scanning = false;
    bool abortRequested = false;
    int pageLimit = 0;
    int fedThisScan = 0;
    int fedTotal = 0;
    int delivered = 0;
    std::deque<Sheet> tray;
    std::vector<Sheet> lastLoaded;
    double refillSeconds = 0;
    bool trayEmptyTimer = false;
    Clock::time_point trayEmptySince;
    double rate = 0; // MB/s, 0 = unthrottled
    int errorDuration = 4;
    int errorLeft = 0;
    uint8_t errorBits = 0;
    bool errorWithData = false;
    std::shared_ptr<SheetJob> current;           // the sheet in the tunnel
    std::deque<std::shared_ptr<SheetJob>> ahead; // jobs for the next tray sheets, in tray order
    std::deque<std::array<uint8_t, 4>> scripted;
    bool replyPending = false;
    std::array<uint8_t, 12> reply{};

    // What the image endpoint delivers: one sheet, or leftover data.
    struct Stream {
        std::shared_ptr<const SheetData> data;
        long long pos = 0;
        bool zeroLengthEnd = true;
        bool endPending = false; // all bytes sent in full reads; an empty read still ends it
        bool open = false;
        bool isSheet = false; // counts in sheetsDelivered once read to the end
        uint64_t serial = 0;
    };
    Stream stream;
    uint64_t streamSerial = 0;

    void executeCommand(const std::vector<uint8_t>& cmd);
    std::array<uint8_t, 4> advance();
    std::array<uint8_t, 4> feed();
    std::array<uint8_t, 4> standbyReply() const;
    std::array<uint8_t, 4> ejectReply() const;
    std::array<uint8_t, 4> feedingReply() const;
    std::array<uint8_t, 4> readyReply() const;
    std::array<uint8_t, 4> errorReply() const;
    bool canFeed() const;
    void endScan();
    void topUpAhead();
    std::shared_ptr<SheetJob> makeJob(const Sheet& sheet, int position);
    void openStream(std::shared_ptr<const SheetData> data, bool zeroLengthEnd, bool isSheet);
    void closeStream();
    void cancelJobs();
    void checkRefill();
    void noteTrayEmpty();
    void loadLocked(const std::vector<Sheet>& sheets);

    static void publish(const std::shared_ptr<SheetJob>& job, std::shared_ptr<const SheetData> data);

private:
    World();
    SheetProducer _producer;
};

} // namespace scansim
