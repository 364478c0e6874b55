#pragma once

#include <mutex>

struct libusb_device_handle;

namespace savrin {

// Holder of the open libusb device handle. The facade closes the handle;
// this object never does.
class UsbImp
{
public:
    UsbImp();
    ~UsbImp();

    libusb_device_handle* Dev_handle;
    // OpenDevice detached the kernel driver from interface 0; closing
    // attaches it again.
    bool _driverDetached;
    // Maximum packet size of the state endpoint: the state reply is read
    // into a buffer of this size, so a longer packet does not overflow.
    int _stateReplyMax;
    // Held around each state exchange (query and its reply) and around each
    // command, so that no command reaches the scanner between a query and
    // its reply.
    std::mutex _wireLock;
};

} // namespace savrin
