// The fast AST2100 path against the plain one on arbitrary frames: same result, same frame
// bytes, same block list, else the target traps. Input bytes 0-3 choose the rectangle
// size, byte 4 the frame buffer's capacity; the rest is the update data.
#include <cstdint>
#include <cstring>
#include <vector>

#include "video/RMDecoder.h"
#include "video/ast/ast2100.h"

namespace {
struct Side {
    std::vector<UpdateBlock> rects = std::vector<UpdateBlock>(kMaxUpdateBlocks);
    ast2100 dec{nullptr, nullptr};
    std::vector<unsigned char> frame;
    uint64_t count = 0;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5 || size - 5 > kPayloadBufferSize) return 0;
    static Side ref, fast;
    static bool init = false;
    if (!init) {
        ref.dec.SetPath(ast2100::kReference);
        fast.dec.SetPath(ast2100::kFast);
        init = true;
    }
    const uint16_t w = uint16_t((data[0] | data[1] << 8) % 1025);
    const uint16_t h = uint16_t((data[2] | data[3] << 8) % 769);
    const size_t rounded = size_t(w + 15) / 16 * 16 * ((h + 15) / 16 * 16) * 4;
    const size_t cap = data[4] & 1 ? rounded : (rounded * data[4]) / 256;
    std::vector<unsigned char> stream(data + 5, data + size);
    int result[2];
    Side* sides[2] = {&ref, &fast};
    for (int i = 0; i < 2; i++) {
        Side& s = *sides[i];
        s.frame.assign(cap, 0x5A);
        s.dec.buffer = stream.data();
        s.dec.imageData = s.frame.data();
        ASTDecodeInfo info{};
        info.width = w;
        info.height = h;
        info.payloadLength = uint32_t(stream.size());
        info.frameCapacity = s.frame.size();
        UpdateBlocks_t blocks{0, s.rects.data()};
        result[i] = s.dec.decode(info, blocks);
        s.count = blocks.count;
        if (blocks.count > kMaxUpdateBlocks) __builtin_trap();
    }
    if (result[0] != result[1] || ref.count != fast.count || ref.frame != fast.frame) __builtin_trap();
    if (memcmp(ref.rects.data(), fast.rects.data(), ref.count * sizeof(UpdateBlock)) != 0) __builtin_trap();
    return 0;
}
