#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "coretypes.h"
#include "events.h"
#include "pagepool.h"

namespace savrin {

class DeviceConfig;
namespace core {
class EventQueue;
}

// The queue of raw sheets between the polling thread and the processing
// worker, the shared scan state, and the worker with its image steps.
class ImgProcess
{
public:
    // The scan parameters a sheet was scanned with, taken once when the
    // device is opened (where the settings commands are sent); the worker
    // processes each sheet with its own, whatever the settings say later.
    struct ScanParams {
        int dpi = 200;
        int channel = 1;    // 3 for colour, else 1
        int imageType = 1;  // 0 black-and-white, 1 grey, 2 colour
        int scanSide = 0;   // 0 both, 1 front, 2 back
        int threshold = 128; // black-and-white threshold, -1 automatic
    };

    // One raw sheet waiting in the queue; owns its data.
    class DataInfo
    {
    public:
        DataInfo();
        ~DataInfo();
        DataInfo(const DataInfo&) = delete;
        DataInfo& operator=(const DataInfo&) = delete;

        uchar* Data;
        int DataLen;
        int ImgDPI;
        int ImgChannel;
        // Not a sheet but the end of a scan: the worker reports it when it
        // takes this record, after every sheet queued before it.
        bool EndOfScan;
        core::ScanEndReason EndReason;
        core::DeviceState EndState; // the error that ended the scan
        // Not a sheet but the report of one the polling thread could not
        // read: the worker reports it in the order of the sheets.
        bool Lost;
        core::LossReason Loss;
        const char* LossDetail;
        // The sheet's number in its scan, from 1.
        int Sheet;
        // The rest of the sheet's scan parameters (ImgDPI and ImgChannel above).
        int ImgType;
        int ScanSide;
        int Threshold;
    };

    // A point of the tilt-correction detection image.
    class Point
    {
    public:
        Point(double x, double y);
        ~Point();

        double X;
        double Y;
    };

    // Sheets, losses and scan ends are reported into `events` (none when null).
    ImgProcess(core::EventQueue* events, DeviceConfig* devCfg);
    ~ImgProcess();
    ImgProcess(const ImgProcess&) = delete;
    ImgProcess& operator=(const ImgProcess&) = delete;

    // Takes ownership of data (allocated with new[], exactly len bytes) and
    // queues it with the parameters it was scanned with.
    void dataEnqueue(uchar* data, int len, const ScanParams& params, int sheet = 0);
    // The same with the resolution and channel count given and the rest of
    // the parameters at their defaults (both sides, grey).
    void dataEnqueue(uchar* data, int len, int imgDPI, int imgChannel);
    // Queues the report of a sheet that was fed and cannot be delivered,
    // behind the sheets fed before it. `detail` is a static text.
    void lostEnqueue(int sheet, core::LossReason reason, const char* detail);
    // Scan progress: -1 idle, 1 scanning, 0 ended with ScanEnd still due.
    // Setting 0 from any other value queues the end of the scan behind the
    // sheets already queued, so each scan's end follows its own sheets and
    // comes before anything of the next scan.
    void setScanState(int state);
    int getScanState();
    // 1 to 0 (with the end queued) in one step; false when no scan was under way.
    bool endScan(core::ScanEndReason reason = core::ScanEndReason::Finished,
                 core::DeviceState error = core::DeviceState::Standby);
    // Whether a sheet of `len` bytes may be queued now: no raw sheet is held
    // (queued or in the worker), or the bytes held plus `len` stay within
    // `maxBytes`.
    bool hasRoomFor(int64_t len, int64_t maxBytes);

    void startThread();
    void stopThread();

    // The memory of the pages handed out.
    core::PagePool& pool() { return _pool; }

    // A raw sheet buffer of `capacity` bytes that a processed sheet left
    // behind (null when there is none): the next sheet is read into memory
    // that is mapped already.
    uchar* takeSpareRawBuffer(size_t capacity);
    void setRawBufferCapacity(size_t capacity);

    // The processed pages of one sheet; null for a side not asked for.
    struct SheetPages {
        core::PagePtr front;
        core::PagePtr back;
    };
    enum class SheetResult { Made, Refused, NoMemory, Interrupted };

private:
    DataInfo* dataDequeue(int& leftCount);
    // Takes the end-of-scan records at the head of the queue; their number.
    int takeEndMarks();
    void pushEndMarkLocked();
    // Reports the end of a scan for one end-of-scan record.
    void finishScan(const DataInfo& mark);
    // Waits for a record in the queue or the stop; null when stopped.
    DataInfo* waitForRecord();
    void deliverSheet(DataInfo* sheet);
    void process();
    // A sheet taken from the queue has been processed and released.
    void sheetProcessed(int64_t len);

    // One raw sheet to the pages of the sides asked for (scan side 0 both,
    // 1 front, 2 back): split, straighten, binarize (image type 0) with the
    // given threshold (-1 automatic), in memory of the pool. The resolution
    // and channel count are the sheet's own (dataInfo). Refused when the
    // split refused the sheet; Interrupted when the worker was stopped while
    // it waited for memory (nothing is then made).
    SheetResult processSheet(DataInfo* dataInfo, int scanSide, int imageType, int threshold, SheetPages& out);

    // Image steps, one source file each.
    void extractFrontAndBackImageData(DataInfo* dataInfo, uchar*& dataFront, int& wFront, int& hFront,
                                      uchar*& dataBack, int& wBack, int& hBack);
    uchar* yuv442ToRGB(uchar* yuv, int w, int h);
    void reverse(uchar*& arr, int arrLen);
    unsigned char* imageTiltCorrection(unsigned char* pixel, int& w, int& h, int imgChannel);
    void imageBinarization(unsigned char* grayPixel, int w, int h, int threshold);

    core::EventQueue* _events;
    DeviceConfig* _devCfg;
    core::PagePool _pool;
    uchar* _spareRaw = nullptr;     // under _queueLock
    size_t _rawCapacity = 0;        // of every raw sheet buffer; under _queueLock
    std::deque<DataInfo*> _dataInfoQueue;
    std::condition_variable _queued; // a record was queued, or the worker is to stop
    int _queuedSheets; // records in the queue that are sheets (not end marks)
    // Raw sheets the library holds, queued or in the worker's hands, and
    // their bytes: what the queue bound is measured against.
    int _heldSheets;
    int64_t _heldBytes;
    std::atomic<bool> _runningFlag;
    std::mutex _queueLock;
    std::thread* _processThread;
    int _imageIndex;
    std::atomic<int> _scanState;

    friend class ImgProcessTestAccess;
};

} // namespace savrin
