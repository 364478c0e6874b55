#include "savrinscan.h"

#include <libusb.h>

#include "devicestatequery.h"
#include "deviceconfig.h"
#include "imgprocess.h"
#include "libusbimp.h"
#include "loghelper.h"
#include "threadexit.h"
#include "usbwire.h"

namespace savrin {

namespace {
const int kInterface = 0;

// High-speed bulk endpoints carry packets of up to 512 bytes.
const int kDefaultMaxPacket = 512;

QString usbError(int code)
{
    return QString::fromLatin1(libusb_error_name(code));
}

// Gives interface 0 back to the kernel driver that OpenDevice detached.
void reattachDriver(UsbImp* usb)
{
    if (!usb->_driverDetached)
        return;
    usb->_driverDetached = false;
    const int rc = libusb_attach_kernel_driver(usb->Dev_handle, kInterface);
    if (rc < 0)
        LogHelper::WriteLog(QString("libusb_attach_kernel_driver error: %1").arg(usbError(rc)));
}
} // namespace

SavrinScan::SavrinScan()
    : QObject(nullptr)
    , _isInitialized(false)
    , _isOpened(false)
    , _savrinCfg(nullptr)
    , _devCfg(nullptr)
    , _usbImp(nullptr)
    , _devStateQuery(nullptr)
    , _imgProcess(nullptr)
{
    // The signal's parameter is written as "eDeviceInfo"; registering that
    // name lets queued connections carry it to another thread.
    qRegisterMetaType<eDeviceInfo>("eDeviceInfo");
    _devCfg = new DeviceConfig();
    _savrinCfg = new SavrinConfig(_devCfg);
}

SavrinScan::~SavrinScan()
{
    // An owner that forgot Release must not leave threads running on a
    // destroyed object.
    Release();
    // A thread stopped from one of its own slots may still be finishing
    // the delivery of a signal of this object.
    threadexit::joinKept(this, true);
    delete _savrinCfg;
    delete _devCfg;
}

bool SavrinScan::Initialize()
{
    if (_isInitialized)
        return true;
    if (libusb_init(nullptr) < 0)
        return false;
    // Warnings only; the documented successor of the deprecated debug-level call.
    libusb_set_option(nullptr, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_WARNING);
    _usbImp = new UsbImp();
    _imgProcess = new ImgProcess(this, _devCfg);
    _devStateQuery = new DeviceStateQuery(this, _usbImp, _imgProcess, _savrinCfg, _devCfg);
    _isInitialized = true;
    return true;
}

bool SavrinScan::OpenDevice()
{
    // Opening twice would leak the handle and start the threads twice.
    if (!_isInitialized || _isOpened)
        return false;
    // The threads of the last connection, if a slot closed it, are gone
    // before new ones start.
    threadexit::joinKept(this, false);

    libusb_device** list = nullptr;
    ssize_t count = libusb_get_device_list(nullptr, &list);
    if (count < 0) {
        LogHelper::WriteLog(QString("libusb_get_device_list count = %1").arg(usbError(int(count))));
        return false;
    }

    libusb_device* scanner = nullptr;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor desc;
        int rc = libusb_get_device_descriptor(list[i], &desc);
        if (rc < 0) {
            LogHelper::WriteLog(QString("libusb_get_device_descriptor error: %1").arg(usbError(rc)));
            continue;
        }
        if (desc.idVendor == _devCfg->USB_VID && desc.idProduct == _devCfg->USB_PID) {
            scanner = list[i];
            break;
        }
    }
    if (!scanner) {
        libusb_free_device_list(list, 1);
        return false;
    }

    int rc = libusb_open(scanner, &_usbImp->Dev_handle);
    if (rc < 0) {
        LogHelper::WriteLog(QString("libusb_open error: %1").arg(usbError(rc)));
        _usbImp->Dev_handle = nullptr;
        libusb_free_device_list(list, 1);
        return false;
    }
    _usbImp->_driverDetached = false;
    if (libusb_kernel_driver_active(_usbImp->Dev_handle, kInterface) == 1)
        _usbImp->_driverDetached = libusb_detach_kernel_driver(_usbImp->Dev_handle, kInterface) == 0;
    rc = libusb_claim_interface(_usbImp->Dev_handle, kInterface);
    if (rc < 0) {
        LogHelper::WriteLog(QString("libusb_claim_interface error: %1").arg(usbError(rc)));
        reattachDriver(_usbImp);
        libusb_close(_usbImp->Dev_handle);
        _usbImp->Dev_handle = nullptr;
        libusb_free_device_list(list, 1);
        return false;
    }
    // The state reply is read into a buffer of its endpoint's packet size.
    const int maxPacket = libusb_get_max_packet_size(scanner, _devCfg->BulkIn_DeviceState);
    _usbImp->_stateReplyMax = maxPacket >= 12 ? maxPacket : kDefaultMaxPacket;
    libusb_free_device_list(list, 1);

    // The settings reach the scanner only here. A scanner that did not take
    // one of them would scan with other settings than the ones its sheets
    // are processed with (grey data read as colour): the device is not open.
    struct Command {
        unsigned char* bytes;
        int len;
        const char* name;
    };
    const Command settings[] = {
        {_devCfg->Cmd_SetDPI, _devCfg->Cmd_SetDPILen, "resolution"},
        {_devCfg->Cmd_SetImageType, _devCfg->Cmd_SetImageTypeLen, "image type"},
        {_devCfg->Cmd_SetDoubleCheck, _devCfg->Cmd_SetDoubleCheckLen, "double-feed check"},
    };
    for (const Command& cmd : settings) {
        int transferred = 0;
        std::lock_guard<std::mutex> lock(_usbImp->_wireLock);
        rc = bulkTransferClearingStall(_usbImp->Dev_handle, _devCfg->BulkOut_CmdSend, cmd.bytes, cmd.len,
                                       &transferred, _devCfg->Cmd_SendTimeOut);
        if (rc < 0 || transferred != cmd.len) {
            LogHelper::WriteLog(QString("the scanner did not take the %1 setting (%2, %3 of %4 bytes): not opened")
                                    .arg(cmd.name, rc < 0 ? usbError(rc) : QString("short write"))
                                    .arg(transferred)
                                    .arg(cmd.len));
            libusb_release_interface(_usbImp->Dev_handle, kInterface);
            reattachDriver(_usbImp);
            libusb_close(_usbImp->Dev_handle);
            _usbImp->Dev_handle = nullptr;
            return false;
        }
    }

    // One snapshot of the scan parameters, beside the commands just sent:
    // every sheet of this open is processed with it, whatever the settings
    // say later. Resolution and colour are taken from the command bytes,
    // which is what the scanner scans with.
    ImgProcess::ScanParams params;
    params.dpi = _devCfg->Cmd_SetDPI[2] | (_devCfg->Cmd_SetDPI[3] << 8);
    params.channel = _devCfg->Cmd_SetImageType[3] == 0x01 ? 3 : 1;
    const int type = _savrinCfg->getImageType();
    params.imageType = params.channel == 3 ? 2 : (type == 0 ? 0 : 1);
    params.scanSide = _savrinCfg->getScanSide();
    params.threshold = _savrinCfg->getWhiteBlackThreshold();
    _devStateQuery->setScanParams(params);

    _devStateQuery->startThread();
    _imgProcess->startThread();
    _isOpened = true;
    return true;
}

bool SavrinScan::StartScan(ushort limitPageCount)
{
    if (!_isOpened || _devStateQuery->CurrentInfo.load() != ePaperOn)
        return false;
    _devCfg->Cmd_StartScan[2] = limitPageCount & 0xFF;
    _devCfg->Cmd_StartScan[3] = limitPageCount >> 8;
    std::lock_guard<std::mutex> lock(_usbImp->_wireLock);
    int transferred = 0;
    int rc = bulkTransferClearingStall(_usbImp->Dev_handle, _devCfg->BulkOut_CmdSend, _devCfg->Cmd_StartScan,
                                       _devCfg->Cmd_StartScanLen, &transferred, _devCfg->Cmd_SendTimeOut);
    if (rc < 0) {
        LogHelper::WriteLog(QString("libusb_bulk_transfer error: %1").arg(usbError(rc)));
        return false;
    }
    if (transferred != _devCfg->Cmd_StartScanLen)
        return false;
    // From here on the scan ends with one ScanEnd however it ends.
    _devStateQuery->scanStarted();
    return true;
}

void SavrinScan::AbortScan()
{
    if (!_isOpened)
        return;
    std::lock_guard<std::mutex> lock(_usbImp->_wireLock);
    int transferred = 0;
    int rc = bulkTransferClearingStall(_usbImp->Dev_handle, _devCfg->BulkOut_CmdSend, _devCfg->Cmd_AbortScan,
                                       _devCfg->Cmd_AbortScanLen, &transferred, _devCfg->Cmd_SendTimeOut);
    if (rc < 0)
        LogHelper::WriteLog(QString("libusb_bulk_transfer error: %1").arg(usbError(rc)));
}

void SavrinScan::CloseDevice()
{
    if (!_isOpened)
        return;
    // Both threads are joined before the handle goes, so no transfer runs
    // on a closed handle.
    _devStateQuery->stopThread();
    _imgProcess->stopThread();
    libusb_release_interface(_usbImp->Dev_handle, kInterface);
    reattachDriver(_usbImp);
    libusb_close(_usbImp->Dev_handle);
    _usbImp->Dev_handle = nullptr;
    _isOpened = false;
}

void SavrinScan::Release()
{
    if (_isOpened)
        CloseDevice();
    if (!_isInitialized)
        return;
    libusb_exit(nullptr);
    delete _devStateQuery;
    delete _imgProcess;
    delete _usbImp;
    _devStateQuery = nullptr;
    _imgProcess = nullptr;
    _usbImp = nullptr;
    _isInitialized = false;
}

} // namespace savrin
