// One raw sheet through every image step: split, tilt correction,
// binarization and the BMP builder, for the sides the scan asked for.
//
// The steps are fused: each side is measured on its detection image, sampled
// straight from the raw sheet, and the straightened page is then rendered
// into the rows of its BMP file, converting only the band of raw lines that
// the rows being rendered need. The split's full pages and the straightened
// page as a buffer of its own never exist; the bytes are those of the steps
// run one after the other.
#include <QString>

#include "deviceconfig.h"
#include "dibfile.h"
#include "imgprocess.h"
#include "imgsource.h"
#include "loghelper.h"

namespace savrin {

bool ImgProcess::processSheet(DataInfo* dataInfo, int scanSide, int imageType, int threshold, SheetImages& out)
{
    out = SheetImages();
    LogHelper::WriteLog("extractFrontAndBackImageData");
    detail::SheetLayout layout;
    QString why;
    if (!dataInfo) {
        LogHelper::WriteLog("raw sheet refused: no sheet");
        return false;
    }
    if (!detail::computeLayout(dataInfo->Data, dataInfo->DataLen, dataInfo->ImgDPI, dataInfo->ImgChannel,
                               _devCfg->Dev_ImageDataPixelPerInch, layout, why)) {
        LogHelper::WriteLog(QString("raw sheet refused: %1").arg(why));
        return false;
    }
    if (dataInfo->DataLen % layout.lineLen != 0)
        LogHelper::WriteLog("not a full data!!!");
    const int channel = layout.channels;
    // A colour sheet stays colour even if the setting has meanwhile been
    // changed to black-and-white: only grey pages can be binarized.
    const bool binarize = imageType == 0 && channel == 1;

    // The band of converted raw lines is kept for the next side and sheet:
    // the worker is its only user, and it goes when the worker's thread ends.
    static thread_local detail::ReusableBuffer ring;

    auto processSide = [&](int side, const char* name, uchar*& bmp, int& bmpLen) {
        detail::RawSideRows page(dataInfo->Data, layout, side, ring);
        LogHelper::WriteLog(QString("%1 imageTiltCorrection").arg(name));
        detail::TiltPlan plan;
        detail::planTilt(page, _devCfg->Image_OuterContourThreshold, _devCfg->Dev_ImageDataPixelPerInch, plan);
        uchar* topRow = nullptr;
        ptrdiff_t rowStep = 0;
        bmp = detail::newDibFile(plan.outW, plan.outH, channel, bmpLen, topRow, rowStep);
        if (!bmp)
            return;
        detail::renderTilt(plan, page, topRow, rowStep);
        LogHelper::WriteLog(QString("%1 imageTiltCorrection complete").arg(name));
        if (binarize)
            detail::binarizeRows(topRow, rowStep, plan.outW, plan.outH, threshold);
    };
    if (scanSide == 0 || scanSide == 1)
        processSide(0, "front", out.front, out.frontLen);
    if (scanSide == 0 || scanSide == 2)
        processSide(1, "back", out.back, out.backLen);
    return true;
}

} // namespace savrin
