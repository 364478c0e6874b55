#include "usbwire.h"

#include <libusb.h>

#include <algorithm>

#include "corelog.h"

namespace savrin {

void clearStall(libusb_device_handle* handle, unsigned char endpoint)
{
    const int rc = libusb_clear_halt(handle, endpoint);
    corelog::writef("endpoint 0x%x stalled, clear halt: %s", endpoint, libusb_error_name(rc));
}

int bulkTransferClearingStall(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data,
                              int length, int* transferred, unsigned int timeout)
{
    int moved = 0;
    int rc = libusb_bulk_transfer(handle, endpoint, data, length, &moved, timeout);
    moved = std::clamp(moved, 0, std::max(length, 0));
    *transferred = moved;
    if (rc != LIBUSB_ERROR_PIPE)
        return rc;
    clearStall(handle, endpoint);
    if (moved == length)
        return 0;
    // The bytes moved before the halt stay moved: the transfer goes on with
    // the rest (a partial read is kept, a command is not sent twice).
    int more = 0;
    rc = libusb_bulk_transfer(handle, endpoint, data + moved, length - moved, &more, timeout);
    *transferred = moved + std::clamp(more, 0, length - moved);
    return rc;
}

} // namespace savrin
