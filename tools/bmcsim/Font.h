/*
 * Declares a table of 95 glyphs, seven bytes each, for a 5 by 7 font.
 */
#pragma once
#include <cstdint>

namespace bmcsim {

constexpr int kGlyphW = 5, kGlyphH = 7;
extern const uint8_t kFont5x7[95][7];

}  // namespace bmcsim
