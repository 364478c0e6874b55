/*
 * Starts with no handle and a 512-byte state packet size.
 */
#include "libusbimp.h"

namespace savrin {

UsbImp::UsbImp() : Dev_handle(nullptr), _driverDetached(false), _stateReplyMax(512) {}

UsbImp::~UsbImp() {}

} // namespace savrin
