// PLACEHOLDER: replaced by the real split.
#include "imgprocess.h"
namespace savrin {
void ImgProcess::extractFrontAndBackImageData(DataInfo*, uchar*& dataFront, int& wFront, int& hFront, uchar*& dataBack,
                                              int& wBack, int& hBack)
{
    dataFront = dataBack = nullptr;
    wFront = hFront = wBack = hBack = 0;
}
uchar* ImgProcess::yuv442ToRGB(uchar*, int, int) { return nullptr; }
void ImgProcess::reverse(uchar*&, int) {}
} // namespace savrin
