#pragma once

// One open scanner as a frontend sees it: the options, the page being read
// (its bytes copied out of the core's page as sane_read asks for them), and
// the pipe that sane_get_select_fd hands out.

#include <sane/sane.h>

#include <atomic>

#include "saneframe.h"
#include "saneoptions.h"
#include "scannerlink.h"

namespace savrinsane {

class Handle
{
public:
    explicit Handle(ScannerLink& link);
    ~Handle();
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    SANE_Status open();
    void close();

    const SANE_Option_Descriptor* descriptor(int n) const { return _options.descriptor(n); }
    SANE_Status control(int n, SANE_Action action, void* value, SANE_Int* info);
    SANE_Status parameters(SANE_Parameters* params);
    SANE_Status start();
    SANE_Status read(SANE_Byte* data, SANE_Int maxLength, SANE_Int* length);
    // May run in a signal handler: counts the request (an atomic add) and
    // empties the pipe (an atomic flag and read(2)), nothing else.
    void cancel();
    SANE_Status setIoMode(SANE_Bool nonBlocking);
    SANE_Status selectFd(SANE_Int* fd);

private:
    bool cancelled() const { return _link.cancelRequests() != _cancelSeen; }
    void armPipe();
    void disarmPipe();
    void dropPage();
    // Cuts the scan area out of the page about to be read.
    void cropPage();

    ScannerLink& _link;
    OptionSet _options;
    Frame _frame;
    SANE_Parameters _params{}; // of the page read last; kept after its end
    size_t _pos = 0;
    bool _inScan = false; // from a successful sane_start to the end of the scan
    unsigned _cancelSeen = 0; // the cancel count when sane_start began
    int _pipe[2] = {-1, -1};
    std::atomic<bool> _armed{false};
};

} // namespace savrinsane
