#pragma once
#include <cstdint>
#include <vector>

namespace bmcsim {

// The framebuffer update message (type 0) that carries one encoder payload, as the viewer's
// screen reads it: type, padding, rectangle count 1, x, y, the whole screen's width and
// height, the encoding, the overlay mode, the signed payload length, then the payload.
// Integers are big-endian; inside the payload each format keeps its own byte order.
inline std::vector<uint8_t> UpdateMessage(uint16_t width, uint16_t height, uint32_t encoding,
                                          const std::vector<uint8_t>& payload, uint32_t overlay = 0, uint16_t x = 0,
                                          uint16_t y = 0) {
    std::vector<uint8_t> m;
    m.reserve(24 + payload.size());
    auto u16 = [&](uint32_t v) {
        m.push_back(uint8_t(v >> 8));
        m.push_back(uint8_t(v));
    };
    auto u32 = [&](uint32_t v) {
        u16(v >> 16);
        u16(v);
    };
    m.push_back(0);  // type
    m.push_back(0);  // padding
    u16(1);
    u16(x);
    u16(y);
    u16(width);
    u16(height);
    u32(encoding);
    u32(overlay);
    u32(uint32_t(payload.size()));
    m.insert(m.end(), payload.begin(), payload.end());
    return m;
}

}  // namespace bmcsim
