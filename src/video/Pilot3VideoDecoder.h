#pragma once
#include "RMDecoder.h"

class Pilot3VideoDecoder : public RMDecoder {
public:
    unsigned char* stream;
    unsigned char* frame;

    Pilot3VideoDecoder(Decodeinfo info, unsigned char* stream, unsigned char* frame);
    ~Pilot3VideoDecoder() override;
    bool Decode(UpdateBlocks_t& blocks) override;
    bool MixedCursor(CursorInfo cursor) override;
    unsigned char* GetDecodedFrame() override;
};
