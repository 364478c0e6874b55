#pragma once

// Mixed raster content: a scanned page split into the ink of its text and
// line art, as 1-bit masks at the scan's full resolution each painted in one
// tone of the ink (its body and the lighter tones of its edges), and
// everything else (the paper, pictures, coloured marks) as a
// background at a third of the resolution, with the regions of pictures
// over it at half the resolution. The mask keeps the text as sharp as the
// scan; the background compresses to little because it holds no sharp
// edges.

#include <cstdint>
#include <vector>

#include "documentpage.h"
#include "mrcpictures.h"

namespace savrin {

// One tone of ink and the colour it is painted in.
struct MrcStencil {
    uint8_t level = 0;          // its pixels in MrcLayers::levels
    uint8_t ink[3] = {0, 0, 0}; // R, G, B (grey: all three alike)
    int pixels = 0;
};

struct MrcLayers {
    DocumentPage background; // the page's kind, a third of its size (rounded up)
    // The ink tone of each pixel of the page (0: the background's), row by
    // row; the stencils are made from it one at a time, so that a large
    // page does not hold them all.
    std::vector<uint8_t> levels;
    // The grey of each pixel that may be ink (255 where none), from which
    // the levels are drawn for a number of tones.
    std::vector<uint8_t> inkGreys;
    int width = 0, height = 0, dpi = 0;
    int paper = 255; // the paper's grey
    int tones = 0;   // ink levels 1 (the body) to `tones` (the lightest edge)
    // Lightest first: the stencil of a tone covers its pixels and those of
    // every darker tone, and each is painted over the ones before it, so
    // that a pixel ends in its own tone. Tones the page has none of are
    // left out.
    std::vector<MrcStencil> stencils;
    double pictureShare = 0; // of the page's area, left wholly to the background and the pictures
    // Drawn over the background, under the ink.
    std::vector<MrcPicture> pictures;
};

// The black-and-white page of one stencil: 0 (black) where it is painted,
// its own tone and the darker ones.
DocumentPage stencilMask(const MrcLayers& layers, const MrcStencil& stencil);

// The background is this many times smaller than the page in each direction.
constexpr int mrcBackgroundFactor = 3;

// The most tones the ink takes.
constexpr int maxInkTones = 8;

// Splits a grey or colour page, the ink in `tones` tones: the body of the
// strokes and the tones of their blurred edges, from dark to light. False
// when the page does not suit the split: a black-and-white page, one
// without much plain paper, or one that is mostly picture (then a single
// image is the better form).
bool separateMrcLayers(const DocumentPage& page, MrcLayers& layers, int tones = 3);

// Draws the ink of split layers anew in `tones` tones (fewer: fewer bytes,
// a larger error against the scan), without splitting the page again.
// `page` is the one the layers were split from.
bool setInkTones(const DocumentPage& page, MrcLayers& layers, int tones);

// The ink in one tone: what is darker than halfway to the paper; the
// lighter tones of the edges go back to the background.
bool keepOneInkTone(const DocumentPage& page, MrcLayers& layers);

// The paper's grey in a page's grey values: the most frequent light value.
int paperGrey(const std::vector<uint8_t>& grey);

} // namespace savrin
