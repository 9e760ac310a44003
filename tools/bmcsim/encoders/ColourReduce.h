#pragma once
#include <cstdint>

namespace bmcsim {

// Colour reductions of the BMC video formats for a 0x00RRGGBB pixel: the top bits of each
// channel, packed as the formats send them.
inline uint16_t ToRGB555(uint32_t rgb) {
    return uint16_t(((rgb >> 3) & 0x1F) | (((rgb >> 11) & 0x1F) << 5) | (((rgb >> 19) & 0x1F) << 10));
}
inline uint16_t ToRGB565(uint32_t rgb) {
    return uint16_t(((rgb >> 3) & 0x1F) | (((rgb >> 10) & 0x3F) << 5) | (((rgb >> 19) & 0x1F) << 11));
}
inline uint8_t To222(uint32_t rgb) {
    return uint8_t(((rgb >> 6) & 0x03) | (((rgb >> 14) & 0x03) << 2) | (((rgb >> 22) & 0x03) << 4));
}

}  // namespace bmcsim
