#include "Pilot3VideoDecoder.h"

// PLACEHOLDER until the decoder lands: decodes nothing.
Pilot3VideoDecoder::Pilot3VideoDecoder(Decodeinfo info, unsigned char* s, unsigned char* f)
    : RMDecoder(info), stream(s), frame(f) {}
Pilot3VideoDecoder::~Pilot3VideoDecoder() {}
bool Pilot3VideoDecoder::Decode(UpdateBlocks_t&) { return false; }
bool Pilot3VideoDecoder::MixedCursor(CursorInfo) { return true; }
unsigned char* Pilot3VideoDecoder::GetDecodedFrame() { return frame; }
