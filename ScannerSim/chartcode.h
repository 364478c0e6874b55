#pragma once

// The machine-readable mark on a chart page: a strip of square-ish cells near
// the top left corner, dark for 1, paper for 0. Its geometry is derived from
// the page's own size only, so a reader needs nothing but the cropped page.
// Cells: start pattern 1 0 1 0 1, the sheet number in 16 bits (high bit
// first), the side (1 = back), a 6-bit check value, end pattern 0 1 1.

#include <vector>

namespace scansim {

struct ChartGeometry {
    double unit;   // size of one cell, also the chart's general length unit
    double margin; // distance of the content from the page edges
    double codeX;  // left edge of the code strip
    double codeY;  // top edge of the code strip
    double codeH;  // height of the cells
};

ChartGeometry chartGeometry(int pageWidth, int pageHeight);

constexpr int kCodeCells = 31;

std::vector<int> chartCodeBits(int number, bool back);
// Decodes a row of cells; false when the start, end or check value do not match.
bool decodeChartCode(const std::vector<int>& bits, int& number, bool& back);

} // namespace scansim
