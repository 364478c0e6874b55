#pragma once

// The pictures of a mixed raster page (photos, logos, coloured marks):
// each region of picture tiles cut out of the page at half its resolution,
// so that it keeps its colour and detail better than the background at a
// third of the resolution would.

#include <cstdint>
#include <vector>

#include "documentpage.h"

namespace savrin {

// The page's tiles, 1 where a tile holds picture.
struct PictureTiles {
    int size = 0, columns = 0, rows = 0;
    std::vector<uint8_t> picture;
};

// One picture: `image` covers the page from (x, y), each of its pixels a
// square of mrcPictureFactor × mrcPictureFactor page pixels (the last row
// and column may reach past the page).
struct MrcPicture {
    int x = 0, y = 0;
    DocumentPage image;
};

constexpr int mrcPictureFactor = 2;

// A picture for each connected region of picture tiles large enough to be
// worth its own image, in the page's kind.
std::vector<MrcPicture> cutPictures(const DocumentPage& page, const PictureTiles& tiles);

} // namespace savrin
