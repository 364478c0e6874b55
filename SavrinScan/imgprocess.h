#pragma once

#include <QtGlobal>

#include <atomic>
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

    // Takes ownership of data (allocated with new[], exactly len bytes).
    void dataEnqueue(uchar* data, int len, int imgDPI, int imgChannel);
    void setScanState(int state);
    int getScanState();

    void startThread();
    void stopThread();

private:
    DataInfo* dataDequeue(int& leftCount);
    void process();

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
    std::atomic<bool> _runningFlag;
    std::mutex _queueLock;
    std::thread* _processThread;
    int _imageIndex;
    std::atomic<int> _scanState;

    friend class ImgProcessTestAccess;
};

} // namespace savrin
