#include "ASTVideoDecoder.h"

#include <cstring>

#include "ast2100.h"
#include "ast_jpeg.h"

ASTVideoDecoder::ASTVideoDecoder(Decodeinfo i, unsigned char* s, unsigned char* f)
    : RMDecoder(i), stream(s), frame(f), impl(nullptr) {
    info = ASTDecodeInfo{};
    pendingDecode = 0;
}

ASTVideoDecoder::~ASTVideoDecoder() {
    // ASTDecode has no virtual destructor: delete through the concrete type.
    if (impl != nullptr) {
        if (impl->get_decoderID() == 87)
            delete static_cast<ast2100*>(impl);
        else
            delete static_cast<ast_jpeg*>(impl);
    }
    impl = nullptr;
}

bool ASTVideoDecoder::Decode(UpdateBlocks_t& blocks) {
    info.encoding = decodeInfo.encoding;
    info.x = decodeInfo.x;
    info.y = decodeInfo.y;
    info.width = decodeInfo.width;
    info.height = decodeInfo.height;
    info.payloadLength = payloadLength;
    info.frameCapacity = frameCapacity;
    info.feed = feed;
    if (impl == nullptr) {
        if (info.encoding == 88) {
            impl = new ast_jpeg(stream, frame);
            implIsJpeg = true;
        }
        if (info.encoding == 87) {
            auto* d = new ast2100(stream, frame);
            d->displayWords = displayWords;
            impl = d;
        }
        // Any other encoding has no decoder here: the frame fails.
    }
    if (impl == nullptr) return false;
    if (info.feed != nullptr && !DecodesWhileReceiving()) {
        info.payloadLength = info.feed->More(info.feed->length);
        info.feed = nullptr;
    }
    int r = impl->decode(info, blocks);
    decodeInfo.level = info.lumaSelector;
    decodeInfo.mode = info.mode;
    // The older stream lists no blocks; without an entry the viewer would never repaint.
    if (r != 0 && implIsJpeg && blocks.count == 0 && blocks.rects != nullptr) {
        blocks.rects[0] = UpdateBlock{-1, -1, 16, 16};
        blocks.count = 1;
    }
    return r != 0;
}

bool ASTVideoDecoder::MixedCursor(CursorInfo cursor) {
    int64_t n = int64_t(cursor.width) * int64_t(cursor.height);
    if (n <= 0 || cursor.shape == nullptr || cursor.background == nullptr || cursor.output == nullptr) return true;
    for (int64_t i = 0; i < n; i++) {
        uint16_t w = cursor.shape[i];
        const unsigned char* bg = cursor.background + 4 * i;
        unsigned char* out = cursor.output + 4 * i;
        int fb = (w & 0x000F) << 4, fg = w & 0x00F0, fr = ((w >> 8) & 0x0F) << 4;
        if (cursor.type == 0) {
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
            int a = w >> 12;
            out[1] = uint8_t((bg[1] * (15 - a) + fb * a) / 15);
            out[2] = uint8_t((bg[2] * (15 - a) + fg * a) / 15);
            out[3] = uint8_t((bg[3] * (15 - a) + fr * a) / 15);
        }
    }
    return true;
}

unsigned char* ASTVideoDecoder::GetDecodedFrame() { return frame; }

ast2100* ASTVideoDecoder::ast2100Impl() const {
    return impl != nullptr && !implIsJpeg ? static_cast<ast2100*>(impl) : nullptr;
}

// Only AST2100's fast path decodes while the payload arrives; the first frame builds the
// stream decoder, so it is read whole.
bool ASTVideoDecoder::DecodesWhileReceiving() const {
    const ast2100* d = ast2100Impl();
    return d != nullptr && d->DecodesWhileReceiving();
}

bool ASTVideoDecoder::SetFrame(unsigned char* f) {
    frame = f;
    if (impl != nullptr) impl->imageData = f;
    return true;
}

// Only AST2100's fast path writes display words; before the first frame the encoding says
// which stream decoder it will be.
bool ASTVideoDecoder::SetDisplayWords(bool on) {
    ast2100* d = ast2100Impl();
    bool can = impl != nullptr ? d != nullptr && d->FastPathOn() : decodeInfo.encoding == 87 && ast2100::FastPathSupported();
    displayWords = on && can;
    if (d != nullptr) d->displayWords = displayWords;
    return displayWords == on;
}

// AST2100 lists each block it writes, and replaces the list by a whole-frame entry only when
// it overflows; the older JPEG stream lists none.
bool ASTVideoDecoder::ListsEveryBlock() const {
    return impl != nullptr ? !implIsJpeg : decodeInfo.encoding == 87;
}
