/*
 * Gives the defaults a decoder inherits when it overrides nothing, and keeps one shared decoder
 * that GetDecoder registers and the destructor unregisters.
 */
#include "RMDecoder.h"

#include "Encodings.h"

RMDecoder* RMDecoder::DecoderHandle = nullptr;

RMDecoder::RMDecoder(Decodeinfo info) : decodeInfo(info), pendingDecode(0) {}

RMDecoder::~RMDecoder() {
    if (!privateDecoder && DecoderHandle == this) DecoderHandle = nullptr;
}

bool RMDecoder::Decode(UpdateBlocks_t&) { return true; }

bool RMDecoder::MixedCursor(CursorInfo) { return false; }

unsigned char* RMDecoder::GetDecodedFrame() { return nullptr; }

bool RMDecoder::SetFrame(unsigned char*) { return false; }

bool RMDecoder::ListsEveryBlock() const { return false; }

bool RMDecoder::DecodesWhileReceiving() const { return false; }

// Turning the words off succeeds because the encoding's own layout is already the default.
bool RMDecoder::SetDisplayWords(bool on) { return !on; }

RMDecoder* RMDecoder::GetDecoder(Decodeinfo info, unsigned char* stream, unsigned char* frame) {
    // All three arguments are ignored while a decoder is registered, so switching encoding takes
    // destroying it first.
    if (DecoderHandle != nullptr) return DecoderHandle;
    const EncodingInfo* e = FindEncoding(info.encoding);
    if (e == nullptr) return nullptr;
    RMDecoder* d = e->create(info, stream, frame);
    DecoderHandle = d;
    return d;
}
