#pragma once
#include "../RMDecoder.h"

class ASTVideoDecoder : public RMDecoder {
public:
    unsigned char* stream;
    unsigned char* frame;

    ASTVideoDecoder(Decodeinfo info, unsigned char* stream, unsigned char* frame);
    ~ASTVideoDecoder() override;
    bool Decode(UpdateBlocks_t& blocks) override;
    bool MixedCursor(CursorInfo cursor) override;
    unsigned char* GetDecodedFrame() override;
};
