// One raw sheet through every image step: split, tilt correction,
// binarization and the BMP builder, for the sides the scan asked for.
#include <QString>

#include "dibfile.h"
#include "imgprocess.h"
#include "loghelper.h"

namespace savrin {

bool ImgProcess::processSheet(DataInfo* dataInfo, int scanSide, int imageType, int threshold, SheetImages& out)
{
    out = SheetImages();
    uchar* dataFront = nullptr;
    uchar* dataBack = nullptr;
    int wFront = 0, hFront = 0, wBack = 0, hBack = 0;
    LogHelper::WriteLog("extractFrontAndBackImageData");
    extractFrontAndBackImageData(dataInfo, dataFront, wFront, hFront, dataBack, wBack, hBack);
    if (hFront <= 0 || hBack <= 0) {
        delete[] dataFront;
        delete[] dataBack;
        return false;
    }
    const int channel = dataInfo->ImgChannel;

    // Straightens, binarizes (black-and-white) and wraps one page; the page
    // buffer from the split is consumed.
    auto processSide = [&](uchar*& page, int& w, int& h, const char* name, uchar*& bmp, int& bmpLen) {
        LogHelper::WriteLog(QString("%1 imageTiltCorrection").arg(name));
        uchar* straightened = imageTiltCorrection(page, w, h, channel);
        LogHelper::WriteLog(QString("%1 imageTiltCorrection complete").arg(name));
        if (straightened != page)
            delete[] page;
        page = nullptr;
        if (imageType == 0)
            imageBinarization(straightened, w, h, threshold);
        bmp = DibFile::CreateDibFile(straightened, w, h, channel, bmpLen);
        delete[] straightened;
    };
    if (scanSide == 0 || scanSide == 1)
        processSide(dataFront, wFront, hFront, "front", out.front, out.frontLen);
    if (scanSide == 0 || scanSide == 2)
        processSide(dataBack, wBack, hBack, "back", out.back, out.backLen);
    delete[] dataFront;
    delete[] dataBack;
    return true;
}

} // namespace savrin
