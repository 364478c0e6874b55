#include "imgprocess.h"

#include <QMetaMethod>

#include <chrono>

#include "deviceconfig.h"
#include "handover.h"
#include "loghelper.h"
#include "savrinscan.h"
#include "threadexit.h"

namespace savrin {

ImgProcess::DataInfo::DataInfo()
    : Data(nullptr)
    , DataLen(0)
    , ImgDPI(200)
    , ImgChannel(1)
    , EndOfScan(false)
    , ImgType(1)
    , ScanSide(0)
    , Threshold(128)
{
}

ImgProcess::DataInfo::~DataInfo()
{
    delete[] Data;
}

ImgProcess::ImgProcess(SavrinScan* savrin, DeviceConfig* devCfg)
    : _savrin(savrin)
    , _devCfg(devCfg)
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
    while (!_dataInfoQueue.empty()) {
        delete _dataInfoQueue.front();
        _dataInfoQueue.pop();
    }
}

void ImgProcess::dataEnqueue(uchar* data, int len, int imgDPI, int imgChannel)
{
    ScanParams params;
    if (_savrin) {
        const SavrinConfig* cfg = _savrin->GetSavrinCfg();
        params.imageType = cfg->getImageType();
        params.scanSide = cfg->getScanSide();
        params.threshold = cfg->getWhiteBlackThreshold();
    }
    params.dpi = imgDPI;
    params.channel = imgChannel;
    dataEnqueue(data, len, params);
}

void ImgProcess::dataEnqueue(uchar* data, int len, const ScanParams& params)
{
    DataInfo* info = new DataInfo();
    info->Data = data;
    info->DataLen = len;
    info->ImgDPI = params.dpi;
    info->ImgChannel = params.channel;
    info->ImgType = params.imageType;
    info->ScanSide = params.scanSide;
    info->Threshold = params.threshold;
    std::lock_guard<std::mutex> lock(_queueLock);
    _dataInfoQueue.push(info);
    ++_queuedSheets;
    ++_heldSheets;
    _heldBytes += len;
    LogHelper::WriteLog("dataEnqueue");
}

void ImgProcess::pushEndMarkLocked()
{
    DataInfo* mark = new DataInfo();
    mark->EndOfScan = true;
    _dataInfoQueue.push(mark);
}

ImgProcess::DataInfo* ImgProcess::dataDequeue(int& leftCount)
{
    leftCount = 0;
    std::lock_guard<std::mutex> lock(_queueLock);
    if (_dataInfoQueue.empty())
        return nullptr;
    DataInfo* info = _dataInfoQueue.front();
    _dataInfoQueue.pop();
    if (info->EndOfScan)
        return info;
    --_queuedSheets;
    leftCount = _queuedSheets;
    LogHelper::WriteLog(QString("dataDequeue leftCount = %1").arg(leftCount));
    return info;
}

int ImgProcess::takeEndMarks()
{
    int marks = 0;
    std::lock_guard<std::mutex> lock(_queueLock);
    while (!_dataInfoQueue.empty() && _dataInfoQueue.front()->EndOfScan) {
        delete _dataInfoQueue.front();
        _dataInfoQueue.pop();
        ++marks;
    }
    return marks;
}

void ImgProcess::setScanState(int state)
{
    std::lock_guard<std::mutex> lock(_queueLock);
    const int previous = _scanState.exchange(state);
    if (state == 0 && previous != 0)
        pushEndMarkLocked();
}

bool ImgProcess::hasRoomFor(int64_t len, int64_t maxBytes)
{
    std::lock_guard<std::mutex> lock(_queueLock);
    return _heldSheets == 0 || _heldBytes + len <= maxBytes;
}

void ImgProcess::sheetProcessed(int64_t len)
{
    std::lock_guard<std::mutex> lock(_queueLock);
    --_heldSheets;
    _heldBytes -= len;
}

bool ImgProcess::endScan()
{
    std::lock_guard<std::mutex> lock(_queueLock);
    int expected = 1;
    if (!_scanState.compare_exchange_strong(expected, 0))
        return false;
    pushEndMarkLocked();
    return true;
}

void ImgProcess::finishScan()
{
    // A new scan may already be under way (1); its state stays.
    int expected = 0;
    _scanState.compare_exchange_strong(expected, -1);
    SavrinScan* savrin = _savrin;
    emit savrin->ScanEnd();
    // Static: safe even when a slot has just released this object.
    LogHelper::WriteLog("emit scan complete");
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
    _runningFlag = false;
    // From a slot on the worker itself, the thread is kept for the facade
    // to join.
    threadexit::stop(_savrin, _processThread);
}

void ImgProcess::process()
{
    threadexit::clear();
    SavrinScan* savrin = _savrin;
    const QMetaMethod imageSignal = QMetaMethod::fromSignal(&SavrinScan::ImageGenerated);
    int leftCount = 0;

    while (_runningFlag) {
        std::this_thread::sleep_for(std::chrono::milliseconds(_devCfg->Image_ProcessInterval));

        DataInfo* dataInfo = dataDequeue(leftCount);
        if (dataInfo && !dataInfo->EndOfScan) {
            ++_imageIndex;
            SheetImages images;
            // The sheet's own parameters, never the settings of this moment.
            const bool made =
                processSheet(dataInfo, dataInfo->ScanSide, dataInfo->ImgType, dataInfo->Threshold, images);
            const int64_t rawLen = dataInfo->DataLen;
            delete dataInfo;
            dataInfo = nullptr;
            sheetProcessed(rawLen);
            if (made && savrin->isSignalConnected(imageSignal)) {
                // The receiver owns the buffers from here on.
                handOverRelease(images.front);
                handOverRelease(images.back);
                emit savrin->ImageGenerated(images.front, images.frontLen, images.back, images.backLen);
                if (threadexit::requested())
                    return; // stopped from the slot: this object may be gone
            } else {
                delete[] images.front;
                delete[] images.back;
            }
        }
        // The end of a scan sits in the queue behind its last sheet: it is
        // reported right after that sheet, in the same iteration.
        int marks = takeEndMarks();
        if (dataInfo) {
            delete dataInfo;
            ++marks;
        }
        for (int i = 0; i < marks; ++i) {
            finishScan();
            if (threadexit::requested())
                return;
        }
    }
}

} // namespace savrin
