// PLACEHOLDER: replaced by the real tilt correction.
#include "imgprocess.h"
namespace savrin {
ImgProcess::Point::Point(double x, double y) : X(x), Y(y) {}
ImgProcess::Point::~Point() {}
unsigned char* ImgProcess::imageTiltCorrection(unsigned char* pixel, int&, int&, int) { return pixel; }
} // namespace savrin
