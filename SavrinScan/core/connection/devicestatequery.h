#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "events.h"
#include "imgprocess.h"

namespace savrin {

class UsbImp;
class ImgProcess;
class DeviceConfig;
struct StateErrorBit;
namespace core {
class EventQueue;
}

// Decodes bytes 0 to 3 of a state reply (state, error, image, sensor) into
// the reported value: errors by priority, then paper ready, scanning, standby.
core::DeviceState decodeDeviceState(uint8_t state, uint8_t error, uint8_t image, uint8_t sensor);

// The polling thread: asks the scanner for its state every interval, reports
// every change, reads each sheet's raw data and queues it for the worker.
class DeviceStateQuery
{
public:
    // State changes and the loss of the device are reported into `events`.
    DeviceStateQuery(core::EventQueue* events, UsbImp* usbImp, ImgProcess* imgProcess, DeviceConfig* devCfg);
    ~DeviceStateQuery();
    DeviceStateQuery(const DeviceStateQuery&) = delete;
    DeviceStateQuery& operator=(const DeviceStateQuery&) = delete;

    // The parameters every sheet of the coming open is queued with.
    void setScanParams(const ImgProcess::ScanParams& params);
    void startThread();
    void stopThread();
    void query();

    // The start command went out (called with the wire lock held): a scan
    // is under way from now on, also when the scanner fails before it ever
    // reports scanning.
    void scanStarted();
    // The abort command went out: the scan under way ends as stopped.
    void scanAborted() { _abortSent = true; }

    std::atomic<core::DeviceState> CurrentInfo;
    // Whether the polling thread runs (it ends itself when the device is lost).
    bool running() const { return _runningFlag.load(); }

private:
    // What the polling loop carries from one reply to the next.
    struct PollState {
        uint8_t prevState = 0, prevError = 0, prevImage = 0, prevSensor = 0;
        bool heldSheet = false; // a sheet is ready but waits for room in the queue
        // Reads of the offered sheet that timed out before its first byte
        // came: the scanner still holds the whole sheet and keeps offering it
        // with the same reply, so it is read again at the next reply,
        // repeated or not.
        int emptyReads = 0;
        bool emptyReadTimedOut = false; // the last empty first read ended in a time-out, not a stall
        // A started scan that the scanner has not shown yet: its polls are counted.
        bool awaitingStart = false;
        int graceCycles = 0;
        unsigned seenStarts = 0;
        // Since when every state exchange has failed (a run of failures).
        bool failing = false;
        std::chrono::steady_clock::time_point failingSince;
        // A reply was lost (a failed exchange, a short reply): the reply after
        // it is evaluated even if it repeats the last one, since the
        // scanner's change in between (the next sheet feeding) may be the
        // one lost.
        bool replyLost = false;
    };
    enum class Reply { Usable, Skipped, DeviceGone };
    enum class SheetStep { None, Read, Wait };

    // One state exchange: its failures counted (a run of them, or a gone
    // device, loses the device), a short reply skipped.
    Reply takeReply(PollState& poll, unsigned& startsBefore);
    // Follows a start command until the scanner shows it began, or ends the
    // scan that never began.
    void followStart(PollState& poll, unsigned startsBefore, uint8_t state, uint8_t error, uint8_t image);
    void endScanUnlessStarted(const PollState& poll);
    // Reads the sheet the reply offers, if there is room for it: Read when a
    // sheet's data was read (whole or not), Wait when the cycle ends here
    // (the sheet stays in the scanner, or its read is tried again), None
    // when no sheet is offered.
    SheetStep readOfferedSheet(PollState& poll, bool sheetReady, bool repeated, bool lostBetween,
                               const StateErrorBit* bit, bool& whole);
    bool takeSheetBuffer();
    // Hands the sheet just read to the worker, or names it lost.
    void queueSheetRead(bool whole, const StateErrorBit* bit, const ImgProcess::ScanParams& params);
    // Reports the reply's state and ends the scan it ends.
    void reportReply(PollState& poll, uint8_t state, uint8_t sensor, const StateErrorBit* bit);

    // Reads one sheet's data from the image endpoint straight into the sheet
    // buffer, which is then handed to the worker as it is;
    // true when the sheet ended with its short read (it is whole), false
    // when a failed transfer cut it short. nothingCame: the first read timed
    // out before any byte came (the sheet is still offered).
    bool readSheet(bool& nothingCame);
    // Reports a new state once; repeated values are not reported.
    void report(core::DeviceState info);
    // Ends the scan under way, if any, behind the sheets it queued.
    void endScan(core::ScanEndReason reason, core::DeviceState error = core::DeviceState::Standby);
    // The scanner is gone: reported, the scan ends, the thread ends.
    void deviceLost(const std::string& why);
    void releaseBuffers();

    core::EventQueue* _events;
    UsbImp* _usbImp;
    ImgProcess* _imgProcess;
    DeviceConfig* _devCfg;
    std::atomic<bool> _runningFlag;
    std::thread* _queryThread;
    uint8_t _dev_State[12];
    std::vector<uint8_t> _stateReplyBuf; // one packet of the state endpoint; the first 12 bytes are the reply
    int32_t _dev_StateLen;
    uint8_t* _imageDataReadBuf;
    int32_t _imageDataActualReadLen;
    uint8_t* _imageDataBuf; // the sheet being read; handed on as it is, then a new one
    int32_t _imageDataLen;
    int32_t _lastSheetLen; // size of the last sheet read, the estimate for the queue bound
    bool _lastReadTimedOut = false; // readSheet's first read came back empty by a time-out
    ImgProcess::ScanParams _scanParams; // of every sheet this thread queues
    std::atomic<unsigned> _scanStarts; // start commands sent; counted under the wire lock
    std::atomic<bool> _abortSent;       // since the last start
    std::atomic<int> _sheetsFed;        // sheets of the current scan read or lost, numbered from 1

public:
    // Image bytes read from the scanner since the thread started: a slow
    // sheet shows its progress here.
    std::atomic<int64_t> _bytesReceived{0};

    friend class DeviceStateQueryTestAccess;
};

} // namespace savrin
