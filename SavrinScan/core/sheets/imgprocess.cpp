/*
 * Carries raw sheets from the code that receives them to one worker thread, which turns them into
 * pages and pushes events. Sheets, notices of lost sheets and end-of-scan marks share a single
 * queue, so their events come out in the order they were queued. waitForRecord takes the head,
 * process picks the branch by kind, and deliverSheet handles a raw sheet. _queueLock guards the
 * queue, its counters and the spare raw buffer. startThread and stopThread may alternate: records
 * still queued wait for the next worker.
 */
#include "imgprocess.h"

#include "corelog.h"
#include "deviceconfig.h"
#include "eventqueue.h"

namespace savrin {

namespace {
// Pages of up to two 600 dpi colour sheets at a time.
constexpr size_t kDefaultPoolBytes = size_t(640) << 20;
} // namespace

// EndReason and EndState already describe a normal end, so a mark queued by setScanState needs no
// further filling; endScan overwrites both.
ImgProcess::DataInfo::DataInfo()
    : Data(nullptr)
    , DataLen(0)
    , ImgDPI(200)
    , ImgChannel(1)
    , EndOfScan(false)
    , EndReason(core::ScanEndReason::Finished)
    , EndState(core::DeviceState::Standby)
    , Lost(false)
    , Loss(core::LossReason::Incomplete)
    , LossDetail("")
    , Sheet(0)
    , ImgType(1)
    , ScanSide(0)
    , Threshold(128)
{
}

// The record owns its raw buffer. Code that keeps the buffer must null Data before deleting the
// record, as deliverSheet does.
ImgProcess::DataInfo::~DataInfo()
{
    delete[] Data;
}

ImgProcess::ImgProcess(core::EventQueue* events, DeviceConfig* devCfg)
    : _events(events)
    , _devCfg(devCfg)
    , _pool(kDefaultPoolBytes)
    , _queuedSheets(0)
    , _heldSheets(0)
    , _heldBytes(0)
    , _runningFlag(false)
    , _processThread(nullptr)
    , _imageIndex(0)
    , _scanState(-1)
{
}

ImgProcess::~ImgProcess()
{
    // The owner stops the worker first; a worker left running would use a
    // destroyed queue.
    stopThread();
    // Sheets never processed are released, not leaked.
    for (DataInfo* info : _dataInfoQueue)
        delete info;
    _dataInfoQueue.clear();
    delete[] _spareRaw;
}

// Passes ownership of the one spare to the caller; null when none is kept or the capacity is not
// the one set.
uchar* ImgProcess::takeSpareRawBuffer(size_t capacity)
{
    std::lock_guard<std::mutex> lock(_queueLock);
    if (!_spareRaw || capacity != _rawCapacity)
        return nullptr;
    uchar* spare = _spareRaw;
    _spareRaw = nullptr;
    return spare;
}

void ImgProcess::setRawBufferCapacity(size_t capacity)
{
    uchar* gone = nullptr;
    {
        std::lock_guard<std::mutex> lock(_queueLock);
        if (capacity == _rawCapacity)
            return;
        // A spare of the former capacity is dropped, and freed after the lock is released. With a
        // capacity of 0 deliverSheet keeps no spare.
        _rawCapacity = capacity;
        gone = _spareRaw;
        _spareRaw = nullptr;
    }
    delete[] gone;
}

// Parameters not passed here keep the defaults of ScanParams.
void ImgProcess::dataEnqueue(uchar* data, int len, int imgDPI, int imgChannel)
{
    ScanParams params;
    params.dpi = imgDPI;
    params.channel = imgChannel;
    dataEnqueue(data, len, params);
}

// Takes ownership of data. The parameters are copied into the record, so later changes of settings
// do not touch a sheet already queued.
void ImgProcess::dataEnqueue(uchar* data, int len, const ScanParams& params, int sheet)
{
    DataInfo* info = new DataInfo();
    info->Data = data;
    info->DataLen = len;
    info->ImgDPI = params.dpi;
    info->ImgChannel = params.channel;
    info->ImgType = params.imageType;
    info->ScanSide = params.scanSide;
    info->Threshold = params.threshold;
    info->Sheet = sheet;
    std::lock_guard<std::mutex> lock(_queueLock);
    _dataInfoQueue.push_back(info);
    ++_queuedSheets;
    // Queued counts drop when a sheet is taken off the queue; held counts drop only in
    // sheetProcessed, so a sheet being worked on still takes up room.
    ++_heldSheets;
    _heldBytes += len;
    _queued.notify_all();
    corelog::write("dataEnqueue");
}

// Lost records enter none of the counters, as they hold no raw data.
void ImgProcess::lostEnqueue(int sheet, core::LossReason reason, const char* detail)
{
    DataInfo* info = new DataInfo();
    info->Lost = true;
    info->Loss = reason;
    info->LossDetail = detail;
    info->Sheet = sheet;
    std::lock_guard<std::mutex> lock(_queueLock);
    _dataInfoQueue.push_back(info);
    _queued.notify_all();
}

// The caller must hold _queueLock, which cannot be taken twice by one thread. The mark goes behind
// the sheets already queued, so the end is reported after them.
void ImgProcess::pushEndMarkLocked()
{
    DataInfo* mark = new DataInfo();
    mark->EndOfScan = true;
    _dataInfoQueue.push_back(mark);
    _queued.notify_all();
}

// Takes the head without waiting, and the caller then owns the record. The held counts are left
// alone: they fall when sheetProcessed is called with the sheet's length.
ImgProcess::DataInfo* ImgProcess::dataDequeue(int& leftCount)
{
    leftCount = 0;
    std::lock_guard<std::mutex> lock(_queueLock);
    if (_dataInfoQueue.empty())
        return nullptr;
    DataInfo* info = _dataInfoQueue.front();
    _dataInfoQueue.pop_front();
    if (info->EndOfScan || info->Lost)
        return info;
    --_queuedSheets;
    leftCount = _queuedSheets;
    corelog::writef("dataDequeue leftCount = %d", leftCount);
    return info;
}

// Drops marks at the head only and pushes no event for them: from mark, mark, sheet, mark it
// returns 2 and leaves the last two records.
int ImgProcess::takeEndMarks()
{
    int marks = 0;
    std::lock_guard<std::mutex> lock(_queueLock);
    while (!_dataInfoQueue.empty() && _dataInfoQueue.front()->EndOfScan) {
        delete _dataInfoQueue.front();
        _dataInfoQueue.pop_front();
        ++marks;
    }
    return marks;
}

void ImgProcess::setScanState(int state)
{
    std::lock_guard<std::mutex> lock(_queueLock);
    const int previous = _scanState.exchange(state);
    // Setting 0 again adds no second mark.
    if (state == 0 && previous != 0)
        pushEndMarkLocked();
}

bool ImgProcess::hasRoomFor(int64_t len, int64_t maxBytes)
{
    std::lock_guard<std::mutex> lock(_queueLock);
    // With nothing held, a sheet larger than the bound still gets in; otherwise 60 held and 50
    // more against a bound of 100 is refused.
    return _heldSheets == 0 || _heldBytes + len <= maxBytes;
}

// len must be the length the sheet was queued with, or _heldBytes drifts.
void ImgProcess::sheetProcessed(int64_t len)
{
    std::lock_guard<std::mutex> lock(_queueLock);
    --_heldSheets;
    _heldBytes -= len;
}

bool ImgProcess::endScan(core::ScanEndReason reason, core::DeviceState error)
{
    std::lock_guard<std::mutex> lock(_queueLock);
    int expected = 1;
    // Only the step from 1 to 0 queues a mark, so when several callers end the same scan the first
    // one's reason counts and the others get false.
    if (!_scanState.compare_exchange_strong(expected, 0))
        return false;
    pushEndMarkLocked();
    // The back is still the mark just pushed, because the lock has been held throughout.
    _dataInfoQueue.back()->EndReason = reason;
    _dataInfoQueue.back()->EndState = error;
    return true;
}

void ImgProcess::finishScan(const DataInfo& mark)
{
    // A new scan may already be under way (1); its state stays.
    int expected = 0;
    _scanState.compare_exchange_strong(expected, -1);
    // Logged first: an owner that sees the end finds its line in the log.
    corelog::write("emit scan complete");
    if (_events) {
        core::Event e;
        e.kind = core::Event::Kind::ScanEnd;
        e.end = mark.EndReason;
        e.state = mark.EndState;
        _events->push(std::move(e));
    }
}

int ImgProcess::getScanState()
{
    return _scanState.load();
}

void ImgProcess::startThread()
{
    if (_processThread)
        return;
    // Both must precede the thread: a false flag would end it at once, and the interruption left
    // by stopThread would fail its first wait for pages.
    _runningFlag = true;
    _pool.resume();
    _processThread = new std::thread(&ImgProcess::process, this);
}

void ImgProcess::stopThread()
{
    {
        std::lock_guard<std::mutex> lock(_queueLock);
        // Changed under the lock, so a worker about to sleep cannot miss the wake-up. The lock is
        // released before the join because the worker needs it to finish.
        _runningFlag = false;
        _queued.notify_all();
    }
    // A worker waiting for page memory gives up its wait; its sheet stays queued.
    _pool.interrupt();
    if (_processThread) {
        if (_processThread->joinable())
            _processThread->join();
        delete _processThread;
        _processThread = nullptr;
    }
}

ImgProcess::DataInfo* ImgProcess::waitForRecord()
{
    std::unique_lock<std::mutex> lock(_queueLock);
    _queued.wait(lock, [this] { return !_runningFlag || !_dataInfoQueue.empty(); });
    // A stop wins over waiting records, which stay in the queue.
    if (!_runningFlag)
        return nullptr;
    DataInfo* info = _dataInfoQueue.front();
    _dataInfoQueue.pop_front();
    if (!info->EndOfScan && !info->Lost) {
        --_queuedSheets;
        corelog::writef("dataDequeue leftCount = %d", _queuedSheets);
    }
    return info;
}

void ImgProcess::deliverSheet(DataInfo* info)
{
    ++_imageIndex;
    SheetPages pages;
    // The sheet's own parameters, never the settings of this moment.
    const SheetResult result = processSheet(info, info->ScanSide, info->ImgType, info->Threshold, pages);
    if (result == SheetResult::Interrupted) {
        // Stopped while waiting for memory: the sheet goes back to the head
        // of the queue for the worker of the next open.
        std::lock_guard<std::mutex> lock(_queueLock);
        _dataInfoQueue.push_front(info);
        // Reverses the count taken in waitForRecord; the held counts were never lowered, so they
        // need no repair.
        ++_queuedSheets;
        return;
    }
    // Copied out because the record is deleted before both values are used.
    const int64_t rawLen = info->DataLen;
    const int sheet = info->Sheet;
    {
        // Its raw buffer is kept for the next sheet, if none is kept yet.
        std::lock_guard<std::mutex> lock(_queueLock);
        if (!_spareRaw && _rawCapacity > 0) {
            _spareRaw = info->Data;
            info->Data = nullptr;
        }
    }
    delete info;
    sheetProcessed(rawLen);
    if (!_events)
        return;
    core::Event e;
    e.sheet = sheet;
    if (result == SheetResult::Made) {
        e.kind = core::Event::Kind::Sheet;
        e.front = std::move(pages.front);
        e.back = std::move(pages.back);
    } else {
        e.kind = core::Event::Kind::SheetLost;
        e.loss = result == SheetResult::NoMemory ? core::LossReason::NoMemory : core::LossReason::Unreadable;
        e.detail = result == SheetResult::NoMemory ? "no memory for its pages" : "its data does not form a sheet";
    }
    _events->push(std::move(e));
}

void ImgProcess::process()
{
    // After an interrupted sheet the loop comes back here, finds the running flag cleared and ends
    // instead of taking the same sheet again.
    while (DataInfo* info = waitForRecord()) {
        if (info->EndOfScan) {
            finishScan(*info);
            delete info;
        } else if (info->Lost) {
            if (_events) {
                core::Event e;
                e.kind = core::Event::Kind::SheetLost;
                e.sheet = info->Sheet;
                e.loss = info->Loss;
                e.detail = info->LossDetail;
                _events->push(std::move(e));
            }
            delete info;
        } else {
            deliverSheet(info);
        }
    }
}

} // namespace savrin
