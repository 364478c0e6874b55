#pragma once

// The sRGB colour space (IEC 61966-2-1) as an ICC display profile (version
// 2.1): the colours of the scanner's pages, named for archival PDFs.

#include <cstdint>
#include <vector>

namespace savrin {

// The profile's bytes, built from sRGB's published constants: its
// primaries and D65 white point adapted to the profile connection space's
// D50 (Bradford), and its transfer curve.
const std::vector<uint8_t>& srgbIccProfile();

} // namespace savrin
