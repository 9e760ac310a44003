/*
 * Turns one update into pixels in the frame buffer: a 10-byte header, then either a run of pixels
 * for the whole frame or fixed-size tile records. Decode reads the header and has
 * ConvertVierwerPixelFormat widen the pixels to 4 bytes. A whole frame then goes through
 * outputBuffer in one straight copy, while each tile goes through SetRect, which clips it to the
 * area Target describes.
 */
#include "HermonVideoDecoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "PixelFormat.h"
#include "base/ErrMsg.h"

namespace {
const uint32_t kHeader = 10;
}

HermonVideoDecoder::HermonVideoDecoder(Decodeinfo info, unsigned char* s, unsigned char* f)
    : RMDecoder(info),
      bufferSize(kBufferSize),
      outputBuffer(static_cast<unsigned char*>(std::calloc(kBufferSize, 1))),
      stream(s),
      frame(f),
      dataLength(0),
      outputLength(0) {}

HermonVideoDecoder::~HermonVideoDecoder() { std::free(outputBuffer); }

bool HermonVideoDecoder::MixedCursor(CursorInfo) { return true; }

unsigned char* HermonVideoDecoder::GetDecodedFrame() { return frame; }

void HermonVideoDecoder::ConvertVierwerPixelFormat(unsigned char selector, unsigned char* src, unsigned char* dst,
                                                   unsigned int len) {
    // len counts source bytes, so the two-byte format halves it to get pixels.
    if (selector == 0)
        pixfmt::ConvertRGB555(src, dst, len / 2);
    else
        pixfmt::Convert222(src, dst, len);
}

FrameTarget HermonVideoDecoder::Target() const {
    // Rows wider than 1280 pixels are laid out as if the screen were 1280 wide.
    int w = std::min<int>(int16_t(decodeInfo.width), int(kMaxStrideWidth));
    // A 1600-pixel screen gets rows of 1280 * 4 = 5120 bytes, and tiles from column 80 on (80 * 16
    // = 1280) fall outside.
    return FrameTarget::Screen(frame, frameCapacity, w, int16_t(decodeInfo.height));
}

bool HermonVideoDecoder::SetRect(unsigned char row, unsigned char column, unsigned char* tile) {
    return Target().Put(int64_t(column) * kTile, int64_t(row) * kTile, kTile, kTile, tile, kTile * 4);
}

bool HermonVideoDecoder::Decode(UpdateBlocks_t& blocks) {
    if (int16_t(decodeInfo.width) == 1 && int16_t(decodeInfo.height) == 1)
        throw ErrMsg(-3, "Not Support Multi-Session!\n");
    if (stream == nullptr || payloadLength < kHeader) return false;

    const unsigned char kind = stream[0];
    const unsigned char depth = stream[1];
    const uint32_t tiles = pixfmt::BE32(stream + 2);
    const uint32_t total = pixfmt::BE32(stream + 6);
    const uint32_t bpp = depth == 0 ? 2 : 1;
    // Six bytes precede the 256 pixels of a tile: 518 bytes per record at depth 0, else 262.
    const uint32_t recordSize = 6 + 256 * bpp;

    // The total includes the header; a smaller one would wrap around when subtracted, so it counts
    // as no data.
    dataLength = total >= kHeader ? total - kHeader : 0;
    outputLength = dataLength * (depth == 0 ? 2 : 4);
    // Only what arrived is decoded, whatever the header claims.
    const uint32_t avail = std::min(dataLength, payloadLength - kHeader);
    const unsigned char* body = stream + kHeader;

    if (kind == 1) {
        if (outputBuffer == nullptr) return false;
        // Drops a trailing half pixel and keeps the 4-byte output within outputBuffer.
        size_t pixels = std::min<size_t>(avail / bpp, bufferSize / 4);
        ConvertVierwerPixelFormat(depth, const_cast<unsigned char*>(body), outputBuffer, unsigned(pixels * bpp));
        size_t bytes = std::min(pixels * 4, frame ? frameCapacity : 0);
        if (bytes) std::memcpy(frame, outputBuffer, bytes);
        blocks.count = 1;
        // Negative coordinates mark a whole-frame entry, which FrameTurns::Mark takes as every
        // cell changed.
        if (blocks.rects) blocks.rects[0] = UpdateBlock{-1, -1, 16, 16};
        return true;
    }

    if (dataLength == 0 || tiles == 0) return true;
    unsigned char tile[kTile * kTile * 4];
    uint32_t count = 0;
    for (uint32_t i = 0; i < tiles && count < kMaxUpdateBlocks; i++) {
        size_t off = size_t(i) * recordSize;
        // A record cut short ends the loop; tiles already placed stay and are reported.
        if (off + recordSize > avail) break;
        const unsigned char* rec = body + off;
        unsigned char row = rec[4], column = rec[5];
        ConvertVierwerPixelFormat(depth, const_cast<unsigned char*>(rec + 6), tile, recordSize - 6);
        // A tile outside the screen changes nothing and is not reported.
        if (!SetRect(row, column, tile)) continue;
        // Positions are in tiles, not pixels: column 3, row 2 is pixel (48, 32).
        if (blocks.rects) blocks.rects[count] = UpdateBlock{int16_t(column), int16_t(row), 16, 16};
        blocks.count = ++count;
    }
    return true;
}
