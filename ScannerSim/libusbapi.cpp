// The libusb-1.0 functions the host library calls, with the prototypes of the
// installed header, answering from the simulated world.

#include "simworld.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

using scansim::World;

namespace {

// Builds a fresh object for each entry of each list, so two lists give different pointers for the
// same scanner. What ties them to one plugged-in scanner is the generation; the other devices pass
// 0 and are not checked against it.
libusb_device* newDevice(bool scanner, uint16_t vid, uint16_t pid, bool descriptorFails, uint64_t generation)
{
    auto* dev = new libusb_device;
    dev->isScanner = scanner;
    dev->vid = vid;
    dev->pid = pid;
    dev->descriptorFails = descriptorFails;
    dev->generation = generation;
    return dev;
}

// The scanner's strings: manufacturer, product, serial number
// (SCANSIM_SERIAL, so that a test can plug in "another" scanner).
std::string scannerString(uint8_t index)
{
    switch (index) {
    case 1:
        return "Savrin";
    case 2:
        return "Savrin simulated duplex scanner";
    case 3: {
        // Read at each request and not cached, so a changed variable shows at the next one. An
        // empty value counts as unset.
        const char* serial = std::getenv("SCANSIM_SERIAL");
        return serial && *serial ? serial : "SIM0000001";
    }
    default:
        // The caller turns an empty string into a stalled request.
        return std::string();
    }
}

} // namespace

extern "C" {

// Contexts are tracked in two ways: one asked for through ctx is a separate object kept in a set,
// while a null ctx only raises the use count of the default context. An injected failure returns
// before either changes, so *ctx is not written and no libusb_exit is owed.
int LIBUSB_CALL libusb_init(libusb_context** ctx)
{
    World& w = World::get();
    std::lock_guard<std::mutex> guard(w.lock);
    if (w.failInit != 0)
        return w.failInit;
    if (ctx) {
        *ctx = new libusb_context;
        w.contexts.insert(*ctx);
    } else {
        ++w.defaultContextInits;
    }
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_exit(libusb_context* ctx)
{
    World& w = World::get();
    std::lock_guard<std::mutex> guard(w.lock);
    if (ctx) {
        // Only a context still in the set is deleted, so a second exit with the same pointer does
        // not free it twice.
        if (w.contexts.erase(ctx))
            delete ctx;
    } else if (w.defaultContextInits > 0) {
        --w.defaultContextInits;
    }
}

int LIBUSB_CALL libusb_set_option(libusb_context* ctx, enum libusb_option option, ...)
{
    (void)ctx;
    int result = LIBUSB_SUCCESS;
    va_list args;
    va_start(args, option);
    if (option == LIBUSB_OPTION_LOG_LEVEL) {
        // The extra argument is read only for this option, since others may be passed without one
        // and reading it then would be undefined.
        const int level = va_arg(args, int);
        if (level < LIBUSB_LOG_LEVEL_NONE || level > LIBUSB_LOG_LEVEL_DEBUG) {
            result = LIBUSB_ERROR_INVALID_PARAM;
        } else {
            World& w = World::get();
            std::lock_guard<std::mutex> guard(w.lock);
            (ctx ? w.contextLogLevel : w.logLevel) = level;
        }
    } else if (option == LIBUSB_OPTION_USE_USBDK) {
        result = LIBUSB_ERROR_NOT_SUPPORTED; // Windows only
    } else if (option >= LIBUSB_OPTION_MAX) {
        // Known options not handled above fall through with success and have no effect.
        result = LIBUSB_ERROR_INVALID_PARAM;
    }
    // Results are collected in one variable instead of returned early so that va_end is reached on
    // every path.
    va_end(args);
    return result;
}

void LIBUSB_CALL libusb_set_debug(libusb_context* ctx, int level)
{
    (void)ctx;
    // Unlike libusb_set_option, the level is stored without a range check.
    World& w = World::get();
    std::lock_guard<std::mutex> guard(w.lock);
    (ctx ? w.contextLogLevel : w.logLevel) = level;
}

const char* LIBUSB_CALL libusb_error_name(int errcode)
{
    // One switch can serve both enums because errors are negative and transfer statuses positive.
    // They meet only at 0, hence the double name for success.
    switch (errcode) {
    case LIBUSB_SUCCESS:
        return "LIBUSB_SUCCESS / LIBUSB_TRANSFER_COMPLETED";
    case LIBUSB_ERROR_IO:
        return "LIBUSB_ERROR_IO";
    case LIBUSB_ERROR_INVALID_PARAM:
        return "LIBUSB_ERROR_INVALID_PARAM";
    case LIBUSB_ERROR_ACCESS:
        return "LIBUSB_ERROR_ACCESS";
    case LIBUSB_ERROR_NO_DEVICE:
        return "LIBUSB_ERROR_NO_DEVICE";
    case LIBUSB_ERROR_NOT_FOUND:
        return "LIBUSB_ERROR_NOT_FOUND";
    case LIBUSB_ERROR_BUSY:
        return "LIBUSB_ERROR_BUSY";
    case LIBUSB_ERROR_TIMEOUT:
        return "LIBUSB_ERROR_TIMEOUT";
    case LIBUSB_ERROR_OVERFLOW:
        return "LIBUSB_ERROR_OVERFLOW";
    case LIBUSB_ERROR_PIPE:
        return "LIBUSB_ERROR_PIPE";
    case LIBUSB_ERROR_INTERRUPTED:
        return "LIBUSB_ERROR_INTERRUPTED";
    case LIBUSB_ERROR_NO_MEM:
        return "LIBUSB_ERROR_NO_MEM";
    case LIBUSB_ERROR_NOT_SUPPORTED:
        return "LIBUSB_ERROR_NOT_SUPPORTED";
    case LIBUSB_ERROR_OTHER:
        return "LIBUSB_ERROR_OTHER";
    case LIBUSB_TRANSFER_ERROR:
        return "LIBUSB_TRANSFER_ERROR";
    case LIBUSB_TRANSFER_TIMED_OUT:
        return "LIBUSB_TRANSFER_TIMED_OUT";
    case LIBUSB_TRANSFER_CANCELLED:
        return "LIBUSB_TRANSFER_CANCELLED";
    case LIBUSB_TRANSFER_STALL:
        return "LIBUSB_TRANSFER_STALL";
    case LIBUSB_TRANSFER_NO_DEVICE:
        return "LIBUSB_TRANSFER_NO_DEVICE";
    case LIBUSB_TRANSFER_OVERFLOW:
        return "LIBUSB_TRANSFER_OVERFLOW";
    default:
        return "**UNKNOWN**";
    }
}

// Takes a snapshot: the devices set to come before, the scanner if plugged, then those set to come
// after, so a test decides the scanner's position in the list. Later plugging or unplugging does
// not alter a list already handed out. The caller gives it back with libusb_free_device_list.
ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context* ctx, libusb_device*** list)
{
    World& w = World::get();
    std::lock_guard<std::mutex> guard(w.lock);
    if (!list || (!ctx && w.defaultContextInits == 0) || (ctx && !w.contexts.count(ctx)))
        return LIBUSB_ERROR_INVALID_PARAM; // no such context: libusb_init was not called
    // Failures are settled before anything is allocated, so a failed call leaves no list to free.
    if (w.failDeviceList != 0)
        return w.failDeviceList;
    std::vector<libusb_device*> devices;
    for (const auto& d : w.devicesBefore)
        devices.push_back(newDevice(false, d.vid, d.pid, d.descriptorFails, 0));
    // The current generation is stamped on the device, which lets libusb_open refuse it after the
    // scanner has been unplugged and plugged in again.
    if (w.plugged)
        devices.push_back(newDevice(true, SAVRIN_USB_VID, SAVRIN_USB_PID, false, w.generation));
    for (const auto& d : w.devicesAfter)
        devices.push_back(newDevice(false, d.vid, d.pid, d.descriptorFails, 0));
    // One slot more than there are devices, for the closing null that libusb_free_device_list
    // stops at. With no devices it is still an array of one that has to be freed.
    auto** result = new libusb_device*[devices.size() + 1];
    std::copy(devices.begin(), devices.end(), result);
    result[devices.size()] = nullptr;
    // Remembered until it is freed, so that deviceListsOutstanding() can reveal a leak.
    w.lists.insert(result);
    *list = result;
    return static_cast<ssize_t>(devices.size());
}

void LIBUSB_CALL libusb_free_device_list(libusb_device** list, int unref_devices)
{
    if (!list)
        return;
    World& w = World::get();
    std::lock_guard<std::mutex> guard(w.lock);
    // With 0 the devices keep the references the list held, and the caller has to unref each one
    // itself.
    if (unref_devices) {
        for (libusb_device** d = list; *d; ++d)
            w.unrefLocked(*d);
    }
    // The array goes last, since the loop above still reads the device pointers from it.
    w.lists.erase(list);
    delete[] list;
}

libusb_device* LIBUSB_CALL libusb_ref_device(libusb_device* dev)
{
    World& w = World::get();
    std::lock_guard<std::mutex> guard(w.lock);
    if (dev)
        ++dev->refs;
    return dev;
}

void LIBUSB_CALL libusb_unref_device(libusb_device* dev)
{
    World& w = World::get();
    std::lock_guard<std::mutex> guard(w.lock);
    w.unrefLocked(dev);
}

int LIBUSB_CALL libusb_get_device_descriptor(libusb_device* dev, struct libusb_device_descriptor* desc)
{
    if (!dev || !desc)
        return LIBUSB_ERROR_INVALID_PARAM;
    World& w = World::get();
    std::lock_guard<std::mutex> guard(w.lock);
    // Stands for a device whose descriptor cannot be read; desc is left untouched, so the host has
    // to check the result before using it.
    if (dev->descriptorFails)
        return LIBUSB_ERROR_IO;
    std::memset(desc, 0, sizeof(*desc));
    desc->bLength = LIBUSB_DT_DEVICE_SIZE;
    desc->bDescriptorType = LIBUSB_DT_DEVICE;
    // Binary-coded decimal: 0x0200 is USB 2.00.
    desc->bcdUSB = 0x0200;
    desc->bDeviceClass = dev->isScanner ? LIBUSB_CLASS_VENDOR_SPEC : LIBUSB_CLASS_HUB;
    desc->bMaxPacketSize0 = 64;
    desc->idVendor = dev->vid;
    desc->idProduct = dev->pid;
    desc->bcdDevice = 0x0100;
    desc->iManufacturer = 1;
    desc->iProduct = 2;
    // Index 0 means that the device has no such string.
    desc->iSerialNumber = dev->isScanner ? 3 : 0;
    desc->bNumConfigurations = 1;
    return LIBUSB_SUCCESS;
}

uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device* dev)
{
    (void)dev;
    return 1;
}

int LIBUSB_CALL libusb_get_port_numbers(libusb_device* dev, uint8_t* port_numbers, int port_numbers_len)
{
    // Two slots are required even for a device whose path has only one entry.
    if (!dev || !port_numbers || port_numbers_len < 2)
        return LIBUSB_ERROR_OVERFLOW;
    // The scanner sits behind a hub: bus 1, port 4, then port 2.
    port_numbers[0] = 4;
    port_numbers[1] = 2;
    // The scanner's path is 4, 2; any other device reports just 4, the port of the hub.
    return dev->isScanner ? 2 : 1;
}

int LIBUSB_CALL libusb_get_string_descriptor_ascii(libusb_device_handle* dev_handle, uint8_t desc_index,
                                                   unsigned char* data, int length)
{
    if (!dev_handle || !data || length <= 0)
        return LIBUSB_ERROR_INVALID_PARAM;
    const std::string text = dev_handle->dev->isScanner ? scannerString(desc_index) : std::string();
    if (text.empty())
        return LIBUSB_ERROR_PIPE; // no such string: the device stalls the request
    // One byte is kept for the terminator: the 10 characters of SIM0000001 in a buffer of 8 are
    // cut to 7, and 7 is returned. A buffer of 1 gets only the terminator and the result is 0.
    const int len = std::min(int(text.size()), length - 1);
    std::memcpy(data, text.data(), size_t(len));
    data[len] = 0;
    return len;
}

int LIBUSB_CALL libusb_open(libusb_device* dev, libusb_device_handle** dev_handle)
{
    if (!dev || !dev_handle)
        return LIBUSB_ERROR_INVALID_PARAM;
    World& w = World::get();
    std::lock_guard<std::mutex> guard(w.lock);
    if (w.failOpen != 0)
        return w.failOpen;
    // A device from a list taken before a replug has an older generation. The host has to fetch a
    // new list, even though a scanner is plugged in again.
    if (dev->isScanner && (!w.plugged || dev->generation != w.generation))
        return LIBUSB_ERROR_NO_DEVICE;
    auto* h = new libusb_device_handle;
    h->dev = dev;
    // Copied so that the handle itself records which plugging it belongs to.
    h->generation = dev->generation;
    // The handle holds its own reference, so the list may be freed while the device is open.
    // libusb_close gives it back.
    ++dev->refs;
    w.handles.insert(h);
    *dev_handle = h;
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_close(libusb_device_handle* dev_handle)
{
    World& w = World::get();
    // A unique_lock, because the lock object itself is handed on to closeScannerHandleLocked.
    std::unique_lock<std::mutex> guard(w.lock);
    // A handle that was already closed is no longer known, so closing it again ends here, before
    // anything is read through the pointer.
    if (!w.knownHandle(dev_handle))
        return;
    if (dev_handle->dev->isScanner)
        w.closeScannerHandleLocked(guard, dev_handle);
    // The handle leaves both sets before it is freed, so no loop over the handles can meet a
    // dangling pointer. The device is released while dev_handle can still be read.
    w.handles.erase(dev_handle);
    w.staleHandles.erase(dev_handle);
    w.unrefLocked(dev_handle->dev);
    delete dev_handle;
    // Wakes threads waiting on the world, so that they look at its state again.
    w.changed.notify_all();
}

// The error libusb gives for a handle it does not know or whose device has
// gone; 0 when the handle can be used.
static int usableHandle(World& w, libusb_device_handle* dev_handle)
{
    // Has to come first: the pointer may belong to a closed handle, and callers read through it
    // only after this function has returned 0.
    if (!w.knownHandle(dev_handle))
        return LIBUSB_ERROR_INVALID_PARAM;
    if (w.scannerGone(dev_handle))
        return LIBUSB_ERROR_NO_DEVICE;
    return 0;
}

int LIBUSB_CALL libusb_kernel_driver_active(libusb_device_handle* dev_handle, int interface_number)
{
    World& w = World::get();
    std::lock_guard<std::mutex> guard(w.lock);
    if (int rc = usableHandle(w, dev_handle))
        return rc;
    if (interface_number != 0)
        return LIBUSB_ERROR_NOT_FOUND;
    // Reads as (scanner and driver active) ? 1 : 0, so other devices never report a driver.
    return dev_handle->dev->isScanner && w.kernelDriverActive ? 1 : 0;
}

int LIBUSB_CALL libusb_detach_kernel_driver(libusb_device_handle* dev_handle, int interface_number)
{
    World& w = World::get();
    std::lock_guard<std::mutex> guard(w.lock);
    if (int rc = usableHandle(w, dev_handle))
        return rc;
    if (interface_number != 0)
        return LIBUSB_ERROR_INVALID_PARAM;
    if (!dev_handle->dev->isScanner || !w.kernelDriverActive)
        return LIBUSB_ERROR_NOT_FOUND;
    // The two flags change together. The second one records that there is a driver to give back,
    // without which libusb_attach_kernel_driver finds nothing to attach.
    w.kernelDriverActive = false;
    w.kernelDriverDetached = true;
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_attach_kernel_driver(libusb_device_handle* dev_handle, int interface_number)
{
    World& w = World::get();
    std::lock_guard<std::mutex> guard(w.lock);
    if (int rc = usableHandle(w, dev_handle))
        return rc;
    if (interface_number != 0)
        return LIBUSB_ERROR_NOT_FOUND;
    if (!dev_handle->dev->isScanner || !w.kernelDriverDetached)
        return LIBUSB_ERROR_NOT_FOUND; // no driver to attach
    // The interface has to be released first, so the full order for a host is detach, claim,
    // release, attach.
    if (dev_handle->claimed)
        return LIBUSB_ERROR_BUSY;
    if (w.kernelDriverActive)
        return LIBUSB_ERROR_BUSY;
    w.kernelDriverActive = true;
    w.kernelDriverDetached = false;
    return LIBUSB_SUCCESS;
}

libusb_device* LIBUSB_CALL libusb_get_device(libusb_device_handle* dev_handle)
{
    return dev_handle ? dev_handle->dev : nullptr;
}

int LIBUSB_CALL libusb_get_max_packet_size(libusb_device* dev, unsigned char endpoint)
{
    if (!dev)
        return LIBUSB_ERROR_INVALID_PARAM;
    if (!dev->isScanner)
        return LIBUSB_ERROR_NOT_FOUND;
    return World::maxPacketSize(endpoint);
}

int LIBUSB_CALL libusb_clear_halt(libusb_device_handle* dev_handle, unsigned char endpoint)
{
    World& w = World::get();
    std::lock_guard<std::mutex> guard(w.lock);
    if (int rc = usableHandle(w, dev_handle))
        return rc;
    if (!dev_handle->dev->isScanner)
        return LIBUSB_ERROR_NOT_FOUND;
    return w.clearHalt(dev_handle, endpoint);
}

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle* dev_handle, int interface_number)
{
    World& w = World::get();
    std::lock_guard<std::mutex> guard(w.lock);
    if (int rc = usableHandle(w, dev_handle))
        return rc;
    // Checked before the interface number and an existing claim, so while the failure is set even
    // a repeated claim reports it.
    if (w.failClaim != 0)
        return w.failClaim;
    if (interface_number != 0)
        return LIBUSB_ERROR_NOT_FOUND;
    if (dev_handle->claimed)
        return LIBUSB_SUCCESS; // claiming again through the same handle changes nothing
    if (dev_handle->dev->isScanner) {
        // The driver has to be detached beforehand; claiming does not do that by itself.
        if (w.kernelDriverActive)
            return LIBUSB_ERROR_BUSY;
        for (auto* other : w.handles) {
            // A claim held through a handle whose scanner has gone does not count, so a handle
            // left open across a replug cannot block the new one.
            if (other != dev_handle && other->dev->isScanner && other->claimed && !w.scannerGone(other))
                return LIBUSB_ERROR_BUSY;
        }
    }
    dev_handle->claimed = true;
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_release_interface(libusb_device_handle* dev_handle, int interface_number)
{
    World& w = World::get();
    std::lock_guard<std::mutex> guard(w.lock);
    // Does not use usableHandle, which would return early for a scanner that has gone. The claim
    // is cleared in that case too, and only then is the missing device reported.
    if (!w.knownHandle(dev_handle))
        return LIBUSB_ERROR_INVALID_PARAM;
    if (interface_number != 0 || !dev_handle->claimed)
        return LIBUSB_ERROR_NOT_FOUND;
    dev_handle->claimed = false;
    return w.scannerGone(dev_handle) ? LIBUSB_ERROR_NO_DEVICE : LIBUSB_SUCCESS;
}

// Sorts out who may use the device, then passes the transfer to the world by endpoint: 0x01 takes
// commands, 0x83 gives state replies and 0x84 image data. These calls receive the lock object
// along with the time-out.
int LIBUSB_CALL libusb_bulk_transfer(libusb_device_handle* dev_handle, unsigned char endpoint, unsigned char* data,
                                     int length, int* transferred, unsigned int timeout)
{
    // Stays 0 when the transfer is refused before it reaches an endpoint.
    int moved = 0;
    int result;
    {
        World& w = World::get();
        std::unique_lock<std::mutex> guard(w.lock);
        if (int rc = usableHandle(w, dev_handle)) {
            result = rc;
        } else if (!dev_handle->dev->isScanner) {
            result = LIBUSB_ERROR_PIPE; // no such bulk endpoint on that device
        } else if (w.kernelDriverActive && !dev_handle->claimed) {
            // While the kernel driver holds the interface, a handle without a claim cannot
            // transfer.
            result = LIBUSB_ERROR_BUSY;
        } else {
            bool claimedElsewhere = false;
            for (auto* other : w.handles)
                claimedElsewhere |= other != dev_handle && other->dev->isScanner && other->claimed;
            // Without a claim a transfer is refused only if another handle has one; if nobody has
            // claimed the interface, it goes ahead.
            if (claimedElsewhere && !dev_handle->claimed)
                result = LIBUSB_ERROR_BUSY;
            else if (endpoint == 0x01)
                result = w.writeCommand(guard, dev_handle, data, length, &moved, timeout);
            else if (endpoint == 0x83)
                result = w.readState(guard, dev_handle, data, length, &moved, timeout);
            else if (endpoint == 0x84)
                result = w.readImage(guard, dev_handle, data, length, &moved, timeout);
            else if (endpoint == 0x82 || endpoint == 0x81) {
                // Command answers and key reports are never sent: the read waits its time-out.
                const auto until = std::chrono::steady_clock::now() +
                                   std::chrono::milliseconds(timeout == 0 ? 24LL * 3600 * 1000 : timeout);
                // A time-out of 0 means no limit in libusb; here it becomes 24 hours, or
                // 86,400,000 ms. The wait ends sooner if the scanner goes away, which is reported
                // as a missing device and not as a time-out.
                result = w.waitGone(guard, dev_handle, until) ? LIBUSB_ERROR_NO_DEVICE : LIBUSB_ERROR_TIMEOUT;
            } else {
                result = LIBUSB_ERROR_NOT_FOUND;
            }
        }
    }
    // Written whatever the result, so a transfer that failed midway can still report the bytes it
    // moved. The lock has been released by now, and the caller may pass null.
    if (transferred)
        *transferred = moved;
    return result;
}

} // extern "C"
