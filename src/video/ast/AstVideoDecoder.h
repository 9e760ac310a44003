#pragma once
#include "ASTDecode.h"
#include "video/RMDecoder.h"

// What the two ASPEED decoders share: the frame's header handed to the stream decoder, and
// the remote cursor composed over the frame (both formats send the same cursor words).
class AstVideoDecoder : public RMDecoder {
public:
    ASTDecodeInfo info;
    unsigned char* stream;
    unsigned char* frame;

    AstVideoDecoder(Decodeinfo info, unsigned char* stream, unsigned char* frame);
    bool MixedCursor(CursorInfo cursor) override;
    unsigned char* GetDecodedFrame() override;

protected:
    // Copies the screen's settings for this frame into info; a payload that is still
    // arriving is taken whole first unless the stream decoder reads it as it comes.
    void TakeFrame(bool whileReceiving);
};

class ast2100;
class ast_jpeg;

// Encoding 87: the AST2100 stream, built at the first frame (which is read whole).
class Ast2100VideoDecoder final : public AstVideoDecoder {
public:
    ast2100* impl = nullptr;

    Ast2100VideoDecoder(Decodeinfo info, unsigned char* stream, unsigned char* frame);
    ~Ast2100VideoDecoder() override;
    bool Decode(UpdateBlocks_t& blocks) override;
    bool SetFrame(unsigned char* frame) override;
    // Every block written is listed; an overflowing list becomes one whole-frame entry.
    bool ListsEveryBlock() const override { return true; }
    // Only the fast path decodes while the payload arrives.
    bool DecodesWhileReceiving() const override;
    // Only the fast path writes display words.
    bool SetDisplayWords(bool on) override;

private:
    bool displayWords = false;
};

// Encoding 88: the older JPEG stream, built at the first frame. It lists no changed blocks,
// so a decoded frame is reported as a whole-frame change.
class AstJpegVideoDecoder final : public AstVideoDecoder {
public:
    ast_jpeg* impl = nullptr;

    AstJpegVideoDecoder(Decodeinfo info, unsigned char* stream, unsigned char* frame);
    ~AstJpegVideoDecoder() override;
    bool Decode(UpdateBlocks_t& blocks) override;
    bool SetFrame(unsigned char* frame) override;
};
