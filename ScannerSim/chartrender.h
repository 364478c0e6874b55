#pragma once

#include "scannersim.h"

#include <string>

namespace scansim {

// Size of a sheet in pixels at a resolution.
int sheetPixels(double millimetres, int dpi);

// The generated test chart of one side, width x height pixels.
Image renderChart(int width, int height, bool colour, int number, Side side);

// An image file scaled to width x height; false when it cannot be read.
bool loadPageImage(const std::string& path, int width, int height, bool colour, Image& out);

} // namespace scansim
