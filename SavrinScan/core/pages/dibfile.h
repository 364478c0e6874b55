#pragma once

#include "coretypes.h"

#include <cstddef>
#include <cstdint>

namespace savrin {

typedef struct tagBITMAPFILEHEADER {
    int16_t bfType;
    int32_t bfSize;
    int16_t bfReserved1;
    int16_t bfReserved2;
    int32_t bfOffBits;
} BITMAPFILEHEADER;

typedef struct tagBITMAPINFOHEADER {
    int32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    int16_t biPlanes;
    int16_t biBitCount;
    int32_t biCompression;
    int32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    int32_t biClrUsed;
    int32_t biClrImportant;
} BITMAPINFOHEADER;

typedef struct tagRGBQUAD {
    uint8_t rgbBlue;
    uint8_t rgbGreen;
    uint8_t rgbRed;
    uint8_t rgbReserved;
} RGBQUAD;

// Wraps a packed top-down page (1 or 3 bytes per pixel) into a complete BMP
// file image in memory.
class DibFile
{
public:
    DibFile();
    ~DibFile();

    // Returns a new[] buffer of len bytes, or null with len 0 when c is not 1 or 3.
    static uchar* CreateDibFile(uchar* pixData, int w, int h, int c, int& len);
};

namespace core {
class Page;
// The BMP file image of a page, as the library has always delivered it: 8
// bits per pixel with a grey palette for grey and black-and-white pages (a
// black-and-white pixel 0 or 255), 24 bits for colour, rows bottom-up.
// A new[] buffer of len bytes, or null with len 0 when it would not fit an int.
uchar* newBmpFile(const Page& page, int& len);
} // namespace core

namespace detail {

// A BMP file image of w x h pixels of c bytes with its headers, palette and
// row padding written; the caller fills the pixel rows: page row y (top row
// 0) starts at topRow + y * rowStep. Null with len 0 when c is not 1 or 3 or
// the file would not fit an int.
uchar* newDibFile(int w, int h, int c, int& len, uchar*& topRow, ptrdiff_t& rowStep);

} // namespace detail

} // namespace savrin
