#pragma once

// The font of the invisible text layer: a TrueType font of two empty glyphs
// (.notdef and one blank glyph of half an em), enough for viewers and text
// extraction to place and read the characters through the ToUnicode map.

#include <cstdint>
#include <vector>

namespace savrin {

// Units per em of the font and the advance width of its blank glyph.
constexpr int textFontUnitsPerEm = 1000;
constexpr int textFontAdvance = 500;

std::vector<uint8_t> blankTrueTypeFont();

} // namespace savrin
