#pragma once

// Pages as a SANE frontend reads them: the library's BMP file images turned
// into SANE frames (Gray 8 bit, RGB 8 bit, or Lineart 1 bit with 1 = black).

#include <sane/sane.h>

#include <cstdint>
#include <vector>

namespace savrinsane {

enum class FrameMode { Lineart, Gray, Color };

// One finished page: its parameters and its bytes, top line first, each line
// bytes_per_line long.
struct Page {
    SANE_Parameters params{};
    std::vector<uint8_t> data;
};

// Converts a BMP file image (8 bits with palette, or 24 bits) into a page.
// The buffer comes from the library but is checked like outside input:
// false for anything that is not a complete, plain BMP of sane size.
bool pageFromBmp(const uint8_t* bmp, long long len, FrameMode mode, Page& page);

// The parameters of a sheet of A4 paper at this mode and resolution: what
// sane_get_parameters reports before a page has been scanned.
SANE_Parameters estimateParameters(FrameMode mode, int dpi);

} // namespace savrinsane
