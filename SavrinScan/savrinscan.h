#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

#include <atomic>
#include <thread>

#include "savrinconfig.h"
#include "savrinscan_global.h"

namespace savrin {

// State or error reported by the library. 0 to 9 are decoded from the
// scanner's state reply; eError_Disconnected is raised when a state exchange
// fails.
enum eDeviceInfo {
    eStandby = 0,
    ePaperOn = 1,
    eScanning = 2,
    eError_TrayClose = 3,
    eError_UpcoverOpen = 4,
    eError_PaperIn = 5,
    eError_Lift = 6,
    eError_Jam = 7,
    eError_Double = 8,
    eError_FPGA = 9,
    eError_Disconnected = 10,
};

class DeviceConfig;
namespace core {
class Scanner;
}

// The one object through which a program drives the scanner. All operations
// run on the owner's thread; the signals are emitted on the library's own
// delivery thread, in the order in which things happened (connect them with
// the automatic or queued connection type).
class SAVRINSCAN_EXPORT SavrinScan : public QObject
{
    Q_OBJECT

public:
    SavrinScan();
    virtual ~SavrinScan();

    // Brings up libusb and creates the connection, queue and polling objects.
    bool Initialize();
    // Finds, opens and claims the scanner, sends the settings, drains data
    // left in the scanner and starts the polling and processing threads.
    bool OpenDevice();
    // Sends the start command (0 = no page limit) while the scanner reports
    // paper ready; true when the command went out completely.
    bool StartScan(ushort limitPageCount);
    void AbortScan();
    // Stops the library's threads, releases interface 0 and closes the
    // device; what the library had reported before is still delivered. May
    // also be called from a slot running on the library's thread: that
    // thread then ends itself when the slot returns. The next OpenDevice and
    // the destructor wait for it, so such a slot must not go on to wait for
    // the thread that owns this object.
    void CloseDevice();
    // Closes an open device, shuts libusb down and frees what Initialize
    // made; the destructor does the same when the owner has not. Like
    // CloseDevice, it may be called from a slot on a library thread.
    void Release();

    SavrinConfig* GetSavrinCfg() const { return _savrinCfg; }

signals:
    void InfoChanged(eDeviceInfo info);
    // Front and back BMP file images. Each non-null buffer belongs to the
    // receiver, which frees it with delete[]; connect exactly one receiver
    // that takes ownership. With no receiver connected the library frees
    // the buffers itself.
    void ImageGenerated(uchar* fImgBuf, int fBufLen, uchar* bImgBuf, int bBufLen);
    void ScanEnd();
    // A sheet that went through the scanner and is not delivered: its
    // number in the scan (from 1) and why, in a short English line. It comes
    // in the order of the sheets, before the scan's ScanEnd.
    void SheetLost(int sheet, QString reason);

private:
    void deliver();
    void stopDelivery();

    bool _isInitialized;
    bool _isOpened;
    SavrinConfig* _savrinCfg;
    DeviceConfig* _devCfg;
    core::Scanner* _core;
    std::thread* _deliveryThread;
    std::atomic<bool> _delivering;

    friend class SavrinScanTestAccess;
};

} // namespace savrin

Q_DECLARE_METATYPE(savrin::eDeviceInfo)
