#pragma once

// Chooses the luma and chroma bytes for a pair of colour pixels. The host
// turns (Y, U, V) back into three bytes with fixed integer formulas and then
// stores its first byte where an image viewer reads blue; the pair is
// therefore encoded so that the host's computed first byte is the wanted
// blue and its third byte the wanted red, with U and V shared by the pair.

#include <cstdint>

namespace scansim {

struct YuvPair {
    uint8_t y0, y1, u, v;
};

// The host's conversion of one unit, in its byte order (first, second, third).
void hostYuvToBytes(int y, int u, int v, uint8_t out[3]);

// rgb0/rgb1: the two pixels as a viewer should show them (R, G, B).
YuvPair encodeYuvPair(const uint8_t* rgb0, const uint8_t* rgb1);

} // namespace scansim
