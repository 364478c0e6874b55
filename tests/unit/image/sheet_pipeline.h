#pragma once

// One raw sheet through the image steps as the processing worker runs them:
// split, then for each side tilt correction, optional binarization and the
// BMP builder; every intermediate buffer is released as soon as it is used.
#include <cstring>

#include "dibfile.h"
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

// binarizeThreshold: -2 leaves the pages alone (grey and colour scans); any
// other value is handed to binarization (black-and-white scans).
inline void processSheet(ImageSteps& steps, ImgProcess::DataInfo* info, SheetBmps& out, int binarizeThreshold = -2)
{
    uchar* pages[2] = {nullptr, nullptr};
    int w[2] = {0, 0}, h[2] = {0, 0};
    ImgProcessTestAccess::split(steps.proc, info, pages[0], w[0], h[0], pages[1], w[1], h[1]);
    if (h[0] <= 0 || h[1] <= 0) {
        delete[] pages[0];
        delete[] pages[1];
        out.dropped = true;
        return;
    }
    const int channels = info->ImgChannel;
    for (int side = 0; side < 2; ++side) {
        uchar* corrected = ImgProcessTestAccess::tiltCorrection(steps.proc, pages[side], w[side], h[side], channels);
        if (corrected != pages[side])
            delete[] pages[side];
        pages[side] = nullptr;
        if (binarizeThreshold != -2 && channels == 1)
            ImgProcessTestAccess::binarize(steps.proc, corrected, w[side], h[side], binarizeThreshold);
        int len = 0;
        uchar* bmp = DibFile::CreateDibFile(corrected, w[side], h[side], channels, len);
        delete[] corrected;
        (side == 0 ? out.front : out.back) = bmp;
        (side == 0 ? out.frontLen : out.backLen) = len;
    }
}

} // namespace savrin
