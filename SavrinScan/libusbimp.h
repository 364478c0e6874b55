#pragma once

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
};

} // namespace savrin
