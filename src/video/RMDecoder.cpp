#include "RMDecoder.h"

#include "HermonVideoDecoder.h"
#include "Pilot3VideoDecoder.h"
#include "YarkonVideoDecoder.h"
#include "ast/ASTVideoDecoder.h"

RMDecoder* RMDecoder::DecoderHandle = nullptr;

RMDecoder::RMDecoder(Decodeinfo info) : decodeInfo(info), pendingDecode(0) {}

RMDecoder::~RMDecoder() { DecoderHandle = nullptr; }

bool RMDecoder::Decode(UpdateBlocks_t&) { return true; }

bool RMDecoder::MixedCursor(CursorInfo) { return false; }

unsigned char* RMDecoder::GetDecodedFrame() { return nullptr; }

RMDecoder* RMDecoder::GetDecoder(Decodeinfo info, unsigned char* stream, unsigned char* frame) {
    if (DecoderHandle != nullptr) return DecoderHandle;
    RMDecoder* d = nullptr;
    switch (info.encoding) {
    case 87:
    case 88: d = new ASTVideoDecoder(info, stream, frame); break;
    case 89: d = new HermonVideoDecoder(info, stream, frame); break;
    case 96: d = new YarkonVideoDecoder(info, stream, frame); break;
    case 97: d = new Pilot3VideoDecoder(info, stream, frame); break;
    default: return nullptr;
    }
    DecoderHandle = d;
    return d;
}
