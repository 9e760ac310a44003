/*
 * Turns a payload of plain RGB bytes into a frame of four-byte pixels and enters this decoder in
 * the encoding table. A static registrar passes Make to the table, so the decoder can be built
 * from there. Decode reads the stream buffer given at construction, writes the frame and appends
 * blocks to the caller's list.
 */
#include "TestTilesDecoder.h"

#include "base/ErrMsg.h"
#include "video/Encodings.h"

namespace {

RMDecoder* Make(Decodeinfo info, unsigned char* stream, unsigned char* frame) {
    return new TestTilesDecoder(info, stream, frame);
}

// The row, registered because this decoder is not in the library's table.
const EncodingRegistrar kRow({TestTilesDecoder::kEncoding, "testtiles", Make, TestTilesDecoder::kBlock, 0, 0,
                              PixelOrder::kBGRX, nullptr, false, "testtiles", "testtiles_fuzz"});

}  // namespace

TestTilesDecoder::TestTilesDecoder(Decodeinfo i, unsigned char* s, unsigned char* f)
    : RMDecoder(i), stream(s), frame(f) {}

bool TestTilesDecoder::Decode(UpdateBlocks_t& blocks) {
    const uint64_t w = decodeInfo.width, h = decodeInfo.height;
    if (w == 1 && h == 1) throw ErrMsg(-3, "Not Support Multi-Session!\n");
    if (stream == nullptr || frame == nullptr || payloadLength < 1 || stream[0] != 1) return false;
    const uint64_t stride = FindEncoding(kEncoding)->RowStride(int64_t(w), kBlock);
    const unsigned char* src = stream + 1;
    // Only whole pixels count: 8 payload bytes leave 7 after the leading 1, and 7 / 3 gives 2
    // pixels.
    const uint64_t have = (payloadLength - 1) / 3;
    for (uint64_t y = 0; y < h; y++)
        for (uint64_t x = 0; x < w; x++) {
            // The payload is packed by width, the frame by stride: at width 20 and stride 32,
            // pixel (0, 1) is payload pixel 20 but frame byte 128.
            const uint64_t i = y * w + x, at = (y * stride + x) * 4;
            if (i >= have) return false;  // the payload ends short: what arrived is drawn
            if (at + 4 > frameCapacity) continue;
            frame[at] = src[3 * i + 2];
            frame[at + 1] = src[3 * i + 1];
            frame[at + 2] = src[3 * i];
            frame[at + 3] = 0;
        }
    // Reached only when every pixel arrived, so a short payload lists no blocks.
    for (uint64_t by = 0; by * kBlock < h; by++)
        for (uint64_t bx = 0; bx * kBlock < w && blocks.count < kMaxUpdateBlocks; bx++)
            blocks.rects[blocks.count++] = UpdateBlock{int16_t(bx), int16_t(by), kBlock, kBlock};
    return true;
}
