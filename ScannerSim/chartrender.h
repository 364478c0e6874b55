#pragma once

#include "canvas.h"
#include "scannersim.h"

#include <string>
#include <vector>

namespace scansim {

// Size of a sheet in pixels at a resolution.
int sheetPixels(double millimetres, int dpi);

// The generated test chart of one side, width x height pixels; a grey chart
// as seen under the lamp (mask 1 red, 2 green, 4 blue, 7 white).
Image renderChart(int width, int height, bool colour, int number, Side side, uint8_t lamp = 7);

// The colour chart of renderChart as palette indices, one byte per pixel:
// pixel i is palette[indices.pixels[i]]. False when the palette does not fit.
bool renderChartIndexed(int width, int height, int number, Side side, Image& indices, std::vector<Rgb>& palette);

// An image file scaled to width x height; false when it cannot be read.
bool loadPageImage(const std::string& path, int width, int height, bool colour, Image& out, uint8_t lamp = 7);

} // namespace scansim
