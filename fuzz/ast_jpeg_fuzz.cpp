// Arbitrary frames of the older ASPEED JPEG stream (encoding 88). Input bytes 0-3 choose
// the rectangle size, byte 4 whether the frame buffer is the rectangle or its rounded size;
// the rest is the update data. Exact-size heap copies, so ASan sees any access past them.
#include <cstdint>
#include <cstring>
#include <vector>

#include "video/RMDecoder.h"
#include "video/ast/ast_jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5 || size - 5 > kPayloadBufferSize) return 0;
    const uint16_t w = uint16_t((data[0] | data[1] << 8) % 2049);
    const uint16_t h = uint16_t((data[2] | data[3] << 8) % 1201);
    static std::vector<UpdateBlock> rects(4);
    static ast_jpeg d(nullptr, nullptr);
    std::vector<unsigned char> stream(data + 5, data + size);
    size_t fw = w, fh = h;
    if (data[4] & 1) fw = (fw + 15) / 16 * 16, fh = (fh + 15) / 16 * 16;
    std::vector<unsigned char> frame(fw * fh * 4);
    d.buffer = stream.data();
    d.imageData = frame.data();
    ASTDecodeInfo info{};
    info.encoding = 88;
    info.width = w;
    info.height = h;
    info.payloadLength = uint32_t(stream.size());
    info.frameCapacity = frame.size();
    UpdateBlocks_t blocks{0, rects.data()};
    d.decode(info, blocks);
    if (blocks.count != 0) __builtin_trap();  // this decoder reports no blocks
    return 0;
}
