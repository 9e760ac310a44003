#include "HermonVideoDecoder.h"

// PLACEHOLDER until the decoder lands: decodes nothing.
HermonVideoDecoder::HermonVideoDecoder(Decodeinfo info, unsigned char* s, unsigned char* f)
    : RMDecoder(info), stream(s), frame(f) {}
HermonVideoDecoder::~HermonVideoDecoder() {}
bool HermonVideoDecoder::Decode(UpdateBlocks_t&) { return false; }
bool HermonVideoDecoder::MixedCursor(CursorInfo) { return true; }
unsigned char* HermonVideoDecoder::GetDecodedFrame() { return frame; }
