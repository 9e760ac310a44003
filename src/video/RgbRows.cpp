#include "RgbRows.h"

#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rgbrows {

namespace {

// Larger than the caches a frame-loop thread has to itself (a 1080p frame is 2 million pixels).
constexpr size_t kStreamPixels = 256 * 1024;

template <int kShift, uint32_t kMask>
inline uint32_t Word(const unsigned char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return (v >> kShift) & kMask;
}

#if defined(__x86_64__)
// Streaming rows with 32- and 64-byte stores; the ends of a row up to an aligned store and
// after the last one a pixel at a time.
template <int kShift, uint32_t kMask>
__attribute__((target("avx2"))) void StreamAvx2(const unsigned char* src, size_t srcStride, uint32_t* dst,
                                                size_t dstStride, size_t w, size_t h) {
    const __m256i mask = _mm256_set1_epi32(int(kMask));
    for (size_t y = 0; y < h; y++) {
        const unsigned char* s = src + y * srcStride * 4;
        uint32_t* d = dst + y * dstStride;
        size_t x = 0;
        for (; x < w && (reinterpret_cast<uintptr_t>(d + x) & 31) != 0; x++) d[x] = Word<kShift, kMask>(s + 4 * x);
        for (; x + 8 <= w; x += 8) {
            __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * x));
            _mm256_stream_si256(reinterpret_cast<__m256i*>(d + x), _mm256_and_si256(_mm256_srli_epi32(v, kShift), mask));
        }
        for (; x < w; x++) d[x] = Word<kShift, kMask>(s + 4 * x);
    }
    _mm_sfence();
}

template <int kShift, uint32_t kMask>
__attribute__((target("avx512f"))) void StreamAvx512(const unsigned char* src, size_t srcStride, uint32_t* dst,
                                                    size_t dstStride, size_t w, size_t h) {
    const __m512i mask = _mm512_set1_epi32(int(kMask));
    for (size_t y = 0; y < h; y++) {
        const unsigned char* s = src + y * srcStride * 4;
        uint32_t* d = dst + y * dstStride;
        size_t x = 0;
        for (; x < w && (reinterpret_cast<uintptr_t>(d + x) & 63) != 0; x++) d[x] = Word<kShift, kMask>(s + 4 * x);
        for (; x + 16 <= w; x += 16) {
            // The zero-masking form: the plain shift's undefined pass-through operand trips
            // GCC 12's uninitialised-use warning.
            __m512i v = _mm512_maskz_srli_epi32(__mmask16(0xFFFF), _mm512_loadu_si512(s + 4 * x), kShift);
            _mm512_stream_si512(reinterpret_cast<__m512i*>(d + x), _mm512_and_si512(v, mask));
        }
        for (; x < w; x++) d[x] = Word<kShift, kMask>(s + 4 * x);
    }
    _mm_sfence();
}
#endif

// Little-endian words: shift out byte 0 (XBGR) or mask off byte 3 (BGRX).
template <int kShift, uint32_t kMask>
void Rows(const unsigned char* src, size_t srcStride, uint32_t* dst, size_t dstStride, size_t w, size_t h,
          Stores stores) {
    const bool stream = w * h >= kStreamPixels;
#if defined(__x86_64__)
    if (stream && stores == Stores::kAvx512) return StreamAvx512<kShift, kMask>(src, srcStride, dst, dstStride, w, h);
    if (stream && stores == Stores::kAvx2) return StreamAvx2<kShift, kMask>(src, srcStride, dst, dstStride, w, h);
#else
    (void)stores;
#endif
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

Stores WidestStores() {
#if defined(__x86_64__)
    static const Stores widest = __builtin_cpu_supports("avx512f") ? Stores::kAvx512
                                 : __builtin_cpu_supports("avx2")  ? Stores::kAvx2
                                                                   : Stores::kSse2;
    return widest;
#else
    return Stores::kSse2;
#endif
}

void Copy(const unsigned char* src, size_t srcStride, uint32_t* dst, size_t dstStride, size_t w, size_t h,
          Layout layout, Stores stores) {
    if (layout == Layout::kXBGR)
        Rows<8, 0xFFFFFFu>(src, srcStride, dst, dstStride, w, h, stores);
    else
        Rows<0, 0xFFFFFFu>(src, srcStride, dst, dstStride, w, h, stores);
}

void Copy(const unsigned char* src, size_t srcStride, uint32_t* dst, size_t dstStride, size_t w, size_t h,
          Layout layout) {
    Copy(src, srcStride, dst, dstStride, w, h, layout, WidestStores());
}

}  // namespace rgbrows
