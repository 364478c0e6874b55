#pragma once

#include <QtGlobal>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <queue>
#include <thread>

namespace savrin {

class SavrinScan;
class DeviceConfig;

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
        // Not a sheet but the end of a scan: the worker emits ScanEnd when it
        // takes this record, after every sheet queued before it.
        bool EndOfScan;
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

    ImgProcess(SavrinScan* savrin, DeviceConfig* devCfg);
    ~ImgProcess();
    ImgProcess(const ImgProcess&) = delete;
    ImgProcess& operator=(const ImgProcess&) = delete;

    // Takes ownership of data (allocated with new[], exactly len bytes) and
    // queues it with the parameters it was scanned with.
    void dataEnqueue(uchar* data, int len, const ScanParams& params);
    // The same with the resolution and channel count given and the rest of
    // the parameters taken from the settings at this moment.
    void dataEnqueue(uchar* data, int len, int imgDPI, int imgChannel);
    // Scan progress: -1 idle, 1 scanning, 0 ended with ScanEnd still due.
    // Setting 0 from any other value queues the end of the scan behind the
    // sheets already queued, so each scan's ScanEnd follows its own sheets
    // and comes before anything of the next scan.
    void setScanState(int state);
    int getScanState();
    // 1 to 0 (with the end queued) in one step; false when no scan was under way.
    bool endScan();
    // Whether a sheet of `len` bytes may be queued now: no raw sheet is held
    // (queued or in the worker), or the bytes held plus `len` stay within
    // `maxBytes`.
    bool hasRoomFor(int64_t len, int64_t maxBytes);

    void startThread();
    void stopThread();

private:
    DataInfo* dataDequeue(int& leftCount);
    // Takes the end-of-scan records at the head of the queue; their number.
    int takeEndMarks();
    void pushEndMarkLocked();
    // Emits ScanEnd for one end-of-scan record.
    void finishScan();
    void process();
    // A sheet taken from the queue has been processed and released.
    void sheetProcessed(int64_t len);

    // The BMP files of one processed sheet; null/0 for a side not asked for.
    struct SheetImages {
        uchar* front = nullptr;
        int frontLen = 0;
        uchar* back = nullptr;
        int backLen = 0;
    };
    // One raw sheet to the BMP files of the sides asked for (scan side 0 both,
    // 1 front, 2 back): split, straighten, binarize (image type 0) with the
    // given threshold (-1 automatic), wrap. The resolution and channel count
    // are the sheet's own (dataInfo). False when the split refused the sheet;
    // nothing is then allocated.
    bool processSheet(DataInfo* dataInfo, int scanSide, int imageType, int threshold, SheetImages& out);

    // Image steps, one source file each.
    void extractFrontAndBackImageData(DataInfo* dataInfo, uchar*& dataFront, int& wFront, int& hFront,
                                      uchar*& dataBack, int& wBack, int& hBack);
    uchar* yuv442ToRGB(uchar* yuv, int w, int h);
    void reverse(uchar*& arr, int arrLen);
    unsigned char* imageTiltCorrection(unsigned char* pixel, int& w, int& h, int imgChannel);
    void imageBinarization(unsigned char* grayPixel, int w, int h, int threshold);

    SavrinScan* _savrin;
    DeviceConfig* _devCfg;
    std::queue<DataInfo*> _dataInfoQueue;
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
