#pragma once
#include "RMDecoder.h"

class HermonVideoDecoder : public RMDecoder {
public:
    unsigned char* stream;
    unsigned char* frame;

    HermonVideoDecoder(Decodeinfo info, unsigned char* stream, unsigned char* frame);
    ~HermonVideoDecoder() override;
    bool Decode(UpdateBlocks_t& blocks) override;
    bool MixedCursor(CursorInfo cursor) override;
    unsigned char* GetDecodedFrame() override;
};
