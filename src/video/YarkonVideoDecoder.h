#pragma once
#include "RMDecoder.h"

class YarkonVideoDecoder : public RMDecoder {
public:
    unsigned char* stream;
    unsigned char* frame;

    YarkonVideoDecoder(Decodeinfo info, unsigned char* stream, unsigned char* frame);
    ~YarkonVideoDecoder() override;
    bool Decode(UpdateBlocks_t& blocks) override;
    bool MixedCursor(CursorInfo cursor) override;
    unsigned char* GetDecodedFrame() override;
};
