#pragma once
#include "FrameTarget.h"
#include "RMDecoder.h"

// Encoding 96: 16 x 16 tiles in a Hextile variant over RGB555 colours, the whole message
// optionally packed as one Huffman or RLE block.
class YarkonVideoDecoder : public RMDecoder {
public:
    static const uint32_t kBufferSize = 5242880;
    static const int kTile = 16;

    uint32_t bufferSize;
    unsigned char* tileBuffer;
    unsigned char* stream;
    unsigned char* frame;
    unsigned char* unpackBuffer;

    YarkonVideoDecoder(Decodeinfo info, unsigned char* stream, unsigned char* frame);
    ~YarkonVideoDecoder() override;

    // Throws ErrMsg -3 for a 1 x 1 update; false when the message is too short for its header.
    bool Decode(UpdateBlocks_t& blocks) override;
    bool MixedCursor(CursorInfo cursor) override;
    unsigned char* GetDecodedFrame() override;

    // Draws one tile from len bytes of tile data; data that ends early ends the tile there.
    bool HextileDecoder(unsigned int x, unsigned int y, unsigned char width, unsigned char height, unsigned int len,
                        unsigned char* data, unsigned int unused);
    // Fills a rectangle of the frame with an RGB555 colour, clipped to the screen and buffer.
    void AssignRectColour(unsigned int x, unsigned int y, unsigned char width, unsigned char height,
                          unsigned int colour);
    // Copies converted pixels (rows 64 bytes apart) to (x, y), clipped likewise.
    void SetRect(unsigned int x, unsigned int y, unsigned char width, unsigned char height, unsigned char* pixels);
    // RGB555, two source bytes per pixel; the selector is ignored.
    void ConvertVierwerPixelFormat(unsigned char selector, unsigned char* src, unsigned char* dst, unsigned int len);

private:
    FrameTarget Target() const;
};
