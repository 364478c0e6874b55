#include "mrcpictures.h"

#include <algorithm>

namespace savrin {

namespace {

// Smaller regions stay in the background: an image of their own would
// cost more than it keeps.
constexpr int minPictureTiles = 16;

struct TileBox {
    int left = 0, top = 0, right = 0, bottom = 0; // in tiles, inclusive
    int tiles = 0;
};

// The bounding boxes of the 8-connected regions of picture tiles.
std::vector<TileBox> regionsOf(const PictureTiles& t)
{
    std::vector<TileBox> boxes;
    std::vector<uint8_t> seen(t.picture.size(), 0);
    std::vector<int> stack;
    for (int start = 0; start < static_cast<int>(t.picture.size()); ++start) {
        if (!t.picture[static_cast<size_t>(start)] || seen[static_cast<size_t>(start)])
            continue;
        TileBox box;
        box.left = box.right = start % t.columns;
        box.top = box.bottom = start / t.columns;
        seen[static_cast<size_t>(start)] = 1;
        stack.assign(1, start);
        while (!stack.empty()) {
            const int i = stack.back();
            stack.pop_back();
            const int x = i % t.columns, y = i / t.columns;
            ++box.tiles;
            box.left = std::min(box.left, x);
            box.right = std::max(box.right, x);
            box.top = std::min(box.top, y);
            box.bottom = std::max(box.bottom, y);
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int xx = x + dx, yy = y + dy;
                    if (xx < 0 || yy < 0 || xx >= t.columns || yy >= t.rows)
                        continue;
                    const size_t j = static_cast<size_t>(yy) * t.columns + xx;
                    if (t.picture[j] && !seen[j]) {
                        seen[j] = 1;
                        stack.push_back(static_cast<int>(j));
                    }
                }
        }
        boxes.push_back(box);
    }
    return boxes;
}

// The page from (x, y) at 1 / mrcPictureFactor of its resolution: each
// pixel the mean of the page pixels under it (those past the page repeat
// its last row and column).
bool shrunk(const DocumentPage& page, int x, int y, int w, int h, DocumentPage& out)
{
    const int f = mrcPictureFactor, c = page.channels();
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * c);
    for (int py = 0; py < h; ++py)
        for (int pxl = 0; pxl < w; ++pxl)
            for (int ch = 0; ch < c; ++ch) {
                int sum = 0;
                for (int dy = 0; dy < f; ++dy) {
                    const uint8_t* row = page.row(std::min(page.height() - 1, y + py * f + dy));
                    for (int dx = 0; dx < f; ++dx)
                        sum += row[std::min(page.width() - 1, x + pxl * f + dx) * c + ch];
                }
                px[(static_cast<size_t>(py) * w + pxl) * c + ch] = static_cast<uint8_t>((sum + f * f / 2) / (f * f));
            }
    return DocumentPage::fromPixels(std::move(px), w, h, std::max(1, page.dpi() / f), page.kind(), out);
}

} // namespace

std::vector<MrcPicture> cutPictures(const DocumentPage& page, const PictureTiles& tiles)
{
    std::vector<MrcPicture> pictures;
    if (page.isNull() || tiles.size <= 0)
        return pictures;
    const int f = mrcPictureFactor;
    for (const TileBox& box : regionsOf(tiles)) {
        if (box.tiles < minPictureTiles)
            continue;
        // On whole cells of the picture's grid, within the page.
        const int x = box.left * tiles.size / f * f, y = box.top * tiles.size / f * f;
        const int right = std::min(page.width(), (box.right + 1) * tiles.size);
        const int bottom = std::min(page.height(), (box.bottom + 1) * tiles.size);
        MrcPicture picture;
        picture.x = x;
        picture.y = y;
        if (right > x && bottom > y &&
            shrunk(page, x, y, (right - x + f - 1) / f, (bottom - y + f - 1) / f, picture.image))
            pictures.push_back(std::move(picture));
    }
    return pictures;
}

} // namespace savrin
