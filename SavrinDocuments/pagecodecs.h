#pragma once

// Compressed forms of a page, shared by the writers: JPEG (libjpeg-turbo,
// with the JFIF density), CCITT Group 4 (libtiff's coder), Deflate (zlib),
// and the 1-bit packing of black-and-white pages.

#include <QString>

#include <cstdint>
#include <vector>

#include "documentpage.h"

namespace savrin {

// A complete JFIF stream of a grey or colour page (a black-and-white page is
// encoded as grey), its density set to the page's dpi.
bool encodeJpeg(const DocumentPage& page, int quality, std::vector<uint8_t>& out, QString* error);

// The page's rows with 1 bit per pixel, most significant bit first, each row
// padded to a whole byte. `inkBit` is the bit value of a black pixel.
void packBits(const DocumentPage& page, int inkBit, std::vector<uint8_t>& out);

// The CCITT Group 4 (T.6) code of a black-and-white page as one strip, with
// no byte alignment of rows and 0 bits white: what a PDF's CCITTFaxDecode
// filter reads with K -1.
bool encodeGroup4(const DocumentPage& page, std::vector<uint8_t>& out, QString* error);

// A zlib stream of the page's rows, each preceded by the PNG "Up" predictor
// byte (what a PDF's FlateDecode with /Predictor 12 reads back).
bool deflateRowsUp(const DocumentPage& page, std::vector<uint8_t>& out, QString* error);
// A plain zlib stream.
bool deflateBytes(const uint8_t* data, size_t len, std::vector<uint8_t>& out, QString* error);

} // namespace savrin
