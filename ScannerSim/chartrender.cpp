/*
 * Draws the test chart from top to bottom: code strip, sheet label, grey ramp, colour patches,
 * fine lines and text-like bars. Both render functions make a canvas of paper colour and pass it
 * to drawChart, which takes its lengths from chartGeometry, as the chart reader does. The
 * text-like bars are seeded from sheet number and side, so the same arguments give the same
 * pixels.
 */
#include "chartrender.h"

#include "canvas.h"
#include "chartcode.h"

#include <cmath>
#include <string>

namespace scansim {

namespace {

const Rgb kPaper = {235, 235, 235};
const Rgb kInk = {20, 20, 20};

// Segments a b c d e f g of a seven-segment glyph, bit 0 = a.
int glyphSegments(char c)
{
    // For example 0x5b has bits 0, 1, 3, 4 and 6 set, which are a, b, d, e and g: the strokes of a
    // 2.
    switch (c) {
    case '0':
        return 0x3f;
    case '1':
        return 0x06;
    case '2':
        return 0x5b;
    case '3':
        return 0x4f;
    case '4':
        return 0x66;
    case '5':
        return 0x6d;
    case '6':
        return 0x7d;
    case '7':
        return 0x07;
    case '8':
        return 0x7f;
    case '9':
        return 0x6f;
    case 'F':
        return 0x71;
    case 'B':
        return 0x7c; // drawn as a lower-case b, which seven segments can show
    default:
        return 0;
    }
}

void drawGlyph(Canvas& canvas, char c, double x, double y, double w, double h, double t)
{
    const int s = glyphSegments(c);
    auto box = [&](double x0, double y0, double x1, double y1) {
        canvas.fill(int(std::lround(x0)), int(std::lround(y0)), int(std::lround(x1)), int(std::lround(y1)), kInk);
    };
    const double mid = y + h / 2;
    if (s & 0x01)
        box(x, y, x + w, y + t);
    if (s & 0x02)
        box(x + w - t, y, x + w, mid);
    if (s & 0x04)
        box(x + w - t, mid, x + w, y + h);
    if (s & 0x08)
        box(x, y + h - t, x + w, y + h);
    if (s & 0x10)
        box(x, mid, x + t, y + h);
    if (s & 0x20)
        box(x, y, x + t, mid);
    if (s & 0x40)
        box(x, mid - t / 2, x + w, mid + t / 2);
}

// Small deterministic generator for the text-like marks.
struct Lcg {
    uint32_t state;
    uint32_t next()
    {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after few steps (the lowest just alternates),
        // and the callers take small remainders, so the low eight are dropped.
        return state >> 8;
    }
};

} // namespace

int sheetPixels(double millimetres, int dpi)
{
    // A 210 mm side at 300 dpi comes to 2480.3 and gives 2480 pixels.
    return static_cast<int>(std::lround(millimetres * dpi / 25.4));
}

namespace {

void drawChart(Canvas& canvas, int number, Side side)
{
    const int width = canvas.width();
    const int height = canvas.height();
    const ChartGeometry g = chartGeometry(width, height);
    const double u = g.unit;
    const double left = g.margin;
    const double right = width - g.margin;
    const double bottom = height - g.margin;
    auto box = [&](double x0, double y0, double x1, double y1, Rgb c) {
        // Only the far edges are pulled in to the margin. A box that starts beyond them ends up
        // with its end before its start, and Canvas::fill then draws nothing.
        if (y1 > bottom)
            y1 = bottom;
        if (x1 > right)
            x1 = right;
        canvas.fill(int(std::lround(x0)), int(std::lround(y0)), int(std::lround(x1)), int(std::lround(y1)), c);
    };

    // Code strip.
    const std::vector<int> bits = chartCodeBits(number, side == Side::Back);
    for (size_t i = 0; i < bits.size(); ++i) {
        // Neighbouring cells compute their common edge from the same value, so both round to the
        // same pixel, without gap or overlap.
        if (bits[i])
            box(g.codeX + i * u, g.codeY, g.codeX + (i + 1) * u, g.codeY + g.codeH, kInk);
    }

    // Sheet number and side in big digits.
    double y = g.codeY + g.codeH + u;
    const std::string label = std::to_string(number) + " " + (side == Side::Front ? "F" : "B");
    double x = left;
    for (char c : label) {
        // drawGlyph does not go through box, so a character that would cross the right margin is
        // left out here.
        if (c != ' ' && x + 3.5 * u <= right)
            drawGlyph(canvas, c, x, y, 3.5 * u, 6 * u, 0.7 * u);
        x += 4.5 * u;
    }
    y += 7 * u;

    // Grey ramp of 16 steps.
    const double span = right - left;
    for (int i = 0; i < 16; ++i) {
        // Runs from 16 to 241, which stays within a byte.
        const uint8_t v = static_cast<uint8_t>(16 + 15 * i);
        box(left + span * i / 16, y, left + span * (i + 1) / 16, y + 2 * u, {v, v, v});
    }
    y += 3 * u;

    // Colour patches.
    const Rgb patches[] = {{200, 30, 30},  {30, 160, 50},  {40, 60, 190},  {40, 180, 200},
                           {190, 50, 170}, {220, 200, 40}, {230, 130, 30}, {128, 128, 128}};
    for (int i = 0; i < 8; ++i)
        box(left + span * i / 8, y, left + span * (i + 1) / 8 - u / 2, y + 2 * u, patches[i]);
    y += 3 * u;

    // Fine lines: vertical ones on the left, horizontal ones on the right, periods 2 to 6 pixels.
    const double lineTop = y;
    const double lineBottom = y + 4 * u;
    const int periods[] = {2, 3, 4, 6};
    double gx = left;
    const double groupW = span / 2 / 4;
    for (int p : periods) {
        // Whole-pixel positions keep each line exactly one pixel wide and the spacing even: period
        // 3 is one ink column, then two of paper.
        for (int lx = int(gx); lx < int(gx + groupW - u / 2); lx += p)
            box(lx, lineTop, lx + 1, lineBottom, kInk);
        gx += groupW;
    }
    const double hx0 = left + span / 2;
    double gy = lineTop;
    for (int p : periods) {
        // Each period gets a band one unit high, so the four bands fill the same 4 units as the
        // vertical lines.
        for (int ly = int(gy); ly < int(gy + u); ly += p)
            box(hx0, ly, right, ly + 1, kInk);
        gy += u;
    }
    y = lineBottom + u;

    // Blocks of text-like marks.
    Lcg rng{static_cast<uint32_t>(number * 2 + (side == Side::Back ? 1 : 0)) * 2654435761u + 12345u};
    for (double ty = y; ty + 0.7 * u <= bottom; ty += 1.5 * u) {
        double tx = left;
        const double lineEnd = right - (rng.next() % 8) * u;
        while (tx < lineEnd) {
            const double w = (1 + rng.next() % 5) * u * 0.8;
            box(tx, ty, std::min(tx + w, lineEnd), ty + 0.7 * u, kInk);
            tx += w + 0.6 * u;
        }
        if (rng.next() % 6 == 0)
            ty += 1.5 * u; // paragraph gap
    }
}

} // namespace

Image renderChart(int width, int height, bool colour, int number, Side side, uint8_t lamp)
{
    Canvas canvas(width, height, colour, kPaper, lamp);
    drawChart(canvas, number, side);
    return canvas.take();
}

bool renderChartIndexed(int width, int height, int number, Side side, Image& indices, std::vector<Rgb>& palette)
{
    Canvas canvas = Canvas::indexed(width, height, kPaper);
    drawChart(canvas, number, side);
    // The chart needs at most 26 colours (paper, ink, 16 greys, 8 patches). Past 256, pixels would
    // carry a wrong index, so the outputs are left untouched.
    if (!canvas.paletteFits())
        return false;
    indices = canvas.take();
    palette = canvas.takePalette();
    return true;
}

} // namespace scansim
