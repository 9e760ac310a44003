#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

// Source-pixel conversions shared by the Pilot3, Hermon and Yarkon decoders.
//
// A frame-buffer pixel is 4 bytes: 0 (or the fourth source byte), blue, green, red.
// Narrow channels land in the high bits of their byte with the low bits 0, never
// replicated: Java shows exactly what the BMC's reduced colour gives.
namespace pixfmt {

// The frame pixel as a little-endian word: byte 0 in bits 0-7, blue 8-15, green 16-23, red 24-31.
inline uint32_t Pack(uint32_t b0, uint32_t blue, uint32_t green, uint32_t red) {
    return b0 | (blue << 8) | (green << 16) | (red << 24);
}

inline void Store(unsigned char* dst, uint32_t px) {
    dst[0] = uint8_t(px);
    dst[1] = uint8_t(px >> 8);
    dst[2] = uint8_t(px >> 16);
    dst[3] = uint8_t(px >> 24);
}

// 16-bit value, blue bits 0-4, green 5-9, red 10-14; bit 15 ignored.
inline uint32_t FromRGB555(uint32_t v) {
    return Pack(0, (v & 0x1F) << 3, ((v >> 5) & 0x1F) << 3, ((v >> 10) & 0x1F) << 3);
}

// 16-bit value, blue bits 0-4, green 5-10, red 11-15.
inline uint32_t FromRGB565(uint32_t v) {
    return Pack(0, (v & 0x1F) << 3, ((v >> 5) & 0x3F) << 2, ((v >> 11) & 0x1F) << 3);
}

// One byte, blue bits 0-1, green 2-3, red 4-5; bits 6-7 ignored.
inline uint32_t From222(uint32_t v) {
    return Pack(0, (v & 0x03) << 6, (v & 0x0C) << 4, (v & 0x30) << 2);
}

// Four source bytes s0 s1 s2 s3 (blue, green, red, extra) become s3 s0 s1 s2.
inline uint32_t From32(const unsigned char* s) {
    return Pack(s[3], s[0], s[1], s[2]);
}

// Each converter writes one 4-byte pixel per source pixel; `pixels` counts pixels, and
// the caller guarantees the source and destination hold that many.

inline void ConvertRGB555(const unsigned char* src, unsigned char* dst, size_t pixels) {
    for (size_t i = 0; i < pixels; i++)
        Store(dst + 4 * i, FromRGB555(uint32_t(src[2 * i]) | (uint32_t(src[2 * i + 1]) << 8)));
}

inline void ConvertRGB565(const unsigned char* src, unsigned char* dst, size_t pixels) {
    for (size_t i = 0; i < pixels; i++)
        Store(dst + 4 * i, FromRGB565(uint32_t(src[2 * i]) | (uint32_t(src[2 * i + 1]) << 8)));
}

inline void Convert222(const unsigned char* src, unsigned char* dst, size_t pixels) {
    for (size_t i = 0; i < pixels; i++) Store(dst + 4 * i, From222(src[i]));
}

inline void Convert32(const unsigned char* src, unsigned char* dst, size_t pixels) {
    for (size_t i = 0; i < pixels; i++) Store(dst + 4 * i, From32(src + 4 * i));
}

// palette: 256 entries of 4 bytes, converted like a 32-bit source pixel.
inline void ConvertPalette8(const unsigned char* src, unsigned char* dst, size_t pixels,
                            const unsigned char* palette) {
    for (size_t i = 0; i < pixels; i++) Store(dst + 4 * i, From32(palette + 4 * size_t(src[i])));
}

// Two pixels per source byte, the low nibble first; `bytes` counts source bytes.
inline void ConvertPalette4(const unsigned char* src, unsigned char* dst, size_t bytes,
                            const unsigned char* palette) {
    for (size_t i = 0; i < bytes; i++) {
        Store(dst + 8 * i, From32(palette + 4 * size_t(src[i] & 0x0F)));
        Store(dst + 8 * i + 4, From32(palette + 4 * size_t(src[i] >> 4)));
    }
}

// Big- and little-endian reads of payload fields.
inline uint32_t BE16(const unsigned char* p) { return (uint32_t(p[0]) << 8) | p[1]; }
inline uint32_t BE32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint32_t LE16(const unsigned char* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }
inline uint32_t LE32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

}  // namespace pixfmt
