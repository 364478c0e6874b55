#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "imgprocess.h"
#include "savrinscan.h"

namespace savrin {

class UsbImp;
class ImgProcess;
class SavrinConfig;
class DeviceConfig;

// Decodes bytes 0 to 3 of a state reply (state, error, image, sensor) into
// the reported value: errors by priority, then paper ready, scanning, standby.
eDeviceInfo decodeDeviceState(uint8_t state, uint8_t error, uint8_t image, uint8_t sensor);

// The polling thread: asks the scanner for its state every interval, reports
// every change, reads each sheet's raw data and queues it for the worker.
class DeviceStateQuery
{
public:
    DeviceStateQuery(SavrinScan* savrin, UsbImp* usbImp, ImgProcess* imgProcess, SavrinConfig* savrinCfg,
                     DeviceConfig* devCfg);
    ~DeviceStateQuery();
    DeviceStateQuery(const DeviceStateQuery&) = delete;
    DeviceStateQuery& operator=(const DeviceStateQuery&) = delete;

    // The parameters every sheet of the coming open is queued with.
    void setScanParams(const ImgProcess::ScanParams& params);
    void startThread();
    void stopThread();
    void query();

    // The facade's start command went out (called with the wire lock held):
    // a scan is under way from now on, also when the scanner fails before
    // it ever reports scanning.
    void scanStarted();

    std::atomic<eDeviceInfo> CurrentInfo;

private:
    // Reads one sheet's data from the image endpoint straight into the sheet
    // buffer, which is then handed to the worker as it is;
    // true when the sheet ended with its short read (it is whole), false
    // when a failed transfer cut it short. nothingCame: the first read timed
    // out before any byte came (the sheet is still offered).
    bool readSheet(bool& nothingCame);

    SavrinScan* _savrin;
    UsbImp* _usbImp;
    ImgProcess* _imgProcess;
    SavrinConfig* _savrinCfg;
    DeviceConfig* _devCfg;
    std::atomic<bool> _runningFlag;
    std::thread* _queryThread;
    uint8_t _dev_State[12];
    std::vector<uint8_t> _stateReplyBuf; // one packet of the state endpoint; the first 12 bytes are the reply
    int32_t _dev_StateLen;
    uint8_t _state_PaperPassing;
    uint8_t _state_Scanning;
    uint8_t _state_CISAdjust;
    uint8_t _state_ErrorFlag;
    uint8_t _error_TrayClose;
    uint8_t _error_UpcoverOpen;
    uint8_t _error_Jam;
    uint8_t _error_PaperIn;
    uint8_t _error_Lift;
    uint8_t _error_Double;
    uint8_t _error_FPGA;
    uint8_t _image_BufferReady;
    uint8_t _sensor_PaperReady;
    uint8_t _sensor_PaperInTunnel;
    uint8_t* _imageDataReadBuf;
    int32_t _imageDataActualReadLen;
    uint8_t* _imageDataBuf; // the sheet being read; handed on as it is, then a new one
    int32_t _imageDataLen;
    int32_t _lastSheetLen; // size of the last sheet read, the estimate for the queue bound
    ImgProcess::ScanParams _scanParams; // of every sheet this thread queues
    std::atomic<unsigned> _scanStarts; // start commands sent; counted under the wire lock

    friend class DeviceStateQueryTestAccess;
};

} // namespace savrin
