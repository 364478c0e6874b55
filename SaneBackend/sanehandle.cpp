#include "sanehandle.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "sanedebug.h"

namespace savrinsane {

Handle::Handle(ScannerLink& link)
    : _link(link)
    , _cancelSeen(link.cancelRequests())
{
}

Handle::~Handle()
{
    for (int& fd : _pipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

SANE_Status Handle::open()
{
    // The select descriptor: readable exactly while page data can be read.
    if (::pipe2(_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        _pipe[0] = _pipe[1] = -1;
        return SANE_STATUS_NO_MEM;
    }
    return _link.open(_options.settings());
}

void Handle::close()
{
    cancel();
    _link.noticeCancel();
    dropPage();
    _link.close();
}

SANE_Status Handle::control(int n, SANE_Action action, void* value, SANE_Int* info)
{
    if (action == SANE_ACTION_SET_VALUE && _inScan && !cancelled()) {
        if (info)
            *info = 0;
        return SANE_STATUS_DEVICE_BUSY;
    }
    return _options.control(n, action, value, info, _link);
}

SANE_Status Handle::parameters(SANE_Parameters* params)
{
    if (!params)
        return SANE_STATUS_INVAL;
    // From sane_start on, the exact size of the page being read.
    if (_inScan && !cancelled()) {
        *params = _params;
    } else {
        // Before the scan: the size the area gives, -1 lines for a length
        // the sheet decides.
        const ScanSettings s = _options.settings();
        int pixels = 0, lines = 0;
        _options.area().frameSize(s.dpi, pixels, lines);
        *params = frameLayout(s.frameMode(), pixels, lines);
    }
    return SANE_STATUS_GOOD;
}

void Handle::cropPage()
{
    const savrin::core::Page& page = *_frame.page;
    const Crop crop = _options.area().crop(page.width(), page.height(), page.dpi());
    if (!cropFrame(_frame, crop))
        DBG(1, "the scan area cannot be cut out of a page of %d x %d pixels; the whole page follows", page.width(),
            page.height());
}

void Handle::dropPage()
{
    if (_frame.page) {
        // Its memory goes back to the core before the frontend asks for more.
        _frame.page.reset();
        _link.releasePage();
    }
    _pos = 0;
}

SANE_Status Handle::start()
{
    // Every cancel from here on is this call's: the count is taken first.
    const unsigned cancels = _link.cancelRequests();
    _cancelSeen = cancels;
    _inScan = false;
    dropPage();
    disarmPipe();
    const SANE_Status status = _link.nextPage(_options.settings(), cancels, _frame);
    if (status != SANE_STATUS_GOOD) {
        _frame = Frame();
        DBG(3, "sane_start: %s", statusText(status));
        return status;
    }
    cropPage();
    _params = _frame.params;
    _pos = 0;
    _inScan = true;
    DBG(3, "sane_start: page of %d x %d pixels", _params.pixels_per_line, _params.lines);
    armPipe();
    return SANE_STATUS_GOOD;
}

SANE_Status Handle::read(SANE_Byte* data, SANE_Int maxLength, SANE_Int* length)
{
    if (!length)
        return SANE_STATUS_INVAL;
    *length = 0;
    if (!data || maxLength < 0)
        return SANE_STATUS_INVAL;
    _link.noteHost();
    if (cancelled()) {
        disarmPipe();
        dropPage();
        // The feeder stops now, not at the link's next look.
        _link.noticeCancel();
        return SANE_STATUS_CANCELLED;
    }
    if (!_frame.page)
        return _inScan ? SANE_STATUS_EOF : SANE_STATUS_INVAL;
    // The page is complete since sane_start: reading never waits, in either
    // I/O mode.
    const size_t total = size_t(_params.bytes_per_line) * size_t(_params.lines);
    const size_t left = total - _pos;
    if (left == 0) {
        disarmPipe();
        dropPage();
        return SANE_STATUS_EOF;
    }
    const size_t n = std::min(left, size_t(maxLength));
    readFrameBytes(_frame, _pos, data, n);
    _pos += n;
    *length = SANE_Int(n);
    return SANE_STATUS_GOOD;
}

void Handle::cancel()
{
    _link.requestCancel();
    disarmPipe();
}

SANE_Status Handle::setIoMode(SANE_Bool nonBlocking)
{
    if (!_inScan || cancelled())
        return SANE_STATUS_INVAL;
    // Reads never wait, so either mode is served the same way.
    (void)nonBlocking;
    return SANE_STATUS_GOOD;
}

SANE_Status Handle::selectFd(SANE_Int* fd)
{
    if (!fd)
        return SANE_STATUS_INVAL;
    if (_pipe[0] < 0)
        return SANE_STATUS_UNSUPPORTED;
    *fd = _pipe[0];
    return SANE_STATUS_GOOD;
}

void Handle::armPipe()
{
    if (_pipe[1] >= 0 && !_armed.exchange(true)) {
        const char byte = 1;
        if (::write(_pipe[1], &byte, 1) != 1)
            _armed = false;
    }
}

void Handle::disarmPipe()
{
    // Async-signal-safe: an atomic flag and read() on a non-blocking pipe.
    if (_pipe[0] >= 0 && _armed.exchange(false)) {
        char buf[16];
        while (::read(_pipe[0], buf, sizeof buf) > 0) {
        }
    }
}

} // namespace savrinsane
