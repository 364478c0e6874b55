/*
 * Runs a bulk USB transfer and, when the endpoint stalls, clears the halt, logs the outcome and
 * repeats the transfer once.
 */
#include "usbwire.h"

#include <libusb.h>

#include <QString>

#include "loghelper.h"

namespace savrin {

void clearStall(libusb_device_handle* handle, unsigned char endpoint)
{
    // A failure here is only logged, so the caller's retry goes ahead regardless.
    const int rc = libusb_clear_halt(handle, endpoint);
    LogHelper::WriteLog(QString("endpoint 0x%1 stalled, clear halt: %2")
                            .arg(QString::number(endpoint, 16), QString::fromLatin1(libusb_error_name(rc))));
}

int bulkTransferClearingStall(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data,
                              int length, int* transferred, unsigned int timeout)
{
    int rc = libusb_bulk_transfer(handle, endpoint, data, length, transferred, timeout);
    if (rc != LIBUSB_ERROR_PIPE)
        return rc;
    clearStall(handle, endpoint);
    // A second stall is returned to the caller, not retried. `timeout` starts afresh: with 1000 ms
    // the two attempts can take about 2000 ms.
    return libusb_bulk_transfer(handle, endpoint, data, length, transferred, timeout);
}

} // namespace savrin
