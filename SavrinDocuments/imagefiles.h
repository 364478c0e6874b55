#pragma once

// Single-image files written into an AtomicFile: PNG (libpng; 1-bit grey for
// black-and-white pages, pHYs with the resolution) and BMP of a page's
// pixels (8-bit grey or 24-bit, with the resolution in pixels per metre).

#include <QString>

#include "documentpage.h"

namespace savrin {

class AtomicFile;

bool writePng(AtomicFile& file, const DocumentPage& page, QString* error);
bool writeBmp(AtomicFile& file, const DocumentPage& page, QString* error);

// Pixels per metre for a resolution in dots per inch.
int dotsPerMetre(int dpi);

} // namespace savrin
