#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "video/RMDecoder.h"
#include "video/ast/AstVideoDecoder.h"
#include "video/ast/ast2100.h"
#include "video/ast/ast_jpeg.h"

// One ast2100 over its own stream, frame and block-list buffers.
struct AstHarness {
    std::vector<uint8_t> stream;
    std::vector<uint8_t> frame;
    std::vector<UpdateBlock> rects;
    UpdateBlocks_t blocks{0, nullptr};
    std::unique_ptr<ast2100> dec;
    ASTDecodeInfo info{};

    AstHarness(size_t frameBytes = 2048 * 2048 * 4, ast2100::Path path = ast2100::kReference)
        : stream(kPayloadBufferSize), frame(frameBytes, 0), rects(kMaxUpdateBlocks) {
        blocks.rects = rects.data();
        dec.reset(new ast2100(stream.data(), frame.data()));
        dec->SetPath(path);
    }

    // Decodes one frame of the given rectangle size; the block list starts empty.
    int Decode(const std::vector<uint8_t>& payload, int width, int height, size_t capacity = SIZE_MAX) {
        memcpy(stream.data(), payload.data(), payload.size());
        info.width = uint16_t(width);
        info.height = uint16_t(height);
        info.payloadLength = uint32_t(payload.size());
        info.frameCapacity = capacity == SIZE_MAX ? frame.size() : capacity;
        blocks.count = 0;
        return dec->decode(info, blocks);
    }

    std::vector<UpdateBlock> Blocks() const {
        return std::vector<UpdateBlock>(rects.begin(), rects.begin() + blocks.count);
    }

    // Pixel (x, y) with the given stride, bytes 1..3 as 0xRRGGBB.
    uint32_t Rgb(size_t stride, int x, int y) const {
        const uint8_t* p = &frame[(size_t(y) * stride + x) * 4];
        return uint32_t(p[3]) << 16 | uint32_t(p[2]) << 8 | p[1];
    }
};

// MSB-first bits in little-endian 32-bit words, after a 4-byte header: hand-made streams.
struct StreamBuilder {
    std::vector<uint8_t> out;
    uint64_t acc = 0;
    int n = 0;
    StreamBuilder(uint8_t luma, uint8_t chroma, uint16_t mode) {
        out = {luma, chroma, uint8_t(mode >> 8), uint8_t(mode)};
    }
    StreamBuilder& Bits(uint32_t v, int bits) {
        for (int i = bits - 1; i >= 0; i--) {
            acc = (acc << 1) | ((v >> i) & 1);
            if (++n == 32) {
                for (int k = 0; k < 4; k++) out.push_back(uint8_t(acc >> (8 * k)));
                acc = 0;
                n = 0;
            }
        }
        return *this;
    }
    std::vector<uint8_t> Done() {
        if (n) Bits(0, 32 - n);
        return out;
    }
};
