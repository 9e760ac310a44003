// The fast encoding 88 path against the plain one on arbitrary frames: same result and same
// frame bytes, else the target traps. Input bytes 0-3 choose the rectangle size, byte 4 the
// frame buffer's capacity; the rest is the update data.
#include <cstdint>
#include <cstring>
#include <vector>

#include "video/RMDecoder.h"
#include "video/ast/ast_jpeg.h"

namespace {
struct Side {
    ast_jpeg dec{nullptr, nullptr};
    std::vector<unsigned char> frame;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5 || size - 5 > kPayloadBufferSize) return 0;
    static Side ref, fast;
    static bool init = false;
    if (!init) {
        ref.dec.SetPath(ast_jpeg::kReference);
        fast.dec.SetPath(ast_jpeg::kFast);
        init = true;
    }
    // Widths up to 2048 reach the final-layout limit inside the frame.
    const uint16_t w = uint16_t((data[0] | data[1] << 8) % 2049);
    const uint16_t h = uint16_t((data[2] | data[3] << 8) % 1201);
    const size_t rounded = size_t(w + 15) / 16 * 16 * ((h + 15) / 16 * 16) * 4;
    const size_t cap = data[4] & 1 ? rounded : (rounded * data[4]) / 256;
    // Input byte 3 also says whether the fast path may use its AVX-512 transforms.
    fast.dec.wideTransforms = !(data[3] & 0x40);
    std::vector<unsigned char> stream(data + 5, data + size);
    int result[2];
    Side* sides[2] = {&ref, &fast};
    for (int i = 0; i < 2; i++) {
        Side& s = *sides[i];
        s.frame.assign(cap, 0x5A);
        s.dec.buffer = stream.data();
        s.dec.imageData = s.frame.data();
        ASTDecodeInfo info{};
        info.encoding = 88;
        info.width = w;
        info.height = h;
        info.payloadLength = uint32_t(stream.size());
        info.frameCapacity = s.frame.size();
        UpdateBlocks_t blocks{0, nullptr};
        result[i] = s.dec.decode(info, blocks);
        if (blocks.count != 0) __builtin_trap();  // this decoder reports no blocks
    }
    if (result[0] != result[1] || ref.frame != fast.frame) __builtin_trap();
    return 0;
}
