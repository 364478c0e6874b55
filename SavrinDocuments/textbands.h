#pragma once

// A page cut into horizontal bands for recognition: the cuts fall in the
// middle of wide blank gaps between text lines, so that no line is cut and
// each band can be recognised on its own (by another worker, at the same
// time). The engine also reads a few bands quicker than the whole page.

#include <cstdint>
#include <vector>

namespace savrin {

struct TextBand {
    int y0 = 0, y1 = 0; // rows [y0, y1) of the page
};

// Bands of a grey page (one byte per pixel, `stride` bytes a row), top to
// bottom, covering every row; at most `maxBands`, sharing the rows that hold
// ink about evenly. A gap is blank rows at least 1/15 inch high (more than
// the space between the lines of a paragraph). A page without such gaps is
// one band.
std::vector<TextBand> textBands(const uint8_t* grey, int width, int height, int stride, int dpi, int maxBands);

} // namespace savrin
