#pragma once

// One raw sheet through the worker's whole-sheet call, with the BMP files
// owned for the caller.
#include "imgprocess_access.h"

namespace savrin {

struct SheetBmps {
    uchar* front = nullptr;
    int frontLen = 0;
    uchar* back = nullptr;
    int backLen = 0;
    bool dropped = false;

    SheetBmps() = default;
    SheetBmps(const SheetBmps&) = delete;
    SheetBmps& operator=(const SheetBmps&) = delete;
    ~SheetBmps()
    {
        delete[] front;
        delete[] back;
    }
};

// scanSide 0 both, 1 front, 2 back; imageType 0 black-and-white (with
// threshold), 1 grey, 2 colour.
inline void processWholeSheet(ImageSteps& steps, ImgProcess::DataInfo* info, SheetBmps& out, int scanSide,
                              int imageType, int threshold)
{
    out.dropped = !ImgProcessTestAccess::processSheet(steps.proc, info, scanSide, imageType, threshold, out.front,
                                                      out.frontLen, out.back, out.backLen);
}

// Both sides of a sheet as its own scan made it. binarizeThreshold: -2 for
// grey and colour scans (by the sheet's channels); any other value makes it a
// black-and-white scan with that threshold.
inline void processSheet(ImageSteps& steps, ImgProcess::DataInfo* info, SheetBmps& out, int binarizeThreshold = -2)
{
    const int imageType = binarizeThreshold != -2 ? 0 : (info && info->ImgChannel == 3 ? 2 : 1);
    processWholeSheet(steps, info, out, 0, imageType, binarizeThreshold);
}

} // namespace savrin
