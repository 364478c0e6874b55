#pragma once

// Pages as a SANE frontend reads them: the core's pages shown as SANE frames
// (Gray 8 bit, RGB 8 bit, or Lineart 1 bit with 1 = black), their bytes
// copied out row by row as sane_read asks for them.

#include <sane/sane.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "page.h"

namespace savrinsane {

enum class FrameMode { Lineart, Gray, Color };

// The part of a page a frame shows, in the page's pixels: the page pixel at
// the frame's top left corner (negative, or past the page's edge, where the
// frame reaches beyond the sheet) and the frame's size. Frame pixels off the
// page are white.
struct Crop {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// One finished page as the frontend reads it: the core's page and the frame
// parameters it is shown with; the whole page unless `cropped`.
struct Frame {
    savrin::core::PagePtr page;
    SANE_Parameters params{};
    bool cropped = false;
    Crop crop;
    // The frame row built last of a cropped frame, and which it is.
    std::vector<uint8_t> row;
    int rowY = -1;
};

// The frame parameters of a page: a black-and-white page gives a 1-bit Gray
// frame, a grey page an 8-bit Gray frame, a colour page an RGB frame. False
// for a page no frame can show (no pixels, a side of absurd size, rows
// shorter than their pixels).
bool frameParameters(const savrin::core::Page& page, SANE_Parameters& params);

// Copies bytes [offset, offset + count) of the page's frame into dst. The
// frame is the page's rows top first, bytes_per_line each: grey as it is,
// colour turned from blue, green, red into red, green, blue, black-and-white
// inverted into 1 = black with the padding bits of a row's last byte zero.
// The range must lie inside the frame.
void copyFrameBytes(const savrin::core::Page& page, const SANE_Parameters& params, size_t offset, uint8_t* dst,
                    size_t count);

// Shows only `crop` of the frame's page (the frame's parameters follow);
// false, leaving the frame as it was, for an empty crop or one no frame can
// show.
bool cropFrame(Frame& frame, const Crop& crop);

// Bytes [offset, offset + count) of the frame as sane_read hands them out:
// copyFrameBytes for a whole page, row by row from the crop otherwise.
void readFrameBytes(Frame& frame, size_t offset, uint8_t* dst, size_t count);

// The parameters of a frame of this mode, `width` pixels by `lines` (-1:
// not known before the sheet is read).
SANE_Parameters frameLayout(FrameMode mode, int width, int lines);

// The parameters of a sheet of A4 paper at this mode and resolution: what
// sane_get_parameters reports before a page has been scanned.
SANE_Parameters estimateParameters(FrameMode mode, int dpi);

} // namespace savrinsane
