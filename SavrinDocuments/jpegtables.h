#pragma once

// Huffman tables for a large JPEG page without holding the whole page's
// coefficients: the encoder's own optimised tables need every coefficient
// kept until the end (two bytes a sample, a hundred megabytes for a 600 dpi
// colour page); tables made for every eighth row of blocks code it nearly
// as well (about 1 % larger) from an eighth of that memory, and every symbol
// the sample did not show still gets a (long) code.

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include "documentpage.h"

namespace savrin {

// libjpeg's errors as a jump back to the caller with the message kept, and
// its warnings unprinted: a page that cannot be coded is reported, never
// ends the program.
struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};
// Sets `err` as the compressor's error handler (before jpeg_create_compress).
void useJpegError(jpeg_compress_struct* cinfo, JpegError& err);

struct JpegTables {
    JHUFF_TBL dc[2], ac[2]; // luminance, chrominance
};

// The tables for `page` at `quality`, from every eighth row of its blocks.
// False (with libjpeg's message) when the sample could not be encoded.
bool sampledJpegTables(const DocumentPage& page, int quality, JpegTables& tables, char* message, size_t size);
// Sets the tables into a compressor after jpeg_set_defaults; it then codes
// with them (optimize_coding off).
void useJpegTables(jpeg_compress_struct* cinfo, const JpegTables& tables);

// A table in which every symbol a JPEG block can need has a code, those that
// `seen` codes keeping about their lengths.
JHUFF_TBL completeJpegTable(const JHUFF_TBL& seen, bool dc);

} // namespace savrin
