#pragma once
#include "FrameTarget.h"
#include "RMDecoder.h"

// Encoding 97: whole frames or 32 x 32 tiles; palette indices (8 or 4 bits), RGB565 or
// 32-bit colour sent as run-length-coded bit planes, or an 80-column text screen.
class Pilot3VideoDecoder : public RMDecoder {
public:
    static const uint32_t kBufferSize = 8388608;
    static const int kTile = 32;
    static const uint32_t kTileBytes = kTile * kTile * 4;
    static const uint32_t kFontBytes = 8192;

    uint32_t bufferSize;
    unsigned char* outputBuffer;
    unsigned char palette[1024];
    unsigned char* runBuffer;
    unsigned char* planeBuffer;
    unsigned char* stream;
    unsigned char* frame;
    uint32_t dataLength;
    uint32_t frameBytes;

    Pilot3VideoDecoder(Decodeinfo info, unsigned char* stream, unsigned char* frame);
    ~Pilot3VideoDecoder() override;

    // False when the payload is too short for its header (and palette), or a whole frame
    // does not fit the work buffers; otherwise true.
    bool Decode(UpdateBlocks_t& blocks) override;
    bool MixedCursor(CursorInfo cursor) override;
    unsigned char* GetDecodedFrame() override;

    // bitsPerPixel 4 or 8: palette indices (len source bytes); 16: RGB565; 32: 32-bit.
    // Any other value converts nothing.
    void ConvertVierwerPixelFormat(unsigned char bitsPerPixel, unsigned char* src, unsigned char* dst,
                                   unsigned int len);
    // Places a converted 32 x 32 tile (rows of 128 bytes) at (column * 32, row * 32),
    // clipped to the screen and the frame buffer; false when it lies wholly outside.
    bool SetRect(unsigned char row, unsigned char column, unsigned char* tile);

private:
    bool DecodeWholeFrame(unsigned char depth, unsigned char subMode, unsigned char* body, UpdateBlocks_t& blocks);
    void DecodeTiles(unsigned char depth, unsigned char* body, UpdateBlocks_t& blocks);
    void DrawText(unsigned char* body, int width, int height);
    FrameTarget Target() const;
};
