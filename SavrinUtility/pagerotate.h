#pragma once

#include "documentpage.h"

// A page turned by quarter turns clockwise (1 = 90°, 2 = 180°, 3 = 270°),
// made from the pixels before they are encoded, so that a turned page costs
// no second lossy encoding. Any other count is taken modulo 4; 0 gives a
// copy of the page.
savrin::DocumentPage turnedPage(const savrin::DocumentPage& page, int quarterTurns);
