// Splitting a raw duplex sheet into its front and back pages, with the
// YUV 4:2:2 to RGB conversion of colour scans.

#include <climits>
#include <cstdint>

#include "deviceconfig.h"
#include "imgprocess.h"
#include "imgsource.h"
#include "corelog.h"
#include "pagebuffer.h"

namespace savrin {

void ImgProcess::extractFrontAndBackImageData(DataInfo* dataInfo, uchar*& dataFront, int& wFront, int& hFront,
                                              uchar*& dataBack, int& wBack, int& hBack)
{
    dataFront = dataBack = nullptr;
    wFront = hFront = wBack = hBack = 0;

    detail::SheetLayout layout;
    std::string why;
    if (!dataInfo) {
        corelog::write("raw sheet refused: no sheet");
        return;
    }
    if (!detail::computeLayout(dataInfo->Data, dataInfo->DataLen, dataInfo->ImgDPI, dataInfo->ImgChannel,
                               _devCfg->Dev_ImageDataPixelPerInch, layout, why)) {
        corelog::write("raw sheet refused: " + why);
        return;
    }
    if (dataInfo->DataLen % layout.lineLen != 0)
        corelog::write("not a full data!!!");

    const int rowBytes = layout.pageW * layout.channels;
    // Both fit in int: a page takes at most three quarters of the raw bytes.
    const int pageBytes = rowBytes * layout.height;
    dataFront = detail::newPageBuffer(size_t(pageBytes));
    dataBack = detail::newPageBuffer(size_t(pageBytes));

    const uchar* line = dataInfo->Data;
    for (int y = 0; y < layout.height; ++y, line += layout.lineLen) {
        // The line two further on is fetched while this one is converted.
        detail::convertRawRow(layout, line, 0, dataFront + size_t(y) * rowBytes,
                              y + 2 < layout.height ? line + 2 * layout.lineLen : nullptr);
        detail::convertRawRow(layout, line, 1, dataBack + size_t(y) * rowBytes);
    }
    wFront = wBack = layout.pageW;
    hFront = hBack = layout.height;
}

uchar* ImgProcess::yuv442ToRGB(uchar* yuv, int w, int h)
{
    // Pixels share their chroma in pairs, so a row needs an even width.
    if (!yuv || w < 0 || h < 0 || w % 2 != 0 || int64_t(w) * h * 3 > INT_MAX)
        return nullptr;
    uchar* rgb = new uchar[size_t(w) * h * 3];
    const int units = w * h;
    for (int i = 0; i < units; i += 2) {
        const uchar* pair = yuv + 2 * i;
        const int u = pair[1];
        const int v = pair[3];
        detail::yuvToRgb(pair[0], u, v, rgb + 3 * i);
        detail::yuvToRgb(pair[2], u, v, rgb + 3 * i + 3);
    }
    return rgb;
}

void ImgProcess::reverse(uchar*& arr, int arrLen)
{
    if (!arr)
        return;
    for (int i = 0, j = arrLen - 1; i < j; ++i, --j) {
        const uchar t = arr[i];
        arr[i] = arr[j];
        arr[j] = t;
    }
}

} // namespace savrin
