#pragma once

// A page being drawn: grey (1 channel) or colour (3 channels, R, G, B).
// Colours are given as R, G, B; a grey canvas stores their grey level with
// the weights the host uses for grey, so a grey page and a colour page of the
// same chart agree. A grey page is seen in the light of the scanner's lamp:
// only the lit channels count, so ink of the lamp's colour reflects as much
// as the paper and drops out, as with a real dropout lamp.

#include "scannersim.h"

#include <cstdint>
#include <vector>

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
    // A colour canvas that stores one byte per pixel, an index into its
    // palette of at most 256 colours: a third of the memory of R, G, B.
    static Canvas indexed(int width, int height, Rgb background);

    int width() const { return _image.width; }
    int height() const { return _image.height; }

    // Fills [x0, x1) x [y0, y1), clipped to the canvas.
    void fill(int x0, int y0, int x1, int y1, Rgb colour);

    Image take() { return std::move(_image); }
    // Of an indexed canvas; false when more colours were used than fit
    // (the image is then not to be used).
    bool paletteFits() const { return !_paletteFull; }
    std::vector<Rgb> takePalette() { return std::move(_palette); }

private:
    Canvas() = default;
    // The index of a colour, added when new; 0 once the palette is full.
    uint8_t indexOf(Rgb colour);

    Image _image;
    uint8_t _lamp = 7;
    bool _indexed = false;
    bool _paletteFull = false;
    std::vector<Rgb> _palette;
};

} // namespace scansim
