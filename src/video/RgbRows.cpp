#include "RgbRows.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rgbrows {

namespace {

// Larger than the caches a frame-loop thread has to itself (a 1080p frame is 2 million pixels).
constexpr size_t kStreamPixels = 256 * 1024;

// Little-endian words: shift out byte 0 (XBGR) or mask off byte 3 (BGRX).
template <int kShift, uint32_t kMask>
void Rows(const unsigned char* src, size_t srcStride, uint32_t* dst, size_t dstStride, size_t w, size_t h) {
    const bool stream = w * h >= kStreamPixels;
    for (size_t y = 0; y < h; y++) {
        const unsigned char* s = src + y * srcStride * 4;
        uint32_t* d = dst + y * dstStride;
        size_t x = 0;
#if defined(__SSE2__)
        // Four pixels a step (SSE2 is always there on x86-64); the loop below does the rest.
        // A large copy goes around the cache: the image is read next by another thread, and
        // streaming stores skip reading each destination line before overwriting it.
        const __m128i mask = _mm_set1_epi32(int(kMask));
        if (stream) {
            for (; x < w && (reinterpret_cast<uintptr_t>(d + x) & 15) != 0; x++) {
                uint32_t v;
                std::memcpy(&v, s + 4 * x, 4);
                d[x] = (v >> kShift) & kMask;
            }
            for (; x + 4 <= w; x += 4) {
                __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * x));
                v = _mm_and_si128(_mm_srli_epi32(v, kShift), mask);
                _mm_stream_si128(reinterpret_cast<__m128i*>(d + x), v);
            }
        }
        for (; x + 4 <= w; x += 4) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * x));
            v = _mm_and_si128(_mm_srli_epi32(v, kShift), mask);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), v);
        }
#endif
        for (; x < w; x++) {
            uint32_t v;
            std::memcpy(&v, s + 4 * x, 4);
            d[x] = (v >> kShift) & kMask;
        }
    }
#if defined(__SSE2__)
    if (stream) _mm_sfence();
#endif
}

}  // namespace

void Copy(const unsigned char* src, size_t srcStride, uint32_t* dst, size_t dstStride, size_t w, size_t h,
          Layout layout) {
    if (layout == Layout::kXBGR)
        Rows<8, 0xFFFFFFu>(src, srcStride, dst, dstStride, w, h);
    else
        Rows<0, 0xFFFFFFu>(src, srcStride, dst, dstStride, w, h);
}

}  // namespace rgbrows
