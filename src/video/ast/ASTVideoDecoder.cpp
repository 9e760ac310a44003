#include "ASTVideoDecoder.h"

// PLACEHOLDER until the decoder lands: decodes nothing.
ASTVideoDecoder::ASTVideoDecoder(Decodeinfo info, unsigned char* s, unsigned char* f)
    : RMDecoder(info), stream(s), frame(f) {}
ASTVideoDecoder::~ASTVideoDecoder() {}
bool ASTVideoDecoder::Decode(UpdateBlocks_t&) { return false; }
bool ASTVideoDecoder::MixedCursor(CursorInfo) { return false; }
unsigned char* ASTVideoDecoder::GetDecodedFrame() { return frame; }
