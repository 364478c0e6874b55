/*
 * Builds a turned page in a new pixel buffer, working out for each output pixel which source pixel
 * lands there and copying its channels together.
 */
#include "pagerotate.h"

#include <cstring>
#include <vector>

savrin::DocumentPage turnedPage(const savrin::DocumentPage& page, int quarterTurns)
{
    // Adding 4 before the second modulo handles negative counts: -1 % 4 is -1 in C++, which
    // becomes 3.
    const int turns = ((quarterTurns % 4) + 4) % 4;
    if (page.isNull() || turns == 0)
        return page;
    const int w = page.width();
    const int h = page.height();
    const int ch = page.channels();
    const int outW = turns == 2 ? w : h;
    const int outH = turns == 2 ? h : w;
    std::vector<uint8_t> out(size_t(outW) * outH * ch);
    for (int y = 0; y < outH; ++y) {
        uint8_t* dst = out.data() + size_t(y) * outW * ch;
        for (int x = 0; x < outW; ++x) {
            int sx, sy;
            if (turns == 1) { // clockwise: the left column becomes the top row
                sx = y;
                // With h = 3, output pixel (0, 0) reads source (0, 2), the bottom left one.
                sy = h - 1 - x;
            } else if (turns == 2) {
                sx = w - 1 - x;
                sy = h - 1 - y;
            } else { // counter-clockwise: the right column becomes the top row
                sx = w - 1 - y;
                sy = x;
            }
            std::memcpy(dst + size_t(x) * ch, page.row(sy) + size_t(sx) * ch, size_t(ch));
        }
    }
    savrin::DocumentPage turned;
    savrin::DocumentPage::fromPixels(std::move(out), outW, outH, page.dpi(), page.kind(), turned);
    return turned;
}
