// PLACEHOLDER: replaced by the real binarization.
#include "imgprocess.h"
namespace savrin {
void ImgProcess::imageBinarization(unsigned char*, int, int, int) {}
} // namespace savrin
