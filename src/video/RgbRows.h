#pragma once
#include <cstddef>
#include <cstdint>

// Frame-buffer pixels to the host image's 0x00RRGGBB words: what a viewer does with every
// frame it shows, so it runs at memory speed rather than a pixel at a time in Java.
namespace rgbrows {

enum class Layout {
    kXBGR,  // byte 0 unused, then blue, green, red: every decoder but encoding 88
    kBGRX,  // blue, green, red, unused: encoding 88
};

// Copies a w x h rectangle. src points at its top-left pixel in a frame whose rows are
// srcStride pixels apart; dst at the top-left word of the destination, rows dstStride
// words apart. The caller guarantees both hold the rectangle; they must not overlap.
void Copy(const unsigned char* src, size_t srcStride, uint32_t* dst, size_t dstStride, size_t w, size_t h,
          Layout layout);

}  // namespace rgbrows
