// Arbitrary payloads for the Pilot3 decoder. The first four input bytes choose the screen
// size (so tiles and text cells land on and off screen), the rest is the payload; the frame
// buffer is exactly as large as the screen.
#include <cstdint>
#include <cstring>
#include <vector>

#include "protocol/ErrMsg.h"
#include "video/Pilot3VideoDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || size - 4 > kPayloadBufferSize) return 0;
    const uint16_t w = uint16_t((data[0] | data[1] << 8) % 1025);
    const uint16_t h = uint16_t((data[2] | data[3] << 8) % 769);
    static std::vector<UpdateBlock> rects(kMaxUpdateBlocks);
    // Exact-size heap copies so ASan sees any read or write past either end.
    std::vector<unsigned char> stream(data + 4, data + size);
    std::vector<unsigned char> frame(size_t(w) * h * 4);
    Decodeinfo info{0, 0, w, h, 97, 0, 0};
    static Pilot3VideoDecoder d(info, nullptr, nullptr);  // its 8 MiB buffers are made once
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
