#include "savrinscan.h"

#include <QMetaMethod>

#include <chrono>

#include "deviceconfig.h"
#include "dibfile.h"
#include "handover.h"
#include "loghelper.h"
#include "scannercore.h"
#include "threadexit.h"

namespace savrin {

namespace {
// Each page becomes its BMP file at once and is dropped, and the receiver
// holds the scanner back by the BMP files it has not written yet: page
// memory for a sheet and a few raw sheets ahead keep the worker busy, and
// what the pool keeps for reuse stays that small.
const size_t kPageBytes = size_t(64) << 20;
const int64_t kRawQueueBytes = int64_t(96) << 20;
} // namespace

SavrinScan::SavrinScan()
    : QObject(nullptr)
    , _isInitialized(false)
    , _isOpened(false)
    , _savrinCfg(nullptr)
    , _devCfg(nullptr)
    , _core(nullptr)
    , _deliveryThread(nullptr)
    , _delivering(false)
{
    // The signal's parameter is written as "eDeviceInfo"; registering that
    // name lets queued connections carry it to another thread.
    qRegisterMetaType<eDeviceInfo>("eDeviceInfo");
    _devCfg = new DeviceConfig();
    _devCfg->Image_QueueMaxBytes = kRawQueueBytes;
    _savrinCfg = new SavrinConfig(_devCfg);
}

SavrinScan::~SavrinScan()
{
    // An owner that forgot Release must not leave threads running on a
    // destroyed object.
    Release();
    // A thread stopped from one of its own slots may still be finishing
    // the delivery of a signal of this object.
    threadexit::joinKept(this, true);
    delete _savrinCfg;
    delete _devCfg;
}

bool SavrinScan::Initialize()
{
    if (_isInitialized)
        return true;
    _core = new core::Scanner(_devCfg);
    _core->setPageBytes(kPageBytes);
    if (!_core->initialize()) {
        delete _core;
        _core = nullptr;
        return false;
    }
    _isInitialized = true;
    return true;
}

bool SavrinScan::OpenDevice()
{
    if (!_isInitialized || _isOpened)
        return false;
    // The thread of the last connection, if a slot closed it, is gone
    // before a new one starts.
    threadexit::joinKept(this, false);
    core::ScanSettings settings;
    settings.dpi = _savrinCfg->getDPI();
    settings.imageType = _savrinCfg->getImageType();
    settings.light = _savrinCfg->getLightColor();
    settings.doubleCheck = _savrinCfg->isDoublePaperCheck();
    settings.scanSide = _savrinCfg->getScanSide();
    settings.threshold = _savrinCfg->getWhiteBlackThreshold();
    if (!_core->open(settings))
        return false;
    _delivering = true;
    _deliveryThread = new std::thread(&SavrinScan::deliver, this);
    _isOpened = true;
    return true;
}

bool SavrinScan::StartScan(ushort limitPageCount)
{
    return _isOpened && _core->startScan(limitPageCount);
}

void SavrinScan::AbortScan()
{
    if (_isOpened)
        _core->abortScan();
}

void SavrinScan::stopDelivery()
{
    _delivering = false;
    _core->wakeEventWait();
    // From a slot on the delivery thread itself, the thread is kept for
    // the next OpenDevice or the destructor to join.
    threadexit::stop(this, _deliveryThread);
}

void SavrinScan::CloseDevice()
{
    if (!_isOpened)
        return;
    _core->close();
    // The delivery thread hands on what the core reported up to the close.
    stopDelivery();
    _isOpened = false;
}

void SavrinScan::Release()
{
    if (_isOpened)
        CloseDevice();
    if (!_isInitialized)
        return;
    delete _core;
    _core = nullptr;
    _isInitialized = false;
}

void SavrinScan::deliver()
{
    threadexit::clear();
    const QMetaMethod imageSignal = QMetaMethod::fromSignal(&SavrinScan::ImageGenerated);
    core::Scanner* scanner = _core;
    core::Event e;
    for (;;) {
        const bool stopping = !_delivering.load();
        if (!scanner->nextEvent(e, std::chrono::milliseconds(stopping ? 0 : 1000))) {
            if (stopping || !_delivering.load())
                return;
            continue;
        }
        // Nothing of this object is touched after an emit until the thread
        // knows that no slot stopped it: the slot may have destroyed it.
        switch (e.kind) {
        case core::Event::Kind::State:
            emit InfoChanged(eDeviceInfo(int(e.state)));
            break;
        case core::Event::Kind::DeviceLost:
            emit InfoChanged(eError_Disconnected);
            break;
        case core::Event::Kind::Sheet: {
            if (!isSignalConnected(imageSignal))
                break;
            uchar* front = nullptr;
            uchar* back = nullptr;
            int frontLen = 0, backLen = 0;
            if (e.front)
                front = core::newBmpFile(*e.front, frontLen);
            if (e.back)
                back = core::newBmpFile(*e.back, backLen);
            // The pages' memory goes back to the core before the receiver
            // takes its time with the files.
            e.front.reset();
            e.back.reset();
            // The receiver owns the buffers from here on.
            handOverRelease(front);
            handOverRelease(back);
            emit ImageGenerated(front, frontLen, back, backLen);
            break;
        }
        case core::Event::Kind::SheetLost:
            LogHelper::WriteLog(QString("sheet %1 lost: %2").arg(e.sheet).arg(QString::fromStdString(e.detail)));
            emit SheetLost(e.sheet, QString::fromStdString(e.detail));
            break;
        case core::Event::Kind::ScanEnd:
            emit ScanEnd();
            break;
        }
        e = core::Event();
        if (threadexit::requested())
            return;
    }
}

} // namespace savrin
