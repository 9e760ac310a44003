#pragma once
#include <cstdint>

namespace bmcsim {

// Colour reductions of encoding 89 for a 0x00RRGGBB pixel: the top bits of each channel.
uint16_t HermonRGB555(uint32_t rgb);
uint8_t Hermon222(uint32_t rgb);

}  // namespace bmcsim
