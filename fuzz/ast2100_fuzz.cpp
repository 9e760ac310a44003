// Arbitrary AST2100 frames. Input bytes 0-3 choose the rectangle size, byte 4 the path
// (plain or fast) and whether the frame buffer is exactly the rectangle or its rounded
// size; the rest is the update data. Stream and frame are exact-size heap copies, so ASan
// sees any access past either end. Consecutive inputs share the decoder, as frames do.
#include <cstdint>
#include <cstring>
#include <vector>

#include "video/RMDecoder.h"
#include "video/ast/ast2100.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5 || size - 5 > kPayloadBufferSize) return 0;
    const uint16_t w = uint16_t((data[0] | data[1] << 8) % 2049);
    const uint16_t h = uint16_t((data[2] | data[3] << 8) % 1201);
    const uint8_t opt = data[4];
    static std::vector<UpdateBlock> rects(kMaxUpdateBlocks);
    static ast2100 d(nullptr, nullptr);
    std::vector<unsigned char> stream(data + 5, data + size);
    size_t fw = w, fh = h;
    if (opt & 2) fw = (fw + 15) / 16 * 16, fh = (fh + 15) / 16 * 16;
    std::vector<unsigned char> frame(fw * fh * 4);
    d.buffer = stream.data();
    d.imageData = frame.data();
    d.SetPath((opt & 1) ? ast2100::kFast : ast2100::kReference);
    ASTDecodeInfo info{};
    info.width = w;
    info.height = h;
    info.payloadLength = uint32_t(stream.size());
    info.frameCapacity = frame.size();
    UpdateBlocks_t blocks{0, rects.data()};
    d.decode(info, blocks);
    if (blocks.count > kMaxUpdateBlocks) __builtin_trap();
    return 0;
}
