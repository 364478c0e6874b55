#pragma once

// JBIG2 generic region coding of a black-and-white page: the page's pixels
// coded one by one with the adaptive binary arithmetic coder, each in the
// context of sixteen neighbours above and to the left. Text comes out
// smaller than with Group 4. The result is what a PDF's JBIG2Decode filter
// reads with no global segments: a page information segment and one
// immediate lossless generic region.

#include <QString>

#include <cstdint>
#include <vector>

#include "documentpage.h"

namespace savrin {

bool encodeJbig2Generic(const DocumentPage& page, std::vector<uint8_t>& out, QString* error);

} // namespace savrin
