#include "scannercore.h"

#include <libusb.h>

#include <mutex>

#include "corelog.h"
#include "deviceconfig.h"
#include "devicestatequery.h"
#include "eventqueue.h"
#include "imgprocess.h"
#include "libusbimp.h"
#include "usbwire.h"

namespace savrin {
namespace core {

namespace {
const int kInterface = 0;

// High-speed bulk endpoints carry packets of up to 512 bytes.
const int kDefaultMaxPacket = 512;

const char* usbError(int code)
{
    return libusb_error_name(code);
}

void setWhy(std::string* why, const std::string& text)
{
    corelog::write(text);
    if (why)
        *why = text;
}

// The scanner among the devices of `list`, or null.
libusb_device* findScanner(libusb_device** list, ssize_t count, const DeviceConfig& cfg)
{
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor desc;
        const int rc = libusb_get_device_descriptor(list[i], &desc);
        if (rc < 0) {
            corelog::writef("libusb_get_device_descriptor error: %s", usbError(rc));
            continue;
        }
        if (desc.idVendor == cfg.USB_VID && desc.idProduct == cfg.USB_PID)
            return list[i];
    }
    return nullptr;
}

std::string usbPathOf(libusb_device* device)
{
    uint8_t ports[8];
    const int depth = libusb_get_port_numbers(device, ports, int(sizeof ports));
    std::string path = std::to_string(libusb_get_bus_number(device));
    for (int i = 0; i < depth; ++i)
        path += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
    return path;
}

// The serial number string, printable ASCII only (a device's bytes are not
// trusted to be text); empty when the device names none.
std::string serialOf(libusb_device* device, libusb_device_handle* handle)
{
    libusb_device_descriptor desc;
    if (libusb_get_device_descriptor(device, &desc) < 0 || desc.iSerialNumber == 0)
        return std::string();
    unsigned char text[128] = {};
    const int len = libusb_get_string_descriptor_ascii(handle, desc.iSerialNumber, text, int(sizeof text) - 1);
    std::string serial;
    for (int i = 0; i < len; ++i)
        if (text[i] > 0x20 && text[i] < 0x7f)
            serial += char(text[i]);
    return serial;
}
} // namespace

Scanner::Scanner(DeviceConfig* devCfg)
    : _ownConfig(devCfg ? nullptr : new DeviceConfig())
    , _devCfg(devCfg ? devCfg : _ownConfig.get())
    , _events(new EventQueue())
    , _usbImp(new UsbImp())
    , _imgProcess(new ImgProcess(_events.get(), _devCfg))
    , _devStateQuery(new DeviceStateQuery(_events.get(), _usbImp.get(), _imgProcess.get(), _devCfg))
{
}

Scanner::~Scanner()
{
    release();
    // The worker is stopped; what it still holds goes with it.
    _devStateQuery.reset();
    _imgProcess.reset();
}

bool Scanner::initialize()
{
    if (_context)
        return true;
    if (libusb_init(&_context) < 0) {
        _context = nullptr;
        return false;
    }
    // Warnings only, on this core's own context.
    libusb_set_option(_context, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_WARNING);
    return true;
}

bool Scanner::present()
{
    if (!initialize())
        return false;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(_context, &list);
    if (count < 0)
        return false;
    const bool found = findScanner(list, count, *_devCfg) != nullptr;
    libusb_free_device_list(list, 1);
    return found;
}

bool Scanner::open(const ScanSettings& settings, std::string* why)
{
    // Opening twice would leak the handle and start the threads twice.
    if (_open) {
        setWhy(why, "the scanner is open already");
        return false;
    }
    if (!initialize()) {
        setWhy(why, "libusb cannot be initialised");
        return false;
    }

    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(_context, &list);
    if (count < 0) {
        setWhy(why, std::string("libusb_get_device_list count = ") + usbError(int(count)));
        return false;
    }
    libusb_device* scanner = findScanner(list, count, *_devCfg);
    if (!scanner) {
        libusb_free_device_list(list, 1);
        if (why)
            *why = "no scanner is attached";
        return false;
    }

    int rc = libusb_open(scanner, &_usbImp->Dev_handle);
    if (rc < 0) {
        _usbImp->Dev_handle = nullptr;
        libusb_free_device_list(list, 1);
        setWhy(why, std::string("libusb_open error: ") + usbError(rc));
        return false;
    }
    _usbImp->_driverDetached = false;
    if (libusb_kernel_driver_active(_usbImp->Dev_handle, kInterface) == 1)
        _usbImp->_driverDetached = libusb_detach_kernel_driver(_usbImp->Dev_handle, kInterface) == 0;
    rc = libusb_claim_interface(_usbImp->Dev_handle, kInterface);
    if (rc < 0) {
        libusb_free_device_list(list, 1);
        if (_usbImp->_driverDetached) {
            _usbImp->_driverDetached = false;
            const int back = libusb_attach_kernel_driver(_usbImp->Dev_handle, kInterface);
            if (back < 0)
                corelog::writef("libusb_attach_kernel_driver error: %s", usbError(back));
        }
        libusb_close(_usbImp->Dev_handle);
        _usbImp->Dev_handle = nullptr;
        setWhy(why, std::string("libusb_claim_interface error: ") + usbError(rc));
        return false;
    }
    // The state reply is read into a buffer of its endpoint's packet size.
    const int maxPacket = libusb_get_max_packet_size(scanner, _devCfg->BulkIn_DeviceState);
    _usbImp->_stateReplyMax = maxPacket >= 12 ? maxPacket : kDefaultMaxPacket;
    _identity.usbPath = usbPathOf(scanner);
    _identity.serial = serialOf(scanner, _usbImp->Dev_handle);
    libusb_free_device_list(list, 1);

    applyScanSettings(*_devCfg, settings.dpi, settings.imageType, settings.light, settings.doubleCheck);

    // The settings reach the scanner only here. A scanner that did not take
    // one of them would scan with other settings than the ones its sheets
    // are processed with (grey data read as colour): the device is not open.
    struct Command {
        unsigned char* bytes;
        int len;
        const char* name;
    };
    const Command commands[] = {
        {_devCfg->Cmd_SetDPI, _devCfg->Cmd_SetDPILen, "resolution"},
        {_devCfg->Cmd_SetImageType, _devCfg->Cmd_SetImageTypeLen, "image type"},
        {_devCfg->Cmd_SetDoubleCheck, _devCfg->Cmd_SetDoubleCheckLen, "double-feed check"},
    };
    for (const Command& cmd : commands) {
        int transferred = 0;
        std::lock_guard<std::mutex> lock(_usbImp->_wireLock);
        rc = bulkTransferClearingStall(_usbImp->Dev_handle, _devCfg->BulkOut_CmdSend, cmd.bytes, cmd.len,
                                       &transferred, _devCfg->Cmd_SendTimeOut);
        if (rc < 0 || transferred != cmd.len) {
            char text[160];
            std::snprintf(text, sizeof text, "the scanner did not take the %s setting (%s, %d of %d bytes): not opened",
                          cmd.name, rc < 0 ? usbError(rc) : "short write", transferred, cmd.len);
            setWhy(why, text);
            closeHandle();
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
    params.imageType = params.channel == 3 ? 2 : (settings.imageType == 0 ? 0 : 1);
    params.scanSide = settings.scanSide; // any other value than 0, 1, 2 delivers no side, as always
    params.threshold = settings.threshold >= 1 && settings.threshold <= 254 ? settings.threshold : -1;
    _devStateQuery->setScanParams(params);
    _devStateQuery->_bytesReceived = 0;

    _devStateQuery->startThread();
    _imgProcess->startThread();
    _open = true;
    return true;
}

bool Scanner::startScan(uint16_t pageLimit)
{
    if (!_open || _devStateQuery->CurrentInfo.load() != DeviceState::PaperOn)
        return false;
    _devCfg->Cmd_StartScan[2] = pageLimit & 0xFF;
    _devCfg->Cmd_StartScan[3] = pageLimit >> 8;
    std::lock_guard<std::mutex> lock(_usbImp->_wireLock);
    int transferred = 0;
    const int rc = bulkTransferClearingStall(_usbImp->Dev_handle, _devCfg->BulkOut_CmdSend, _devCfg->Cmd_StartScan,
                                             _devCfg->Cmd_StartScanLen, &transferred, _devCfg->Cmd_SendTimeOut);
    if (rc < 0) {
        corelog::writef("libusb_bulk_transfer error: %s", usbError(rc));
        return false;
    }
    if (transferred != _devCfg->Cmd_StartScanLen)
        return false;
    // From here on the scan ends with one end event however it ends.
    _devStateQuery->scanStarted();
    return true;
}

void Scanner::abortScan()
{
    if (!_open)
        return;
    std::lock_guard<std::mutex> lock(_usbImp->_wireLock);
    int transferred = 0;
    const int rc = bulkTransferClearingStall(_usbImp->Dev_handle, _devCfg->BulkOut_CmdSend, _devCfg->Cmd_AbortScan,
                                             _devCfg->Cmd_AbortScanLen, &transferred, _devCfg->Cmd_SendTimeOut);
    if (rc < 0)
        corelog::writef("libusb_bulk_transfer error: %s", usbError(rc));
    else
        _devStateQuery->scanAborted();
}

void Scanner::closeHandle()
{
    libusb_release_interface(_usbImp->Dev_handle, kInterface);
    if (_usbImp->_driverDetached) {
        _usbImp->_driverDetached = false;
        const int rc = libusb_attach_kernel_driver(_usbImp->Dev_handle, kInterface);
        if (rc < 0)
            corelog::writef("libusb_attach_kernel_driver error: %s", usbError(rc));
    }
    libusb_close(_usbImp->Dev_handle);
    _usbImp->Dev_handle = nullptr;
}

void Scanner::close()
{
    if (!_open)
        return;
    // Both threads are joined before the handle goes, so no transfer runs
    // on a closed handle.
    _devStateQuery->stopThread();
    _imgProcess->stopThread();
    closeHandle();
    _open = false;
}

void Scanner::release()
{
    close();
    if (_context) {
        libusb_exit(_context);
        _context = nullptr;
    }
}

DeviceState Scanner::state() const
{
    return _devStateQuery->CurrentInfo.load();
}

bool Scanner::polling() const
{
    return _open && _devStateQuery->running();
}

int64_t Scanner::bytesReceived() const
{
    return _devStateQuery->_bytesReceived.load();
}

bool Scanner::nextEvent(Event& event, std::chrono::milliseconds wait)
{
    return _events->take(event, wait);
}

void Scanner::wakeEventWait()
{
    _events->wake();
}

size_t Scanner::eventsQueued() const
{
    return _events->size();
}

void Scanner::setPageBytes(size_t bytes)
{
    _imgProcess->pool().setMaxBytes(bytes);
}

PagePool& Scanner::pagePool()
{
    return _imgProcess->pool();
}

void Scanner::setRawQueueBytes(int64_t bytes)
{
    _devCfg->Image_QueueMaxBytes = bytes;
}

} // namespace core
} // namespace savrin
