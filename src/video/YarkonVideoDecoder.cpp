/*
 * Turns one tile message into pixels in the frame and a list of changed tiles. Decode unpacks the
 * message if it is wrapped, then walks its tile records and hands each visible one to
 * HextileDecoder, which draws through AssignRectColour and SetRect onto the Target. The stream and
 * frame pointers are borrowed, while tileBuffer and unpackBuffer are owned scratch space for one
 * raw tile and one unpacked message.
 */
#include "YarkonVideoDecoder.h"

#include <algorithm>
#include <cstdlib>

#include "Huffman.h"
#include "PixelFormat.h"
#include "RLE.h"
#include "base/ErrMsg.h"

namespace {
// A marker byte, the packed length at offset 1 and the unpacked length at offset 5, both
// big-endian.
const uint32_t kWrapHeader = 9;
// The kind byte and a big-endian tile count; the other four bytes are not read here.
const uint32_t kMessageHeader = 7;
const unsigned char kHuffmanBlock = 0xFF;
const unsigned char kRleBlock = 0xFE;
}  // namespace

YarkonVideoDecoder::YarkonVideoDecoder(Decodeinfo info, unsigned char* s, unsigned char* f)
    : RMDecoder(info),
      bufferSize(kBufferSize),
      tileBuffer(static_cast<unsigned char*>(std::calloc(kBufferSize, 1))),
      stream(s),
      frame(f),
      unpackBuffer(static_cast<unsigned char*>(std::calloc(kBufferSize, 1))) {}

YarkonVideoDecoder::~YarkonVideoDecoder() {
    std::free(tileBuffer);
    std::free(unpackBuffer);
}

bool YarkonVideoDecoder::MixedCursor(CursorInfo) { return true; }

unsigned char* YarkonVideoDecoder::GetDecodedFrame() { return frame; }

void YarkonVideoDecoder::ConvertVierwerPixelFormat(unsigned char, unsigned char* src, unsigned char* dst,
                                                   unsigned int len) {
    pixfmt::ConvertRGB555(src, dst, len / 2);
}

// Built anew on each call, so a changed frame pointer, capacity or size takes effect at once.
FrameTarget YarkonVideoDecoder::Target() const {
    return FrameTarget::Screen(frame, frameCapacity, int16_t(decodeInfo.width), int16_t(decodeInfo.height));
}

void YarkonVideoDecoder::AssignRectColour(unsigned int x, unsigned int y, unsigned char width, unsigned char height,
                                          unsigned int colour) {
    Target().Fill(x, y, width, height, pixfmt::FromRGB555(colour));
}

void YarkonVideoDecoder::SetRect(unsigned int x, unsigned int y, unsigned char width, unsigned char height,
                                 unsigned char* pixels) {
    Target().Put(x, y, width, height, pixels, kTile * 4);
}

bool YarkonVideoDecoder::HextileDecoder(unsigned int x, unsigned int y, unsigned char width, unsigned char height,
                                        unsigned int len, unsigned char* data, unsigned int) {
    if (len == 0) return true;
    const unsigned char s = data[0];
    unsigned int at = 1;
    // With fewer than two bytes left, neither c nor at changes. at never passes len, so len - at
    // cannot wrap.
    auto colour = [&](unsigned int& c) {
        if (len - at < 2) return false;
        c = pixfmt::LE16(data + at);
        at += 2;
        return true;
    };

    if (s & 0x01) {
        const unsigned int raw = kTile * kTile * 2;
        if (len - at < raw || tileBuffer == nullptr) return true;  // a raw tile cut short draws nothing
        ConvertVierwerPixelFormat(0, data + at, tileBuffer, raw);
        SetRect(x, y, kTile, kTile, tileBuffer);
        return true;
    }
    // Neither colour carries over from an earlier tile: unspecified means black.
    unsigned int background = 0, foreground = 0;
    if ((s & 0x02) && !colour(background)) return true;
    // Painted before the foreground is read, so a tile cut short there still shows its background.
    AssignRectColour(x, y, width, height, background);
    if ((s & 0x04) && !colour(foreground)) return true;
    if (!(s & 0x08) || at >= len) return true;
    unsigned int count = data[at++];
    for (unsigned int i = 0; i < count; i++) {
        if ((s & 0x10) && !colour(foreground)) return true;
        if (len - at < 2) return true;
        // Sizes are stored less one: pos 0x35 with size 0x21 is 3 right, 5 down, 3 wide and 2
        // high.
        unsigned char pos = data[at], size = data[at + 1];
        at += 2;
        AssignRectColour(x + (pos >> 4), y + (pos & 0x0F), (size >> 4) + 1, (size & 0x0F) + 1, foreground);
    }
    return true;
}

bool YarkonVideoDecoder::Decode(UpdateBlocks_t& blocks) {
    if (int16_t(decodeInfo.width) == 1 && int16_t(decodeInfo.height) == 1)
        throw ErrMsg(-3, "Not Support Multi-Session!\n");
    if (stream == nullptr || payloadLength == 0) return false;

    unsigned char* msg = stream;
    uint32_t msgLength = payloadLength;
    if (stream[0] == kHuffmanBlock || stream[0] == kRleBlock) {
        if (payloadLength < kWrapHeader || unpackBuffer == nullptr) return false;
        // Only the bytes that arrived are expanded, and never more than the buffer holds.
        const uint32_t packed = std::min(pixfmt::BE32(stream + 1), payloadLength - kWrapHeader);
        // Huffman output is limited by both the declared unpacked length and the buffer, RLE
        // output by the buffer alone.
        if (stream[0] == kHuffmanBlock)
            msgLength = Huffman_Uncompress(stream + kWrapHeader, unpackBuffer, packed,
                                           std::min(pixfmt::BE32(stream + 5), bufferSize));
        else
            msgLength = RLE_Uncompress(stream + kWrapHeader, unpackBuffer, packed, bufferSize);
        msg = unpackBuffer;
    }
    if (msgLength < kMessageHeader) return false;

    const unsigned char kind = msg[0];
    const uint32_t tiles = pixfmt::BE16(msg + 1);
    const FrameTarget target = Target();
    uint32_t off = kMessageHeader, count = 0;
    for (uint32_t i = 0; i < tiles && count < kMaxUpdateBlocks; i++) {
        // off never exceeds msgLength, so these subtractions cannot wrap. A record cut short ends
        // the walk but keeps the tiles already drawn.
        if (msgLength - off < 4) break;
        const unsigned char column = msg[off], row = msg[off + 1];
        const uint32_t len = pixfmt::BE16(msg + off + 2);
        if (msgLength - off - 4 < len) break;
        unsigned char* data = msg + off + 4;
        // Advanced before the clip test, so a skipped tile's data is still stepped over.
        off += 4 + len;
        // A tile outside the screen changes nothing and is not reported.
        int64_t w = kTile, h = kTile;
        if (!target.Clip(int64_t(column) * kTile, int64_t(row) * kTile, w, h)) continue;
        // Entries are in tile units: column 3, row 2 is drawn at pixel (48, 32).
        if (blocks.rects) blocks.rects[count] = UpdateBlock{int16_t(column), int16_t(row), 16, 16};
        blocks.count = ++count;
        HextileDecoder(column * kTile, row * kTile, kTile, kTile, len, data, 0);
    }
    // Kind 0 replaces the list by one whole-frame entry, even when no tile was drawn.
    if (kind == 0) {
        blocks.count = 1;
        if (blocks.rects) blocks.rects[0] = UpdateBlock{-1, -1, 16, 16};
    }
    return true;
}
