#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "PixelFormat.h"

// Where a decoder may write: the frame buffer, its capacity in bytes, and the screen area
// (width x height pixels, rows `stride` bytes apart). Rectangles are clipped to the area
// and to the capacity, so a BMC's tile coordinates can never reach outside the buffer.
struct FrameTarget {
    unsigned char* frame = nullptr;
    size_t capacity = 0;
    size_t stride = 0;
    int width = 0;
    int height = 0;

    // The screen of an update header (sizes taken as signed 16-bit, negative as 0), with rows
    // of `width` pixels.
    static FrameTarget Screen(unsigned char* frame, size_t capacity, int width, int height) {
        FrameTarget t;
        t.frame = frame;
        t.capacity = capacity;
        t.width = std::max(width, 0);
        t.height = std::max(height, 0);
        t.stride = size_t(t.width) * 4;
        return t;
    }

    // Clips (x, y, w, h) to the area; false when nothing of it is visible.
    bool Clip(int64_t x, int64_t y, int64_t& w, int64_t& h) const {
        if (frame == nullptr || x < 0 || y < 0 || x >= width || y >= height || w <= 0 || h <= 0) return false;
        w = std::min<int64_t>(w, width - x);
        h = std::min<int64_t>(h, height - y);
        return true;
    }

    // Bytes of row `row` from pixel x that fit in the buffer, at most n pixels' worth.
    size_t RowBytes(int64_t x, int64_t row, int64_t n) const {
        size_t off = size_t(row) * stride + size_t(x) * 4;
        if (off >= capacity) return 0;
        return std::min(size_t(n) * 4, (capacity - off) & ~size_t(3));
    }

    // Copies a w x h rectangle of 4-byte pixels (source rows srcStride bytes apart) to (x, y).
    // Returns false when the rectangle lies wholly outside the area.
    bool Put(int64_t x, int64_t y, int64_t w, int64_t h, const unsigned char* src, size_t srcStride) const {
        if (!Clip(x, y, w, h)) return false;
        for (int64_t r = 0; r < h; r++) {
            size_t n = RowBytes(x, y + r, w);
            if (n == 0) break;
            std::memcpy(frame + size_t(y + r) * stride + size_t(x) * 4, src + size_t(r) * srcStride, n);
        }
        return true;
    }

    // Fills a rectangle with one pixel (as built by pixfmt::Pack); false when it lies wholly outside the area.
    bool Fill(int64_t x, int64_t y, int64_t w, int64_t h, uint32_t px) const {
        if (!Clip(x, y, w, h)) return false;
        for (int64_t r = 0; r < h; r++) {
            size_t n = RowBytes(x, y + r, w);
            if (n == 0) break;
            unsigned char* d = frame + size_t(y + r) * stride + size_t(x) * 4;
            size_t i = 0;
#if defined(__SSE2__)
            const __m128i four = _mm_set1_epi32(int(px));
            for (; i + 16 <= n; i += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), four);
#endif
            for (; i < n; i += 4) std::memcpy(d + i, &px, 4);
        }
        return true;
    }
};
