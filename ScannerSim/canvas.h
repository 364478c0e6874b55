#pragma once

// A page being drawn: grey (1 channel) or colour (3 channels, R, G, B).
// Colours are given as R, G, B; a grey canvas stores their grey level with
// the weights the host uses for grey, so a grey page and a colour page of the
// same chart agree.

#include "scannersim.h"

#include <cstdint>

namespace scansim {

struct Rgb {
    uint8_t r, g, b;
};

uint8_t greyOf(Rgb c);

class Canvas
{
public:
    Canvas(int width, int height, bool colour, Rgb background);

    int width() const { return _image.width; }
    int height() const { return _image.height; }

    // Fills [x0, x1) x [y0, y1), clipped to the canvas.
    void fill(int x0, int y0, int x1, int y1, Rgb colour);

    Image take() { return std::move(_image); }

private:
    Image _image;
};

} // namespace scansim
