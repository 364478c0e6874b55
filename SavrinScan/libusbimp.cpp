/*
 * Starts the holder with a null handle; destroying it closes nothing.
 */
#include "libusbimp.h"

namespace savrin {

UsbImp::UsbImp() : Dev_handle(nullptr) {}

UsbImp::~UsbImp() {}

} // namespace savrin
