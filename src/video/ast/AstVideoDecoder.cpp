/*
 * Connects the screen's settings to the two ASPEED stream decoders and blends the remote cursor.
 * Each Decode builds its stream decoder if there is none yet, fills info through TakeFrame, runs
 * the decoder and copies the luma selector and mode back to decodeInfo. The stream decoder holds
 * its own copy of the frame pointer, so SetFrame has to change both.
 */
#include "AstVideoDecoder.h"

#include "ast2100.h"
#include "ast_jpeg.h"

AstVideoDecoder::AstVideoDecoder(Decodeinfo i, unsigned char* s, unsigned char* f) : RMDecoder(i), stream(s), frame(f) {
    info = ASTDecodeInfo{};
    pendingDecode = 0;
}

// Leaves mode and the two selectors alone, so they keep their values from the previous frame until
// the stream decoder sets them.
void AstVideoDecoder::TakeFrame(bool whileReceiving) {
    info.encoding = decodeInfo.encoding;
    info.x = decodeInfo.x;
    info.y = decodeInfo.y;
    info.width = decodeInfo.width;
    info.height = decodeInfo.height;
    info.payloadLength = payloadLength;
    info.frameCapacity = frameCapacity;
    info.feed = feed;
    if (info.feed != nullptr && !whileReceiving) {
        info.payloadLength = info.feed->More(info.feed->length);
        // With the feed cleared, the stream decoder sees an ordinary, complete payload.
        info.feed = nullptr;
    }
}

bool AstVideoDecoder::MixedCursor(CursorInfo cursor) {
    int64_t n = int64_t(cursor.width) * int64_t(cursor.height);
    if (n <= 0 || cursor.shape == nullptr || cursor.background == nullptr || cursor.output == nullptr) return true;
    for (int64_t i = 0; i < n; i++) {
        uint16_t w = cursor.shape[i];
        const unsigned char* bg = cursor.background + 4 * i;
        unsigned char* out = cursor.output + 4 * i;
        // Each 4-bit colour lands in the upper half of its byte, so the brightest value is 240.
        // Byte 0 of an output pixel is never written.
        int fb = (w & 0x000F) << 4, fg = w & 0x00F0, fr = ((w >> 8) & 0x0F) << 4;
        if (cursor.type == 0) {
            // Type 0 uses the top two bits: 0x8000 clear draws the colour, 0x8000 alone shows the
            // background, both set invert it.
            if (!(w & 0x8000)) {
                out[1] = uint8_t(fb);
                out[2] = uint8_t(fg);
                out[3] = uint8_t(fr);
            } else if (!(w & 0x4000)) {
                out[1] = bg[1];
                out[2] = bg[2];
                out[3] = bg[3];
            } else {
                out[1] = uint8_t(~bg[1]);
                out[2] = uint8_t(~bg[2]);
                out[3] = uint8_t(~bg[3]);
            }
        } else {
            // The top four bits are the opacity in fifteenths: 5 with colour 240 over background
            // 60 gives (60 * 10 + 240 * 5) / 15 = 120.
            int a = w >> 12;
            out[1] = uint8_t((bg[1] * (15 - a) + fb * a) / 15);
            out[2] = uint8_t((bg[2] * (15 - a) + fg * a) / 15);
            out[3] = uint8_t((bg[3] * (15 - a) + fr * a) / 15);
        }
    }
    return true;
}

unsigned char* AstVideoDecoder::GetDecodedFrame() { return frame; }

// ---- encoding 87 ----

Ast2100VideoDecoder::Ast2100VideoDecoder(Decodeinfo i, unsigned char* s, unsigned char* f) : AstVideoDecoder(i, s, f) {}

Ast2100VideoDecoder::~Ast2100VideoDecoder() { delete impl; }

bool Ast2100VideoDecoder::Decode(UpdateBlocks_t& blocks) {
    if (impl == nullptr) {
        impl = new ast2100(stream, frame);
        impl->displayWords = displayWords;
    }
    // Asked once impl exists, so the answer is the stream decoder's own.
    TakeFrame(DecodesWhileReceiving());
    int r = impl->decode(info, blocks);
    decodeInfo.level = info.lumaSelector;
    decodeInfo.mode = info.mode;
    return r != 0;
}

bool Ast2100VideoDecoder::SetFrame(unsigned char* f) {
    frame = f;
    if (impl != nullptr) impl->imageData = f;
    return true;
}

// The first frame builds the stream decoder, so it is read whole.
bool Ast2100VideoDecoder::DecodesWhileReceiving() const { return impl != nullptr && impl->DecodesWhileReceiving(); }

// Returns whether the request was met: turning words on without the fast path leaves them off and
// gives false, while turning them off succeeds either way.
bool Ast2100VideoDecoder::SetDisplayWords(bool on) {
    bool can = impl != nullptr ? impl->FastPathOn() : ast2100::FastPathSupported();
    displayWords = on && can;
    if (impl != nullptr) impl->displayWords = displayWords;
    return displayWords == on;
}

// ---- encoding 88 ----

AstJpegVideoDecoder::AstJpegVideoDecoder(Decodeinfo i, unsigned char* s, unsigned char* f) : AstVideoDecoder(i, s, f) {}

AstJpegVideoDecoder::~AstJpegVideoDecoder() { delete impl; }

bool AstJpegVideoDecoder::Decode(UpdateBlocks_t& blocks) {
    if (impl == nullptr) impl = new ast_jpeg(stream, frame);
    // This format is decoded only from a whole payload, so a feed is drained first.
    TakeFrame(false);
    int r = impl->decode(info, blocks);
    decodeInfo.level = info.lumaSelector;
    decodeInfo.mode = info.mode;
    // Without an entry the viewer would never repaint.
    if (r != 0 && blocks.count == 0 && blocks.rects != nullptr) {
        blocks.rects[0] = UpdateBlock{-1, -1, 16, 16};
        blocks.count = 1;
    }
    return r != 0;
}

bool AstJpegVideoDecoder::SetFrame(unsigned char* f) {
    frame = f;
    if (impl != nullptr) impl->imageData = f;
    return true;
}
