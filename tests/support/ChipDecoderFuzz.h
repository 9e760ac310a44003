#pragma once
// One fuzz input for a chip decoder: the first four bytes choose the screen size (below
// maxW x maxH), the rest is the payload. Payload and frame buffer are exact-size heap copies
// so ASan sees any access past either end; the decoder (and its large work buffers) is made
// once per process.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/ErrMsg.h"
#include "video/RMDecoder.h"

template <class Decoder>
int FuzzChipDecoder(const uint8_t* data, size_t size, int maxW, int maxH, uint32_t encoding) {
    if (size < 4 || size - 4 > kPayloadBufferSize) return 0;
    const uint16_t w = uint16_t((data[0] | data[1] << 8) % (maxW + 1));
    const uint16_t h = uint16_t((data[2] | data[3] << 8) % (maxH + 1));
    static std::vector<UpdateBlock> rects(kMaxUpdateBlocks);
    std::vector<unsigned char> stream(data + 4, data + size);
    std::vector<unsigned char> frame(size_t(w) * h * 4);
    Decodeinfo info{0, 0, w, h, encoding, 0, 0};
    static Decoder d(info, nullptr, nullptr);
    d.decodeInfo = info;
    d.stream = stream.data();
    d.frame = frame.data();
    d.payloadLength = uint32_t(stream.size());
    d.frameCapacity = frame.size();
    UpdateBlocks_t blocks{0, rects.data()};
    try {
        d.Decode(blocks);
    } catch (const ErrMsg&) {
    }
    if (blocks.count > kMaxUpdateBlocks) __builtin_trap();
    return 0;
}
