#include "chartcode.h"
#include "scannersim.h"

#include <algorithm>
#include <cmath>

namespace scansim {

namespace {

// Mean grey level of the pixels in [x0, x1) x [y0, y1); -1 when the area lies outside the page.
double meanGrey(const Image& page, int x0, int y0, int x1, int y1)
{
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, page.width);
    y1 = std::min(y1, page.height);
    if (x0 >= x1 || y0 >= y1)
        return -1;
    long long sum = 0;
    for (int y = y0; y < y1; ++y) {
        const uint8_t* row = page.pixels.data() + static_cast<size_t>(y) * page.width * page.channels;
        for (int x = x0; x < x1; ++x) {
            const uint8_t* p = row + static_cast<size_t>(x) * page.channels;
            sum += page.channels == 1 ? p[0] : (30 * p[0] + 59 * p[1] + 11 * p[2]) / 100;
        }
    }
    return double(sum) / (double(x1 - x0) * (y1 - y0));
}

bool readAt(const Image& page, const ChartGeometry& g, double dx, double dy, int& number, bool& back)
{
    // The middle half of each cell: a few pixels of crop offset or resampling
    // at the cell borders do not reach it.
    std::vector<double> level(kCodeCells);
    for (int i = 0; i < kCodeCells; ++i) {
        const double cx0 = g.codeX + dx + (i + 0.25) * g.unit;
        const double cy0 = g.codeY + dy + 0.25 * g.codeH;
        level[i] = meanGrey(page, int(std::lround(cx0)), int(std::lround(cy0)), int(std::lround(cx0 + 0.5 * g.unit)),
                            int(std::lround(cy0 + 0.5 * g.codeH)));
        if (level[i] < 0)
            return false;
    }
    const double dark = (level[0] + level[2] + level[4]) / 3;
    const double light = (level[1] + level[3]) / 2;
    if (light - dark < 60)
        return false;
    const double threshold = (dark + light) / 2;
    std::vector<int> bits(kCodeCells);
    for (int i = 0; i < kCodeCells; ++i)
        bits[i] = level[i] < threshold ? 1 : 0;
    return decodeChartCode(bits, number, back);
}

} // namespace

bool readChartCode(const Image& page, int& number, Side& side)
{
    if (page.width <= 0 || page.height <= 0 || (page.channels != 1 && page.channels != 3) ||
        page.pixels.size() < static_cast<size_t>(page.width) * page.height * page.channels)
        return false;
    const ChartGeometry g = chartGeometry(page.width, page.height);
    // Try the expected place first, then small shifts around it.
    const int steps[] = {0, -1, 1, -2, 2, -3, 3};
    const double step = g.unit / 6;
    for (int sy : steps) {
        for (int sx : steps) {
            int value = 0;
            bool back = false;
            if (readAt(page, g, sx * step, sy * step, value, back)) {
                number = value;
                side = back ? Side::Back : Side::Front;
                return true;
            }
        }
    }
    return false;
}

} // namespace scansim
