#pragma once
#include <cstddef>
#include <cstdint>

#include "video/DecoderRecords.h"
#include "video/PayloadFeed.h"

// What the adapter hands to an ASPEED stream decoder for one frame.
struct ASTDecodeInfo {
    uint32_t encoding;
    uint16_t x;
    uint16_t y;
    uint16_t width;
    uint16_t height;
    uint32_t mode;            // AST2100: 422 or 444 from the frame header
    uint32_t lumaSelector;    // AST2100: header byte 0
    uint32_t chromaSelector;  // AST2100: header byte 1
    // Bounds of this frame, copied from the screen's settings: bytes of stream data that
    // belong to the update, and bytes of frame buffer that may be written.
    uint32_t payloadLength;
    size_t frameCapacity;
    // Set while the payload is still arriving (then payloadLength is the declared length),
    // only for a decoder that can use it: the adapter takes the rest first for any other.
    PayloadFeed* feed = nullptr;
};

// Interface of the two ASPEED stream decoders. Deleted through the concrete type (the
// adapter knows it from get_decoderID), so it has no virtual destructor.
class ASTDecode {
public:
    unsigned char* imageData;
    unsigned char* buffer;

    ASTDecode(unsigned char* stream, unsigned char* frame) : imageData(frame), buffer(stream) {}

    virtual int decode(ASTDecodeInfo& info, UpdateBlocks_t& blocks) = 0;
    virtual unsigned char* get_ImageData() = 0;
    virtual unsigned char* get_buffer() = 0;
    virtual int get_decoderID() = 0;

protected:
    ~ASTDecode() = default;
};
