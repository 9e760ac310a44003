#include "video/RgbRows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// The word a frame pixel becomes, read byte by byte.
uint32_t Expected(const unsigned char* p, rgbrows::Layout layout) {
    return layout == rgbrows::Layout::kXBGR ? uint32_t(p[1]) | uint32_t(p[2]) << 8 | uint32_t(p[3]) << 16
                                            : uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
}

struct Shape {
    size_t w, h, srcStride, dstStride, srcSkew, dstSkew;  // skews in bytes and words: unaligned starts
};

// Small copies, and copies large enough for the streaming stores, at every alignment of the
// destination; the words around the rectangle must stay as they were.
TEST(RgbRows, EveryPixelOnceAndNothingAround) {
    const Shape shapes[] = {
        {1, 1, 1, 1, 0, 0},
        {3, 2, 5, 4, 1, 1},
        {7, 3, 16, 9, 3, 2},
        {16, 16, 16, 16, 0, 3},
        {1920, 140, 1920, 1920, 0, 0},
        {1920, 140, 1920, 1921, 2, 1},
        {1366, 200, 1376, 1366, 1, 3},
        {1023, 300, 1024, 1030, 3, 2},
    };
    std::mt19937 rng(7);
    for (const Shape& s : shapes) {
        for (rgbrows::Layout layout : {rgbrows::Layout::kXBGR, rgbrows::Layout::kBGRX}) {
            std::vector<unsigned char> src(s.srcSkew + s.srcStride * 4 * s.h);
            for (auto& b : src) b = static_cast<unsigned char>(rng());
            const uint32_t kUntouched = 0xA5A5A5A5u;
            std::vector<uint32_t> dst(s.dstSkew + s.dstStride * s.h + 4, kUntouched);
            rgbrows::Copy(src.data() + s.srcSkew, s.srcStride, dst.data() + s.dstSkew, s.dstStride, s.w, s.h, layout);
            size_t bad = 0;
            for (size_t i = 0; i < dst.size(); i++) {
                size_t at = i - s.dstSkew, y = at / s.dstStride, x = at % s.dstStride;
                bool inside = i >= s.dstSkew && y < s.h && x < s.w;
                uint32_t want = inside ? Expected(&src[s.srcSkew + (y * s.srcStride + x) * 4], layout) : kUntouched;
                if (dst[i] != want && bad++ < 3)
                    ADD_FAILURE() << s.w << "x" << s.h << " word " << i << ": " << std::hex << dst[i] << " want "
                                  << want;
            }
            EXPECT_EQ(bad, 0u) << s.w << "x" << s.h << " layout " << int(layout);
        }
    }
}

}  // namespace
