#pragma once
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "video/DecoderRecords.h"
#include "video/RMDecoder.h"

// A frame buffer with guard bytes behind its announced capacity, the block list storage of
// the screen, and a payload buffer of the screen's size, for driving one decoder directly.
struct DecoderRig {
    static const uint8_t kGuard = 0xA5;

    int width, height;
    size_t capacity;
    std::vector<unsigned char> frame;   // capacity + guard
    std::vector<unsigned char> stream;  // the screen's payload buffer
    std::vector<UpdateBlock> rects;
    UpdateBlocks_t blocks;

    DecoderRig(int w, int h, size_t cap = 0, unsigned char fill = 0x11)
        : width(w),
          height(h),
          capacity(cap ? cap : size_t(w) * h * 4),
          frame(capacity + 4096, fill),
          stream(kPayloadBufferSize, 0xEE),
          rects(kMaxUpdateBlocks) {
        std::memset(frame.data() + capacity, kGuard, 4096);
        blocks.count = 0;
        blocks.rects = rects.data();
    }

    Decodeinfo Info(uint32_t encoding) const {
        return Decodeinfo{0, 0, uint16_t(width), uint16_t(height), encoding, 0, 0};
    }

    // Copies the payload into the stream buffer and prepares the decoder as the screen does.
    void Load(RMDecoder& d, const std::vector<uint8_t>& payload) {
        if (!payload.empty()) std::memcpy(stream.data(), payload.data(), payload.size());
        d.decodeInfo = Info(d.decodeInfo.encoding);
        d.payloadLength = uint32_t(payload.size());
        d.frameCapacity = capacity;
        blocks.count = 0;
    }

    bool GuardIntact() const {
        for (size_t i = capacity; i < frame.size(); i++)
            if (frame[i] != kGuard) return false;
        return true;
    }

    uint32_t Px(int x, int y) const {
        const unsigned char* p = frame.data() + (size_t(y) * width + x) * 4;
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }
    // Pixel as its four bytes in order, written 0xB0B1B2B3, with an explicit row stride.
    uint32_t PxAt(size_t stride, int x, int y) const {
        const unsigned char* p = frame.data() + size_t(y) * stride + size_t(x) * 4;
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }

    std::vector<UpdateBlock> Blocks() const {
        return std::vector<UpdateBlock>(rects.begin(), rects.begin() + int32_t(blocks.count));
    }
};

inline bool operator==(const UpdateBlock& a, const UpdateBlock& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

inline void PutBE32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; i++) v[at + i] = uint8_t(x >> (24 - 8 * i));
}

inline void Append(std::vector<uint8_t>& v, std::initializer_list<uint8_t> b) { v.insert(v.end(), b); }
