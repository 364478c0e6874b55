// Scans one A4 chart sheet (or one of A4 width cut to HEIGHT_MM) through the
// in-process simulator and writes the two BMP files the library delivers:
//   usbfs_reference_scan DPI IMAGE_TYPE FRONT.bmp BACK.bmp [HEIGHT_MM]
// The usbfs tests compare the real libusb's results with these bytes.

#include <QFile>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "savrinscan.h"
#include "scannersim.h"
#include "testtime.h"

using namespace savrin;

// Loads one sheet, waits for the paper report, starts the scan and, once it has ended, saves both
// sides. Callbacks hand results to the waiting main thread through flags and buffers under one
// mutex. The exit code is 2 for a wrong argument count, 1 for a failed scan or write, else 0.
int main(int argc, char** argv)
{
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: %s DPI IMAGE_TYPE FRONT.bmp BACK.bmp [HEIGHT_MM]\n", argv[0]);
        return 2;
    }
    scansim::reset();
    scansim::Sheet sheet = scansim::a4();
    if (argc == 6)
        sheet.heightMm = std::atof(argv[5]);
    scansim::loadTray({sheet});

    std::mutex m;
    std::condition_variable cv;
    std::vector<uchar> front, back;
    bool paper = false, ended = false;
    // Declared after the mutex, flags and buffers, so it is destroyed before them: the callbacks
    // hold references to them.
    SavrinScan dev;
    dev.GetSavrinCfg()->setDPI(ushort(std::atoi(argv[1])));
    dev.GetSavrinCfg()->setImageType(uchar(std::atoi(argv[2])));
    // With no receiver object, Qt calls the lambda directly in the emitting thread; main runs no
    // event loop.
    QObject::connect(&dev, &SavrinScan::InfoChanged, [&](eDeviceInfo info) {
        std::lock_guard<std::mutex> l(m);
        // Latched, so a later report of another state cannot clear it before main looks.
        paper |= info == ePaperOn;
        cv.notify_all();
    });
    QObject::connect(&dev, &SavrinScan::ImageGenerated, [&](uchar* f, int fl, uchar* b, int bl) {
        std::lock_guard<std::mutex> l(m);
        if (f)
            front.assign(f, f + fl);
        if (b)
            back.assign(b, b + bl);
        // The buffers belong to this callback, which frees them after copying.
        delete[] f;
        delete[] b;
    });
    QObject::connect(&dev, &SavrinScan::ScanEnd, [&] {
        std::lock_guard<std::mutex> l(m);
        ended = true;
        cv.notify_all();
    });
    // The flag is tested before sleeping, so an earlier event still counts; a time-out returns
    // false.
    auto waitFor = [&](bool& flag) {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, testtime::ceiling(60000), [&] { return flag; });
    };
    int rc = 1;
    if (dev.Initialize() && dev.OpenDevice() && waitFor(paper) && dev.StartScan(0) && waitFor(ended)) {
        std::lock_guard<std::mutex> l(m);
        QFile f(argv[3]), b(argv[4]);
        if (!front.empty() && !back.empty() && f.open(QIODevice::WriteOnly) && b.open(QIODevice::WriteOnly) &&
            f.write(reinterpret_cast<const char*>(front.data()), qint64(front.size())) == qint64(front.size()) &&
            b.write(reinterpret_cast<const char*>(back.data()), qint64(back.size())) == qint64(back.size()))
            rc = 0;
    }
    dev.Release();
    if (rc != 0)
        std::fprintf(stderr, "reference scan failed\n");
    return rc;
}
