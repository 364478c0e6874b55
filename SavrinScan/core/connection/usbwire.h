#pragma once

struct libusb_device_handle;

namespace savrin {

// One bulk transfer as libusb_bulk_transfer, except that a stalled endpoint
// (LIBUSB_ERROR_PIPE) is cleared with libusb_clear_halt and the rest of the
// transfer, after the bytes already moved, tried once more; *transferred
// counts both; a second stall is returned as it is.
int bulkTransferClearingStall(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data,
                              int length, int* transferred, unsigned int timeout);

// Clears a stalled endpoint (logged).
void clearStall(libusb_device_handle* handle, unsigned char endpoint);

} // namespace savrin
