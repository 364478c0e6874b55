/*
 * Paints filled rectangles onto an in-memory page that holds R, G, B, one grey byte or one palette
 * index per pixel. Both ways of making a canvas size the pixel buffer first and then lay the
 * background with fill. Later drawing goes through fill too, which clips the area and turns the
 * colour into the stored bytes.
 */
#include "canvas.h"

#include <algorithm>
#include <cstring>

namespace scansim {

uint8_t greyOf(Rgb c, uint8_t lamp)
{
    // Lamp 0 has to leave here, since the weights below would add up to a divisor of zero.
    if ((lamp & 7) == 0 || (lamp & 7) == 7)
        return static_cast<uint8_t>((30 * c.r + 59 * c.g + 11 * c.b) / 100);
    // The lit channels only, with their share of the grey weights.
    const int wr = (lamp & 1) ? 30 : 0;
    const int wg = (lamp & 2) ? 59 : 0;
    const int wb = (lamp & 4) ? 11 : 0;
    // Dividing by the lit weights keeps the full 0 to 255 range: under lamp 1, colour 200, 30, 30
    // gives 30 * 200 / 30 = 200.
    return static_cast<uint8_t>((wr * c.r + wg * c.g + wb * c.b) / (wr + wg + wb));
}

Canvas::Canvas(int width, int height, bool colour, Rgb background, uint8_t lamp)
    : _lamp(lamp)
{
    _image.width = std::max(0, width);
    _image.height = std::max(0, height);
    _image.channels = colour ? 3 : 1;
    _image.pixels.resize(static_cast<size_t>(_image.width) * _image.height * _image.channels);
    fill(0, 0, _image.width, _image.height, background);
}

Canvas Canvas::indexed(int width, int height, Rgb background)
{
    Canvas canvas;
    // Set before the fill below, so that the background goes through indexOf and becomes palette
    // entry 0.
    canvas._indexed = true;
    canvas._image.width = std::max(0, width);
    canvas._image.height = std::max(0, height);
    canvas._image.channels = 1;
    canvas._image.pixels.resize(static_cast<size_t>(canvas._image.width) * canvas._image.height);
    canvas.fill(0, 0, canvas._image.width, canvas._image.height, background);
    return canvas;
}

uint8_t Canvas::indexOf(Rgb colour)
{
    for (size_t i = 0; i < _palette.size(); ++i) {
        const Rgb& p = _palette[i];
        if (p.r == colour.r && p.g == colour.g && p.b == colour.b)
            return static_cast<uint8_t>(i);
    }
    // A 257th colour is stored as the background's index, and the flag stays set for paletteFits.
    if (_palette.size() == 256) {
        _paletteFull = true;
        return 0;
    }
    _palette.push_back(colour);
    return static_cast<uint8_t>(_palette.size() - 1);
}

void Canvas::fill(int x0, int y0, int x1, int y1, Rgb colour)
{
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, _image.width);
    y1 = std::min(y1, _image.height);
    // Leaves before the colour lookup, so an area off the canvas adds nothing to the palette.
    if (x0 >= x1 || y0 >= y1)
        return;
    const int ch = _image.channels;
    const size_t rowBytes = static_cast<size_t>(x1 - x0) * ch;
    uint8_t* first = _image.pixels.data() + (static_cast<size_t>(y0) * _image.width + x0) * ch;
    if (_indexed) {
        std::memset(first, indexOf(colour), rowBytes);
    } else if (ch == 1) {
        std::memset(first, greyOf(colour, _lamp), rowBytes);
    } else {
        for (int x = 0; x < x1 - x0; ++x) {
            first[3 * x] = colour.r;
            first[3 * x + 1] = colour.g;
            first[3 * x + 2] = colour.b;
        }
    }
    // Every further row is a copy of the first.
    const size_t stride = static_cast<size_t>(_image.width) * ch;
    for (int y = y0 + 1; y < y1; ++y)
        std::memcpy(first + (y - y0) * stride, first, rowBytes);
}

} // namespace scansim
