#pragma once

#include <cstddef>
#include <cstdint>

namespace imagefuzz {

// Runs one input through the image steps as the processing worker would:
// split, tilt correction of both pages, binarization, BMP builder. Traps when
// a step breaks one of its promises (sizes, two-level pages, BMP length).
//
// Input layout: byte 0 picks the resolution from a list that includes 0,
// negative and unsupported values; byte 1 the channel count (mostly 1 or 3,
// sometimes 0, 2, 4 or -1); byte 2, when not 0, asks for binarization with
// the threshold int8(byte 2); byte 3, when not 0, tiles the rest over
// byte 3 x 16 scan lines, each line shifted by byte 4 bytes against the one
// before, so that small inputs still make tall pages. The rest are the raw
// sheet's bytes (at most 4 MB are used).
void runInput(const uint8_t* data, size_t size);

} // namespace imagefuzz
