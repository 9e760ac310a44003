#pragma once
#include "FrameTarget.h"
#include "RMDecoder.h"

// Encoding 89: uncompressed whole frames or 16 x 16 tiles, RGB555 or 2-2-2.
class HermonVideoDecoder : public RMDecoder {
public:
    static const uint32_t kBufferSize = 5242880;
    static const int kTile = 16;
    static const int kMaxStrideWidth = 1280;

    uint32_t bufferSize;
    unsigned char* outputBuffer;
    unsigned char* stream;
    unsigned char* frame;
    uint32_t dataLength;
    uint32_t outputLength;

    HermonVideoDecoder(Decodeinfo info, unsigned char* stream, unsigned char* frame);
    ~HermonVideoDecoder() override;

    // Throws ErrMsg -3 for a 1 x 1 update; false when the payload is too short for its header.
    bool Decode(UpdateBlocks_t& blocks) override;
    bool MixedCursor(CursorInfo cursor) override;
    unsigned char* GetDecodedFrame() override;

    // selector 0: RGB555 (two bytes per pixel), otherwise 2-2-2 (one byte per pixel).
    void ConvertVierwerPixelFormat(unsigned char selector, unsigned char* src, unsigned char* dst, unsigned int len);
    // Places a converted 16 x 16 tile (rows of 64 bytes), clipped to the screen and the
    // frame buffer; false when the tile lies wholly outside the screen.
    bool SetRect(unsigned char row, unsigned char column, unsigned char* tile);

private:
    FrameTarget Target() const;
};
