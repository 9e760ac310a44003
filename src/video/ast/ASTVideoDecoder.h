#pragma once
#include "video/RMDecoder.h"
#include "ASTDecode.h"

class ast2100;

// Decoder for the two ASPEED encodings: picks the stream decoder at the first frame and
// composes the remote cursor.
class ASTVideoDecoder : public RMDecoder {
public:
    ASTDecodeInfo info;
    unsigned char* stream;
    unsigned char* frame;
    ASTDecode* impl;
    bool implIsJpeg = false;  // the older JPEG stream, which lists no changed blocks

    ASTVideoDecoder(Decodeinfo info, unsigned char* stream, unsigned char* frame);
    ~ASTVideoDecoder() override;
    bool Decode(UpdateBlocks_t& blocks) override;
    bool MixedCursor(CursorInfo cursor) override;
    unsigned char* GetDecodedFrame() override;
    bool SetFrame(unsigned char* frame) override;
    bool ListsEveryBlock() const override;
    bool DecodesWhileReceiving() const override;
    bool SetDisplayWords(bool on) override;

private:
    bool displayWords = false;
    ast2100* ast2100Impl() const;
};
