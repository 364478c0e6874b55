/*
 * Passes raw sheets from the thread that queues them to one worker thread, which processes them in
 * arrival order and emits the results as signals. The queue is shared under _queueLock, while the
 * run flag and scan state are atomics read without it. A sheet belongs to the queue until the
 * worker dequeues it, and the worker then deletes it. Setting the state to 0 asks for ScanEnd,
 * which the worker emits once it finds the queue empty.
 */
#include "imgprocess.h"

#include <chrono>

#include "deviceconfig.h"
#include "loghelper.h"
#include "savrinscan.h"

namespace savrin {

ImgProcess::DataInfo::DataInfo() : Data(nullptr), DataLen(0), ImgDPI(200), ImgChannel(1) {}

ImgProcess::DataInfo::~DataInfo()
{
    delete[] Data;
}

ImgProcess::ImgProcess(SavrinScan* savrin, DeviceConfig* devCfg)
    : _savrin(savrin)
    , _devCfg(devCfg)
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
    while (!_dataInfoQueue.empty()) {
        delete _dataInfoQueue.front();
        _dataInfoQueue.pop();
    }
}

void ImgProcess::dataEnqueue(uchar* data, int len, int imgDPI, int imgChannel)
{
    DataInfo* info = new DataInfo();
    info->Data = data;
    info->DataLen = len;
    info->ImgDPI = imgDPI;
    info->ImgChannel = imgChannel;
    std::lock_guard<std::mutex> lock(_queueLock);
    _dataInfoQueue.push(info);
    LogHelper::WriteLog("dataEnqueue");
}

ImgProcess::DataInfo* ImgProcess::dataDequeue(int& leftCount)
{
    leftCount = 0;
    std::lock_guard<std::mutex> lock(_queueLock);
    if (_dataInfoQueue.empty())
        return nullptr;
    DataInfo* info = _dataInfoQueue.front();
    _dataInfoQueue.pop();
    // Counts what remains after the removal: with three sheets queued, the caller gets the first
    // and leftCount is 2.
    leftCount = int(_dataInfoQueue.size());
    LogHelper::WriteLog(QString("dataDequeue leftCount = %1").arg(leftCount));
    return info;
}

void ImgProcess::setScanState(int state)
{
    _scanState.store(state);
}

int ImgProcess::getScanState()
{
    return _scanState.load();
}

void ImgProcess::startThread()
{
    if (_processThread)
        return;
    _runningFlag = true;
    _processThread = new std::thread(&ImgProcess::process, this);
}

void ImgProcess::stopThread()
{
    // The worker tests this flag once per pass, so the join can last a full sleep plus one sheet.
    // Sheets still queued stay there for a later startThread or the destructor.
    _runningFlag = false;
    if (!_processThread)
        return;
    if (_processThread->joinable())
        _processThread->join();
    delete _processThread;
    _processThread = nullptr;
}

void ImgProcess::process()
{
    SavrinConfig* cc = _savrin->GetSavrinCfg();
    int leftCount = 0;

    while (_runningFlag) {
        // Each pass takes at most one sheet, so at an interval of 100 five queued sheets spend at
        // least 500 ms in sleeps.
        std::this_thread::sleep_for(std::chrono::milliseconds(_devCfg->Image_ProcessInterval));

        DataInfo* dataInfo = dataDequeue(leftCount);
        if (dataInfo) {
            ++_imageIndex;
            SheetImages images;
            // A refused sheet emits no signal but is still deleted below.
            if (processSheet(dataInfo, cc->getScanSide(), cc->getImageType(), cc->getWhiteBlackThreshold(), images))
                emit _savrin->ImageGenerated(images.front, images.frontLen, images.back, images.backLen);
            delete dataInfo;
        }

        // The end of the scan is reported only once no sheet is waiting: the
        // queue is looked at again here, so a sheet queued while the last one
        // was processed is delivered before ScanEnd.
        if (_scanState.load() == 0) {
            bool queueEmpty;
            {
                std::lock_guard<std::mutex> lock(_queueLock);
                queueEmpty = _dataInfoQueue.empty();
            }
            int expected = 0;
            // The exchange succeeds only if the state is still 0, so a new scan's 1 set since the
            // load is not overwritten, and moving to -1 keeps later passes from repeating ScanEnd.
            if (queueEmpty && _scanState.compare_exchange_strong(expected, -1)) {
                emit _savrin->ScanEnd();
                LogHelper::WriteLog("emit scan complete");
            }
        }
    }
}

} // namespace savrin
