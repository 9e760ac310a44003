#include "YarkonVideoDecoder.h"

// PLACEHOLDER until the decoder lands: decodes nothing.
YarkonVideoDecoder::YarkonVideoDecoder(Decodeinfo info, unsigned char* s, unsigned char* f)
    : RMDecoder(info), stream(s), frame(f) {}
YarkonVideoDecoder::~YarkonVideoDecoder() {}
bool YarkonVideoDecoder::Decode(UpdateBlocks_t&) { return false; }
bool YarkonVideoDecoder::MixedCursor(CursorInfo) { return true; }
unsigned char* YarkonVideoDecoder::GetDecodedFrame() { return frame; }
