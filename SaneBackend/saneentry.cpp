// The SANE entry points of the backend "savrin", under the names the SANE
// dll loader looks up (sane_savrin_init, ...). One scanner, one open handle
// at a time; everything else lives in ScannerLink and Handle.

#include <sane/sane.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "corelog.h"
#include "sanedebug.h"
#include "sanehandle.h"
#include "scannerlink.h"

#define SAVRIN_SANE_EXPORT extern "C" __attribute__((visibility("default")))

using namespace savrinsane;

namespace {

const char kDeviceName[] = "usb";
const SANE_Device kDevice = {kDeviceName, "Savrin", "S600 Duplex", "sheetfed scanner"};

std::mutex g_lock; // init, exit, open and close
std::unique_ptr<ScannerLink> g_link;
// The one open handle, owned through this raw pointer: sane_savrin_open releases it from its
// unique_ptr, and close or exit deletes it. The same pointer is what the frontend holds as its
// SANE_Handle.
Handle* g_handle = nullptr;
// Static because the frontend reads the list after get_devices has returned. Slot 0 is the device
// or null; slot 1 stays null and ends the list.
const SANE_Device* g_devices[2] = {nullptr, nullptr};

// Compares h with the open handle before it is used as a Handle, so null or any other pointer
// gives null. The callers turn that into SANE_STATUS_INVAL, a null descriptor or no action.
Handle* handleOf(SANE_Handle h)
{
    return h && h == g_handle ? static_cast<Handle*>(h) : nullptr;
}

} // namespace

// Null before sane_init and after sane_exit. g_link keeps the ownership, so a caller must not
// delete the link.
ScannerLink* savrinsane::activeLink()
{
    return g_link.get();
}

SAVRIN_SANE_EXPORT SANE_Status sane_savrin_init(SANE_Int* version_code, SANE_Auth_Callback)
{
    std::lock_guard<std::mutex> guard(g_lock);
    debugInit();
    DBG(5, "sane_init");
    if (version_code)
        *version_code = SANE_VERSION_CODE(SANE_CURRENT_MAJOR, SANE_CURRENT_MINOR, 1);
    // A repeated sane_init keeps the existing link, because an open handle holds a reference to
    // it.
    if (!g_link)
        g_link = std::make_unique<ScannerLink>();
    // Depends on debugInit above having read the level; below 20 no sink is set.
    if (debugLevel() >= 20)
        savrin::corelog::setSink([](const std::string& line) { DBG(20, "library: %s", line.c_str()); });
    return SANE_STATUS_GOOD;
}

SAVRIN_SANE_EXPORT void sane_savrin_exit(void)
{
    std::lock_guard<std::mutex> guard(g_lock);
    DBG(5, "sane_exit");
    // The handle must go before the link: Handle::close still calls into the link through its
    // reference.
    if (g_handle) {
        g_handle->close();
        delete g_handle;
        g_handle = nullptr;
    }
    g_link.reset();
    if (debugLevel() >= 20)
        savrin::corelog::setSink({});
}

// Before sane_init there is no link, and the answer is an empty list with a good status rather
// than an error.
SAVRIN_SANE_EXPORT SANE_Status sane_savrin_get_devices(const SANE_Device*** device_list, SANE_Bool)
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (!device_list)
        return SANE_STATUS_INVAL;
    // The device list only: nothing is opened or sent.
    g_devices[0] = g_link && g_link->present() ? &kDevice : nullptr;
    *device_list = g_devices;
    return SANE_STATUS_GOOD;
}

SAVRIN_SANE_EXPORT SANE_Status sane_savrin_open(SANE_String_Const name, SANE_Handle* h)
{
    std::lock_guard<std::mutex> guard(g_lock);
    DBG(5, "sane_open(%s)", name ? name : "");
    if (!h || !g_link)
        return SANE_STATUS_INVAL;
    // A null or empty name stands for the one device; any other name must match "usb" exactly.
    if (name && *name && std::strcmp(name, kDeviceName) != 0)
        return SANE_STATUS_INVAL;
    if (g_handle)
        return SANE_STATUS_DEVICE_BUSY;
    // Stays in the unique_ptr until open succeeds, so a failure frees it and leaves both g_handle
    // and *h unchanged.
    auto handle = std::make_unique<Handle>(*g_link);
    const SANE_Status status = handle->open();
    if (status != SANE_STATUS_GOOD) {
        // The destructor closes only the pipe, so the link has to be closed here explicitly.
        handle->close();
        return status;
    }
    g_handle = handle.release();
    *h = g_handle;
    return SANE_STATUS_GOOD;
}

SAVRIN_SANE_EXPORT void sane_savrin_close(SANE_Handle h)
{
    std::lock_guard<std::mutex> guard(g_lock);
    DBG(5, "sane_close");
    Handle* handle = handleOf(h);
    if (!handle)
        return;
    handle->close();
    delete handle;
    // From here on handleOf no longer accepts the old handle value.
    g_handle = nullptr;
}

SAVRIN_SANE_EXPORT const SANE_Option_Descriptor* sane_savrin_get_option_descriptor(SANE_Handle h, SANE_Int n)
{
    Handle* handle = handleOf(h);
    return handle ? handle->descriptor(n) : nullptr;
}

SAVRIN_SANE_EXPORT SANE_Status sane_savrin_control_option(SANE_Handle h, SANE_Int n, SANE_Action action,
                                                          void* value, SANE_Int* info)
{
    Handle* handle = handleOf(h);
    return handle ? handle->control(n, action, value, info) : SANE_STATUS_INVAL;
}

SAVRIN_SANE_EXPORT SANE_Status sane_savrin_get_parameters(SANE_Handle h, SANE_Parameters* params)
{
    Handle* handle = handleOf(h);
    return handle ? handle->parameters(params) : SANE_STATUS_INVAL;
}

SAVRIN_SANE_EXPORT SANE_Status sane_savrin_start(SANE_Handle h)
{
    Handle* handle = handleOf(h);
    return handle ? handle->start() : SANE_STATUS_INVAL;
}

SAVRIN_SANE_EXPORT SANE_Status sane_savrin_read(SANE_Handle h, SANE_Byte* data, SANE_Int max_length,
                                                SANE_Int* length)
{
    Handle* handle = handleOf(h);
    if (!handle) {
        // A frontend that looks at the length before the status then finds no bytes to take.
        if (length)
            *length = 0;
        return SANE_STATUS_INVAL;
    }
    return handle->read(data, max_length, length);
}

SAVRIN_SANE_EXPORT void sane_savrin_cancel(SANE_Handle h)
{
    // No lock and no log line: frontends call this from signal handlers.
    if (h && h == g_handle)
        static_cast<Handle*>(h)->cancel();
}

SAVRIN_SANE_EXPORT SANE_Status sane_savrin_set_io_mode(SANE_Handle h, SANE_Bool non_blocking)
{
    Handle* handle = handleOf(h);
    return handle ? handle->setIoMode(non_blocking) : SANE_STATUS_INVAL;
}

SAVRIN_SANE_EXPORT SANE_Status sane_savrin_get_select_fd(SANE_Handle h, SANE_Int* fd)
{
    Handle* handle = handleOf(h);
    return handle ? handle->selectFd(fd) : SANE_STATUS_INVAL;
}

SAVRIN_SANE_EXPORT SANE_String_Const sane_savrin_strstatus(SANE_Status status)
{
    return statusText(status);
}
