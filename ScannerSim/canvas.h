#pragma once

// A page being drawn: grey (1 channel) or colour (3 channels, R, G, B).
// Colours are given as R, G, B; a grey canvas stores their grey level with
// the weights the host uses for grey, so a grey page and a colour page of the
// same chart agree. A grey page is seen in the light of the scanner's lamp:
// only the lit channels count, so ink of the lamp's colour reflects as much
// as the paper and drops out, as with a real dropout lamp.

#include "scannersim.h"

#include <cstdint>

namespace scansim {

struct Rgb {
    uint8_t r, g, b;
};

// Lamp: mask of 1 red, 2 green, 4 blue (7 white; no lamp counts as white).
uint8_t greyOf(Rgb c, uint8_t lamp = 7);

class Canvas
{
public:
    Canvas(int width, int height, bool colour, Rgb background, uint8_t lamp = 7);

    int width() const { return _image.width; }
    int height() const { return _image.height; }

    // Fills [x0, x1) x [y0, y1), clipped to the canvas.
    void fill(int x0, int y0, int x1, int y1, Rgb colour);

    Image take() { return std::move(_image); }

private:
    Image _image;
    uint8_t _lamp = 7;
};

} // namespace scansim
