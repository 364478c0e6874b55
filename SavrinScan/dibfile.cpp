// PLACEHOLDER: replaced by the real BMP builder.
#include "dibfile.h"
namespace savrin {
DibFile::DibFile() {}
DibFile::~DibFile() {}
uchar* DibFile::CreateDibFile(uchar*, int, int, int, int& len) { len = 0; return nullptr; }
} // namespace savrin
