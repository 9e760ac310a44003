#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
inline uint32_t From222(uint32_t v) { return Pack(0, (v & 0x03) << 6, (v & 0x0C) << 4, (v & 0x30) << 2); }

// Four source bytes s0 s1 s2 s3 (blue, green, red, extra) become s3 s0 s1 s2.
inline uint32_t From32(const unsigned char* s) { return Pack(s[3], s[0], s[1], s[2]); }

// Each converter writes one 4-byte pixel per source pixel; `pixels` counts pixels, and
// the caller guarantees the source and destination hold that many. The plain loops are the
// reference; on x86-64 the SSE2 twins below (always present there) do 8 or 16 pixels a step
// and the plain loop the rest. Tests compare both.

inline void ConvertRGB555Plain(const unsigned char* src, unsigned char* dst, size_t pixels) {
    for (size_t i = 0; i < pixels; i++)
        Store(dst + 4 * i, FromRGB555(uint32_t(src[2 * i]) | (uint32_t(src[2 * i + 1]) << 8)));
}

inline void ConvertRGB565Plain(const unsigned char* src, unsigned char* dst, size_t pixels) {
    for (size_t i = 0; i < pixels; i++)
        Store(dst + 4 * i, FromRGB565(uint32_t(src[2 * i]) | (uint32_t(src[2 * i + 1]) << 8)));
}

inline void Convert222Plain(const unsigned char* src, unsigned char* dst, size_t pixels) {
    for (size_t i = 0; i < pixels; i++) Store(dst + 4 * i, From222(src[i]));
}

inline void Convert32Plain(const unsigned char* src, unsigned char* dst, size_t pixels) {
    for (size_t i = 0; i < pixels; i++) Store(dst + 4 * i, From32(src + 4 * i));
}

#if defined(__SSE2__)
// 16-bit lanes: `lo` becomes pixel bytes 0-1 (0, blue), `hi` bytes 2-3 (green, red).
inline void StorePairs(unsigned char* dst, __m128i lo, __m128i hi) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi16(lo, hi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_unpackhi_epi16(lo, hi));
}

inline void ConvertRGB555(const unsigned char* src, unsigned char* dst, size_t pixels) {
    size_t i = 0;
    const __m128i b = _mm_set1_epi16(0x001F), g = _mm_set1_epi16(0x03E0), r = _mm_set1_epi16(0x7C00);
    for (; i + 8 <= pixels; i += 8) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * i));
        __m128i lo = _mm_slli_epi16(_mm_and_si128(v, b), 11);
        __m128i hi = _mm_or_si128(_mm_srli_epi16(_mm_and_si128(v, g), 2), _mm_slli_epi16(_mm_and_si128(v, r), 1));
        StorePairs(dst + 4 * i, lo, hi);
    }
    ConvertRGB555Plain(src + 2 * i, dst + 4 * i, pixels - i);
}

inline void ConvertRGB565(const unsigned char* src, unsigned char* dst, size_t pixels) {
    size_t i = 0;
    const __m128i b = _mm_set1_epi16(0x001F), g = _mm_set1_epi16(0x07E0), r = _mm_set1_epi16(short(0xF800));
    for (; i + 8 <= pixels; i += 8) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * i));
        __m128i lo = _mm_slli_epi16(_mm_and_si128(v, b), 11);
        __m128i hi = _mm_or_si128(_mm_srli_epi16(_mm_and_si128(v, g), 3), _mm_and_si128(v, r));
        StorePairs(dst + 4 * i, lo, hi);
    }
    ConvertRGB565Plain(src + 2 * i, dst + 4 * i, pixels - i);
}

inline void Convert222(const unsigned char* src, unsigned char* dst, size_t pixels) {
    size_t i = 0;
    const __m128i zero = _mm_setzero_si128(), b = _mm_set1_epi16(0x03), g = _mm_set1_epi16(0x0C),
                  r = _mm_set1_epi16(0x30);
    for (; i + 16 <= pixels; i += 16) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        for (int half = 0; half < 2; half++) {
            __m128i v = half ? _mm_unpackhi_epi8(bytes, zero) : _mm_unpacklo_epi8(bytes, zero);
            __m128i lo = _mm_slli_epi16(_mm_and_si128(v, b), 14);
            __m128i hi = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v, g), 4), _mm_slli_epi16(_mm_and_si128(v, r), 10));
            StorePairs(dst + 4 * i + 32 * half, lo, hi);
        }
    }
    Convert222Plain(src + i, dst + 4 * i, pixels - i);
}

inline void Convert32(const unsigned char* src, unsigned char* dst, size_t pixels) {
    size_t i = 0;
    for (; i + 4 <= pixels; i += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * i),
                         _mm_or_si128(_mm_slli_epi32(v, 8), _mm_srli_epi32(v, 24)));
    }
    Convert32Plain(src + 4 * i, dst + 4 * i, pixels - i);
}
#else
inline void ConvertRGB555(const unsigned char* s, unsigned char* d, size_t n) { ConvertRGB555Plain(s, d, n); }
inline void ConvertRGB565(const unsigned char* s, unsigned char* d, size_t n) { ConvertRGB565Plain(s, d, n); }
inline void Convert222(const unsigned char* s, unsigned char* d, size_t n) { Convert222Plain(s, d, n); }
inline void Convert32(const unsigned char* s, unsigned char* d, size_t n) { Convert32Plain(s, d, n); }
#endif

// palette: 256 entries of 4 bytes, converted like a 32-bit source pixel.
inline void PaletteWords(const unsigned char* palette, uint32_t* words, int entries) {
    for (int i = 0; i < entries; i++) words[i] = From32(palette + 4 * i);
}

inline void ConvertPalette8(const unsigned char* src, unsigned char* dst, size_t pixels, const unsigned char* palette) {
    uint32_t w[256];
    PaletteWords(palette, w, 256);
    for (size_t i = 0; i < pixels; i++) std::memcpy(dst + 4 * i, &w[src[i]], 4);
}

// Two pixels per source byte, the low nibble first; `bytes` counts source bytes.
inline void ConvertPalette4(const unsigned char* src, unsigned char* dst, size_t bytes, const unsigned char* palette) {
    uint32_t w[16];
    PaletteWords(palette, w, 16);
    for (size_t i = 0; i < bytes; i++) {
        std::memcpy(dst + 8 * i, &w[src[i] & 0x0F], 4);
        std::memcpy(dst + 8 * i + 4, &w[src[i] >> 4], 4);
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
