#include "devicestatequery.h"

#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "corelog.h"
#include "deviceconfig.h"
#include "eventqueue.h"
#include "imgprocess.h"
#include "libusbimp.h"
#include "pagebuffer.h"
#include "usbwire.h"

namespace savrin {

// Error bits of reply byte 1 in order of priority.
struct StateErrorBit {
    uint8_t mask;
    core::DeviceState info;
};

namespace {
using ErrorBit = StateErrorBit;

// Reply bits, as the scanner reports them.
const uint8_t kStatePaperPassing = 0x04;
const uint8_t kStateScanning = 0x20;
const uint8_t kSensorPaperReady = 0x02;
const uint8_t kSensorPaperInTunnel = 0x08;
const uint8_t kImageBufferReady = 0x02;

const ErrorBit kErrorBits[] = {
    {0x01, core::DeviceState::TrayClosed}, {0x02, core::DeviceState::CoverOpen}, {0x04, core::DeviceState::Jam},
    {0x08, core::DeviceState::PaperFeed},  {0x20, core::DeviceState::Lift},      {0x40, core::DeviceState::DoubleFeed},
    {0x80, core::DeviceState::Fpga},
};

// A sheet of this size or smaller is no page and is dropped.
const int kMinSheetLen = 172800;
// Sheet buffer size in chunks.
const int kSheetBufferChunks = 50;
// Failed exchanges after which the start-up drain gives up; the polling
// loop then finds the scanner silent and reports the disconnection.
const int kDrainMaxFailures = 3;
// A device that keeps sending data must not keep a read going for ever:
// beyond this many chunks' worth of bytes the sheet ends.
const int kMaxChunksPerSheet = 2 * kSheetBufferChunks;
// Reads of one sheet that may end in a time-out after moving bytes: a link
// slower than this lets the sheet fail instead of reading for ever.
const int kMaxTimedOutReads = 500;
// A scanner that has failed every state exchange for this long is gone; a
// single time-out or stall is only retried.
const int kLostAfterMs = 4000;
// Polls after a start command during which a scanner that shows neither
// scanning nor an error is still given time to begin; after them the scan
// counts as ended (the scanner ignored the start, or it was aborted early).
const int kStartGraceCycles = 60;

const ErrorBit* firstError(uint8_t error)
{
    for (const ErrorBit& bit : kErrorBits) {
        if (error & bit.mask)
            return &bit;
    }
    return nullptr;
}

bool paperOn(uint8_t state, uint8_t sensor)
{
    return !(state & (kStatePaperPassing | kStateScanning)) && !(sensor & kSensorPaperInTunnel) &&
           (sensor & kSensorPaperReady);
}

const char* usbError(int code)
{
    return libusb_error_name(code);
}
} // namespace

core::DeviceState decodeDeviceState(uint8_t state, uint8_t error, uint8_t image, uint8_t sensor)
{
    (void)image;
    if (const ErrorBit* bit = firstError(error))
        return bit->info;
    if (paperOn(state, sensor))
        return core::DeviceState::PaperOn;
    if (state & kStateScanning)
        return core::DeviceState::Scanning;
    return core::DeviceState::Standby;
}

DeviceStateQuery::DeviceStateQuery(core::EventQueue* events, UsbImp* usbImp, ImgProcess* imgProcess,
                                   DeviceConfig* devCfg)
    : CurrentInfo(core::DeviceState::Standby)
    , _events(events)
    , _usbImp(usbImp)
    , _imgProcess(imgProcess)
    , _devCfg(devCfg)
    , _runningFlag(false)
    , _queryThread(nullptr)
    , _dev_State{}
    , _dev_StateLen(12)
    , _imageDataReadBuf(nullptr)
    , _imageDataActualReadLen(0)
    , _imageDataBuf(nullptr)
    , _imageDataLen(0)
    , _lastSheetLen(0)
    , _scanStarts(0)
    , _abortSent(false)
    , _sheetsFed(0)
{
}

DeviceStateQuery::~DeviceStateQuery()
{
    // Normally stopThread has run already; this only guards against a
    // thread outliving its object.
    stopThread();
}

namespace {
// What one state exchange gave: the query write's result and byte count,
// then (only when the whole query went out) the reply read's result and
// byte count, and the number of start commands sent before the query.
struct Exchange {
    int writeResult = 0;
    int written = 0;
    int readResult = 0;
    int replyLen = 0;
    unsigned startsBefore = 0;
    bool stalled = false; // a stall was cleared and the exchange made again: a reply was lost
};

Exchange exchangeOnce(libusb_device_handle* handle, DeviceConfig* cfg, std::vector<uint8_t>& packet)
{
    Exchange ex;
    ex.writeResult = libusb_bulk_transfer(handle, cfg->BulkOut_CmdSend, cfg->Cmd_QueryState,
                                          cfg->Cmd_QueryStateLen, &ex.written, cfg->Cmd_SendTimeOut);
    if (ex.writeResult < 0 || ex.written < cfg->Cmd_QueryStateLen)
        return ex;
    ex.readResult = libusb_bulk_transfer(handle, cfg->BulkIn_DeviceState, packet.data(), int(packet.size()),
                                         &ex.replyLen, cfg->Cmd_FeedbackTimeOut);
    return ex;
}

// One state query and its reply, under the wire lock so that no command
// comes between them. The reply is read into a whole packet's buffer (a
// longer reply does not overflow) and its first bytes are copied to
// `reply`. A stalled endpoint is cleared and the exchange tried once more.
Exchange exchangeState(UsbImp* usb, DeviceConfig* cfg, uint8_t* reply, int replyLen, std::vector<uint8_t>& packet,
                       const std::atomic<unsigned>& starts)
{
    std::lock_guard<std::mutex> lock(usb->_wireLock);
    libusb_device_handle* handle = usb->Dev_handle;
    if (int(packet.size()) < replyLen)
        packet.assign(size_t(std::max(usb->_stateReplyMax, replyLen)), 0);
    const unsigned startsBefore = starts.load();
    Exchange ex = exchangeOnce(handle, cfg, packet);
    if (ex.writeResult == LIBUSB_ERROR_PIPE || ex.readResult == LIBUSB_ERROR_PIPE) {
        clearStall(handle, ex.writeResult == LIBUSB_ERROR_PIPE ? cfg->BulkOut_CmdSend : cfg->BulkIn_DeviceState);
        ex = exchangeOnce(handle, cfg, packet);
        ex.stalled = true;
    }
    ex.startsBefore = startsBefore;
    if (ex.readResult == 0 && ex.replyLen >= replyLen)
        std::memcpy(reply, packet.data(), size_t(replyLen));
    return ex;
}
} // namespace

void DeviceStateQuery::startThread()
{
    CurrentInfo = core::DeviceState::Standby;

    _stateReplyBuf.assign(size_t(std::max(_usbImp->_stateReplyMax, _dev_StateLen)), 0);
    // The chunk buffer takes the drain and the surplus of an oversized
    // sheet; a sheet buffer is made for each sheet when it is read (new[]
    // without filling: pages never written are never touched).
    delete[] _imageDataReadBuf;
    _imageDataReadBuf = new uint8_t[_devCfg->Image_DataReadBufLen];
    delete[] _imageDataBuf;
    _imageDataBuf = nullptr;
    _imageDataLen = 0;
    _lastSheetLen = 0;

    // Drain image data left in the scanner by an earlier, interrupted scan:
    // counted and dropped.
    int64_t drained = 0;
    int failures = 0;
    int chunks = 0;
    while (failures < kDrainMaxFailures && chunks < kMaxChunksPerSheet) {
        Exchange ex = exchangeState(_usbImp, _devCfg, _dev_State, _dev_StateLen, _stateReplyBuf, _scanStarts);
        if (ex.writeResult < 0 || ex.written < _devCfg->Cmd_QueryStateLen || ex.readResult < 0 ||
            ex.replyLen < _dev_StateLen) {
            ++failures;
            continue;
        }
        if (!(_dev_State[2] & kImageBufferReady))
            break;
        int read = 0;
        int rc = bulkTransferClearingStall(_usbImp->Dev_handle, _devCfg->BulkIn_ImageData, _imageDataReadBuf,
                                           _devCfg->Image_DataReadBufLen, &read, _devCfg->Image_DataTransferTimeOut);
        ++chunks;
        if (rc < 0) {
            corelog::writef("libusb_bulk_transfer error: %s", usbError(rc));
            break;
        }
        drained += std::max(0, std::min(read, _devCfg->Image_DataReadBufLen));
    }
    if (drained > 0)
        corelog::writef("reserved image data len = %lld", (long long)drained);

    // A scan cut off by a lost connection or a close is over: its end is
    // reported once the sheets it left in the queue are delivered, never
    // later at the end of the next scan.
    endScan(core::ScanEndReason::Closed);

    _runningFlag = true;
    if (_queryThread) {
        if (_queryThread->joinable())
            _queryThread->join();
        delete _queryThread;
    }
    _queryThread = new std::thread(&DeviceStateQuery::query, this);
}

void DeviceStateQuery::stopThread()
{
    _runningFlag = false;
    if (_queryThread) {
        if (_queryThread->joinable())
            _queryThread->join();
        delete _queryThread;
        _queryThread = nullptr;
    }
    releaseBuffers();
    // A scan under way ends with the connection: its end follows the
    // sheets it left in the queue.
    endScan(core::ScanEndReason::Closed);
}

void DeviceStateQuery::releaseBuffers()
{
    delete[] _imageDataReadBuf;
    _imageDataReadBuf = nullptr;
    delete[] _imageDataBuf;
    _imageDataBuf = nullptr;
}

void DeviceStateQuery::report(core::DeviceState info)
{
    if (CurrentInfo.load() == info)
        return;
    CurrentInfo = info;
    if (_events) {
        core::Event e;
        e.kind = core::Event::Kind::State;
        e.state = info;
        _events->push(std::move(e));
    }
    corelog::write(core::stateName(info));
}

void DeviceStateQuery::endScan(core::ScanEndReason reason, core::DeviceState error)
{
    if (reason == core::ScanEndReason::Finished && _abortSent.load())
        reason = core::ScanEndReason::Aborted;
    if (_imgProcess->endScan(reason, error))
        corelog::write("scan is end");
}

void DeviceStateQuery::deviceLost(const std::string& why)
{
    // The loss is reported, then the scan under way ends (after the sheets
    // it queued, and after the report, so that an owner knows why it
    // ended), and the thread ends.
    releaseBuffers();
    _runningFlag = false;
    CurrentInfo = core::DeviceState::Disconnected;
    if (_events) {
        core::Event e;
        e.kind = core::Event::Kind::DeviceLost;
        e.state = core::DeviceState::Disconnected;
        e.detail = why;
        _events->push(std::move(e));
    }
    corelog::write("eError_Disconnected");
    endScan(core::ScanEndReason::DeviceLost);
}

void DeviceStateQuery::setScanParams(const ImgProcess::ScanParams& params)
{
    _scanParams = params;
}

void DeviceStateQuery::scanStarted()
{
    _imgProcess->setScanState(1);
    _abortSent = false;
    _sheetsFed = 0;
    ++_scanStarts;
}

void DeviceStateQuery::query()
{
    const ImgProcess::ScanParams params = _scanParams;
    PollState poll;
    poll.seenStarts = _scanStarts.load();

    while (_runningFlag) {
        std::this_thread::sleep_for(std::chrono::milliseconds(_devCfg->State_QueryInterval));

        unsigned startsBefore = 0;
        const Reply reply = takeReply(poll, startsBefore);
        if (reply == Reply::DeviceGone)
            return;
        if (reply == Reply::Skipped)
            continue;

        const uint8_t state = _dev_State[0], error = _dev_State[1], image = _dev_State[2], sensor = _dev_State[3];
        followStart(poll, startsBefore, state, error, image);
        const bool repeated = !poll.replyLost && state == poll.prevState && error == poll.prevError &&
                              image == poll.prevImage && sensor == poll.prevSensor;
        const bool lostBetween = poll.replyLost;
        poll.replyLost = false;
        // A sheet held back by a full queue is looked at again with every
        // reply, repeated or not, until there is room for it.
        if (repeated && !poll.heldSheet && poll.emptyReads == 0)
            continue;
        if (!repeated) {
            poll.prevState = state;
            poll.prevError = error;
            poll.prevImage = image;
            poll.prevSensor = sensor;
            corelog::writef("state=0x%x error=0x%x image=0x%x sensor=0x%x", state, error, image, sensor);
        }

        const ErrorBit* bit = firstError(error);
        bool whole = false;
        const SheetStep step = readOfferedSheet(poll, image & kImageBufferReady, repeated, lostBetween, bit, whole);
        if (step == SheetStep::Wait)
            continue;
        if (step == SheetStep::Read)
            queueSheetRead(whole, bit, params);
        reportReply(poll, state, sensor, bit);
    }
}

DeviceStateQuery::Reply DeviceStateQuery::takeReply(PollState& poll, unsigned& startsBefore)
{
    Exchange ex = exchangeState(_usbImp, _devCfg, _dev_State, _dev_StateLen, _stateReplyBuf, _scanStarts);
    const bool writeFailed = ex.writeResult < 0;
    const bool readFailed = !writeFailed && ex.written >= _devCfg->Cmd_QueryStateLen && ex.readResult < 0;
    if (writeFailed || readFailed) {
        const int rc = writeFailed ? ex.writeResult : ex.readResult;
        const auto now = std::chrono::steady_clock::now();
        if (!poll.failing) {
            poll.failing = true;
            poll.failingSince = now;
        }
        corelog::writef("state exchange failed: %s", usbError(rc));
        // A gone device is lost at once; one that only stops answering
        // after a few seconds of failures.
        const bool gone = rc == LIBUSB_ERROR_NO_DEVICE;
        if (gone || now - poll.failingSince >= std::chrono::milliseconds(kLostAfterMs)) {
            deviceLost(gone ? "the scanner is no longer on the bus"
                            : std::string("the scanner stopped answering: ") + usbError(rc));
            return Reply::DeviceGone;
        }
        poll.replyLost = true;
        return Reply::Skipped;
    }
    poll.failing = false;
    if (ex.stalled)
        poll.replyLost = true;
    // A reply shorter than 12 bytes skips the cycle; of a longer packet
    // the first 12 bytes are the reply.
    if (ex.written < _devCfg->Cmd_QueryStateLen || ex.replyLen < _dev_StateLen) {
        poll.replyLost = true;
        return Reply::Skipped;
    }
    startsBefore = ex.startsBefore;
    return Reply::Usable;
}

void DeviceStateQuery::followStart(PollState& poll, unsigned startsBefore, uint8_t state, uint8_t error,
                                   uint8_t image)
{
    if (startsBefore != poll.seenStarts) {
        // The first reply after a start command.
        poll.seenStarts = startsBefore;
        poll.awaitingStart = true;
        poll.graceCycles = 0;
    }
    if (!poll.awaitingStart)
        return;
    // Repeated replies count too: a scanner that never begins must not
    // leave the scan open.
    if ((state & kStateScanning) || error != 0 || (image & kImageBufferReady)) {
        poll.awaitingStart = false;
    } else if (++poll.graceCycles > kStartGraceCycles) {
        poll.awaitingStart = false;
        endScan(_abortSent.load() ? core::ScanEndReason::Aborted : core::ScanEndReason::NotStarted);
    }
}

void DeviceStateQuery::endScanUnlessStarted(const PollState& poll)
{
    // A reply that is older than a start command sent meanwhile must not
    // end the scan that command began.
    if (!poll.awaitingStart && _scanStarts.load() == poll.seenStarts)
        endScan(core::ScanEndReason::Finished);
}

DeviceStateQuery::SheetStep DeviceStateQuery::readOfferedSheet(PollState& poll, bool sheetReady, bool repeated,
                                                               bool lostBetween, const ErrorBit* bit, bool& whole)
{
    _imageDataLen = 0;
    // A sheet offered with an error is read whatever the queue holds: the
    // scanner drops it once it recovers from the error.
    const bool room = !sheetReady || bit || _imgProcess->hasRoomFor(_lastSheetLen, _devCfg->Image_QueueMaxBytes);
    if (sheetReady && !room) {
        // The queue is full: the scanner holds the sheet; nothing is lost.
        if (!poll.heldSheet)
            corelog::write("sheet queue full, the sheet waits in the scanner");
        poll.heldSheet = true;
        return SheetStep::Wait;
    }
    if (!sheetReady && poll.emptyReads > 0) {
        // The sheet whose data never came is no longer offered: the
        // scanner dropped it.
        poll.emptyReads = 0;
        corelog::write("the offered sheet was withdrawn before its data came");
        _imgProcess->lostEnqueue(++_sheetsFed, core::LossReason::Incomplete,
                                 "the scanner dropped it before its data came");
    }
    if (repeated && !sheetReady) {
        poll.heldSheet = false;
        return SheetStep::Wait;
    }
    poll.heldSheet = false;
    if (!sheetReady)
        return SheetStep::None;
    if (poll.emptyReads > 0 && lostBetween && poll.emptyReadTimedOut) {
        // The sheet whose data never came in time may have been withdrawn,
        // and this offer be the next sheet's, with the change between them
        // in the reply that was lost: it cannot be told, so the sheet is
        // named lost rather than this one taken for it. (A stalled read
        // leaves the sheet's data in the scanner.)
        poll.emptyReads = 0;
        corelog::write("a reply was lost while the offered sheet's data had not come");
        _imgProcess->lostEnqueue(++_sheetsFed, core::LossReason::Incomplete,
                                 "its data never came (a report of the scanner in between was lost)");
    }
    if (!_imageDataBuf && !takeSheetBuffer()) {
        // The scanner keeps the sheet; it is read once memory allows.
        poll.heldSheet = true;
        return SheetStep::Wait;
    }
    bool nothingCame = false;
    whole = readSheet(nothingCame);
    poll.emptyReadTimedOut = nothingCame && _lastReadTimedOut;
    if (!nothingCame) {
        poll.emptyReads = 0;
        return SheetStep::Read;
    }
    if (++poll.emptyReads <= kMaxTimedOutReads)
        return SheetStep::Wait;
    // A scanner that offers a sheet and never sends it: the scan ends
    // instead of waiting for ever.
    corelog::write("no image data came for the offered sheet, the scan is given up");
    poll.emptyReads = 0;
    poll.awaitingStart = false;
    _imgProcess->lostEnqueue(++_sheetsFed, core::LossReason::Incomplete, "the scanner offered it and sent no data");
    endScan(core::ScanEndReason::Stalled);
    return SheetStep::Wait;
}

bool DeviceStateQuery::takeSheetBuffer()
{
    const int capacity = kSheetBufferChunks * _devCfg->Image_DataReadBufLen;
    _imgProcess->setRawBufferCapacity(size_t(capacity));
    _imageDataBuf = _imgProcess->takeSpareRawBuffer(size_t(capacity));
    if (!_imageDataBuf)
        _imageDataBuf = detail::newRawSheetBuffer(size_t(capacity));
    if (!_imageDataBuf)
        corelog::writef("no memory for a sheet of up to %d bytes", capacity);
    return _imageDataBuf != nullptr;
}

void DeviceStateQuery::queueSheetRead(bool whole, const ErrorBit* bit, const ImgProcess::ScanParams& params)
{
    // A sheet read whole is delivered even when the reply that offered it
    // carries an error, except a double feed: that image shows two sheets
    // on top of each other, and both are fed again.
    const int sheet = ++_sheetsFed;
    if (!whole) {
        corelog::writef("incomplete sheet dropped, %d bytes read", _imageDataLen);
        _imgProcess->lostEnqueue(sheet, _runningFlag ? core::LossReason::Incomplete : core::LossReason::Abandoned,
                                 _runningFlag ? "its data stopped before its end (or ended without an end packet)"
                                              : "the device was closed while it was read");
    } else if (bit && bit->info == core::DeviceState::DoubleFeed) {
        _imgProcess->lostEnqueue(sheet, core::LossReason::DoubleFeed,
                                 "read during a double feed: feed both sheets again");
    } else if (_imageDataLen <= kMinSheetLen) {
        corelog::writef("%d bytes are no sheet, dropped", _imageDataLen);
        _imgProcess->lostEnqueue(sheet, core::LossReason::Unreadable, "too little data for a page");
    } else {
        corelog::write("save image data");
        // The buffer the sheet was read into goes to the worker as it is.
        _lastSheetLen = _imageDataLen;
        uint8_t* data = _imageDataBuf;
        _imageDataBuf = nullptr;
        _imgProcess->dataEnqueue(data, _imageDataLen, params, sheet);
    }
    _imageDataLen = 0;
}

void DeviceStateQuery::reportReply(PollState& poll, uint8_t state, uint8_t sensor, const ErrorBit* bit)
{
    // An error ends the scan after it is reported: the end of a scan that
    // failed comes after the report of its error. No new start can come
    // from that report (a start needs paper ready). A scan that a
    // paper-ready or standby reply ends is ended before the reply is
    // reported, so an owner that answers the report with a new start never
    // sees its new scan ended by the old reply.
    if (bit) {
        poll.awaitingStart = false;
        report(bit->info);
        endScan(core::ScanEndReason::Error, bit->info);
    } else if (paperOn(state, sensor)) {
        // A scanner may go from scanning straight back to paper ready
        // (stopped with sheets left in the tray): that ends the scan too,
        // unless it has just been started and has not begun yet.
        endScanUnlessStarted(poll);
        report(core::DeviceState::PaperOn);
    } else if (state & kStateScanning) {
        if (CurrentInfo.load() != core::DeviceState::Scanning) {
            if (_imgProcess->getScanState() != 1)
                _imgProcess->setScanState(1);
            report(core::DeviceState::Scanning);
        }
    } else {
        endScanUnlessStarted(poll);
        report(core::DeviceState::Standby);
    }
}

bool DeviceStateQuery::readSheet(bool& nothingCame)
{
    nothingCame = false;
    const int chunk = _devCfg->Image_DataReadBufLen;
    const int capacity = kSheetBufferChunks * chunk;
    const int64_t maxBytes = int64_t(kMaxChunksPerSheet) * chunk;
    int64_t readOff = 0;
    int timedOutReads = 0;
    bool truncated = false;
    bool whole = false;
    while (readOff < maxBytes) {
        // A close does not wait for a slow sheet: it is abandoned (not delivered).
        if (!_runningFlag) {
            corelog::write("sheet reading stopped by the close");
            break;
        }
        // Straight into the sheet buffer; once it is full, the surplus of an
        // oversized sheet is read off into the chunk buffer and dropped, so
        // that it never becomes a sheet of its own.
        const int room = capacity - _imageDataLen;
        uint8_t* dst = room > 0 ? _imageDataBuf + _imageDataLen : _imageDataReadBuf;
        const int ask = room > 0 ? std::min(chunk, room) : chunk;
        _imageDataActualReadLen = 0;
        int rc = bulkTransferClearingStall(_usbImp->Dev_handle, _devCfg->BulkIn_ImageData, dst, ask,
                                           &_imageDataActualReadLen, _devCfg->Image_DataTransferTimeOut);
        // A time-out may have moved bytes: they belong to the sheet, and
        // reading goes on while data keeps coming (a slow link).
        const bool partial = rc == LIBUSB_ERROR_TIMEOUT && _imageDataActualReadLen > 0;
        if (rc < 0)
            corelog::writef("libusb_bulk_transfer error: %s", usbError(rc));
        if ((rc == LIBUSB_ERROR_TIMEOUT || rc == LIBUSB_ERROR_PIPE) && !partial && readOff == 0) {
            // Timed out or stalled again before the sheet's first byte: it
            // is still in the scanner, to be read again, on a cleared
            // endpoint.
            if (rc == LIBUSB_ERROR_PIPE)
                clearStall(_usbImp->Dev_handle, _devCfg->BulkIn_ImageData);
            _lastReadTimedOut = rc == LIBUSB_ERROR_TIMEOUT;
            nothingCame = true;
            break;
        }
        // Nothing in the middle of a sheet: the rest is lost. A scanner that
        // ends a sheet of an exact multiple of the read size without an
        // empty packet looks the same, so that sheet is reported lost too,
        // never delivered as a page that may be cut short.
        if (rc < 0 && !partial)
            break;
        if (partial && ++timedOutReads > kMaxTimedOutReads) {
            corelog::write("image data comes too slowly, the sheet is given up");
            break;
        }
        _imageDataActualReadLen = std::max(0, std::min(_imageDataActualReadLen, ask));
        readOff += _imageDataActualReadLen;
        _bytesReceived += _imageDataActualReadLen;
        if (room > 0) {
            _imageDataLen += _imageDataActualReadLen;
        } else if (_imageDataActualReadLen > 0 && !truncated) {
            truncated = true;
            corelog::writef("image data exceeds %d bytes, the rest is discarded", capacity);
        }
        corelog::writef("read image data len = %d", _imageDataActualReadLen);
        if (!partial && _imageDataActualReadLen < ask) {
            whole = true; // the short read ends the sheet
            break;
        }
    }
    // A device that never stops sending: the sheet is what fitted.
    if (readOff >= maxBytes)
        whole = true;
    if (_imageDataLen > 0)
        corelog::writef("image data total len = %d", _imageDataLen);
    return whole;
}

} // namespace savrin
