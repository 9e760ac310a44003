#include "RFBScreen.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <utility>

#include "protocol/HostCallbacks.h"
#include "protocol/NtwStream.h"
#include "protocol/WireMessages.h"
#include "video/Encodings.h"

namespace {

class Locked {
public:
    explicit Locked(pthread_mutex_t& m) : m_(m) { pthread_mutex_lock(&m_); }
    ~Locked() { pthread_mutex_unlock(&m_); }

private:
    pthread_mutex_t& m_;
};

void PutBE32(unsigned char* p, uint32_t v) {
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}

// Decoders work with a non-negative width and height; -32768 has no such form.
bool MakeNonNegative(Decodeinfo& info) {
    int16_t w = int16_t(info.width), h = int16_t(info.height);
    if (w == INT16_MIN || h == INT16_MIN) return false;
    if (w < 0) info.width = uint16_t(-w);
    if (h < 0) info.height = uint16_t(-h);
    return true;
}

}  // namespace

RFBScreen::RFBScreen(RMProtocol* p)
    : RMScreen(p),
      frame(nullptr),
      stream(nullptr),
      frontGround(nullptr),
      overlayMode(0),
      cursorPosPending(false),
      cursorShapeValid(false),
      cursorShape{},
      cursorRect{},
      cursorType(0),
      decoder(nullptr) {
    if (protocol != nullptr) protocol->screen = this;
    // Zeroed as the system hands it out: pages are touched only as payloads fill them.
    stream = static_cast<unsigned char*>(std::calloc(kPayloadBufferSize, 1));
    if (stream == nullptr) throw std::bad_alloc();
    pthread_mutex_init(&lock, nullptr);
}

RFBScreen::~RFBScreen() {
    delete decoder;  // the process-wide one clears RMDecoder::DecoderHandle
    decoder = nullptr;
    std::free(stream);
    pthread_mutex_destroy(&lock);
}

void RFBScreen::SendCode(unsigned char code) {
    NtwStream* s = protocol->stream;
    s->StreamWriteStart();
    s->StreamWrite8(code);
    s->StreamWriteFlush();
}

bool RFBScreen::SetPowerOnOff(unsigned char action) {
    NtwStream* s = protocol->stream;
    s->StreamWriteStart();
    s->StreamWrite8(wire::kPowerAction);
    s->StreamWrite8(action);
    s->StreamWriteFlush();
    return true;
}

bool RFBScreen::ScreenUpdate(ScreenReqInfo_t req) {
    NtwStream* s = protocol->stream;
    s->StreamWriteStart();
    s->StreamWrite8(wire::kUpdateRequest);
    s->StreamWrite8((unsigned char)req.incremental);
    s->StreamWrite16((unsigned short)req.x);
    s->StreamWrite16((unsigned short)req.y);
    s->StreamWrite16((unsigned short)req.width);
    s->StreamWrite16((unsigned short)req.height);
    s->StreamWriteFlush();
    // The cursor-position request is a message of its own.
    if (cursorPosPending.load()) {
        GetCursorPos();
        cursorPosPending = false;
    }
    return true;
}

bool RFBScreen::ScreenCalibration() {
    NtwStream* s = protocol->stream;
    s->StreamWriteStart();
    s->StreamWrite8(wire::kCalibration);
    s->StreamWrite8(1);
    s->StreamWriteFlush();
    return true;
}

bool RFBScreen::ScreenSetPosition(ScreenPos_t pos) {
    NtwStream* s = protocol->stream;
    s->StreamWriteStart();
    s->StreamWrite8(wire::kScreenPosition);
    s->StreamWrite32(uint32_t(pos.x));
    s->StreamWrite32(uint32_t(pos.y));
    s->StreamWriteFlush();
    return true;
}

bool RFBScreen::GetCursorPos() {
    SendCode(wire::kCursorPositionRequest);
    return true;
}

bool RFBScreen::ScreenSetInfo(ScreenInfo_t info) {
    {
        Locked g(lock);
        if (info.level == screenInfo.level && info.mode == screenInfo.mode) return true;
        // The block list is the screen's own storage; a caller's copy never replaces it.
        UpdateBlocks_t own = screenInfo.blocks;
        screenInfo = info;
        screenInfo.blocks = own;
    }
    NtwStream* s = protocol->stream;
    s->StreamWriteStart();
    s->StreamWrite8(wire::kVideoSettings);
    s->StreamWrite16((unsigned short)info.level);
    s->StreamWrite16((unsigned short)info.mode);
    s->StreamWriteFlush();
    return true;
}

// Caller holds lock. The update's pixels must fit Java's frame buffer, or nothing is decoded.
bool RFBScreen::FrameFits(const Decodeinfo& info) const {
    if (frame == nullptr) return false;
    uint64_t need = uint64_t(info.width) * uint64_t(info.height) * 4u;
    return need <= frameCapacity;
}

// Caller holds lock and has refreshed decoder->decodeInfo and payloadLength.
bool RFBScreen::DecodeLocked() {
    if (!MakeNonNegative(decoder->decodeInfo) || !FrameFits(decoder->decodeInfo)) return false;
    decoder->frameCapacity = frameCapacity;
    if (pair.Enabled()) {
        if (displayFrames && !decoder->SetDisplayWords(true)) {
            LeaveDisplayFrames();
        } else if (decoder->SetFrame(pair.Back())) {
            // The frame may change the sub-sampling and with it the row stride: the widest.
            uint64_t wide = std::max<uint64_t>(RowStride(), (uint64_t(decoder->decodeInfo.width) + 15) / 16 * 16);
            FrameTurns::Geometry g{decoder->decodeInfo.width, decoder->decodeInfo.height, size_t(wide) * 4u};
            pair.Begin(g, decoder->ListsEveryBlock() &&
                              FrameTurns::ListCannotOverflow(decoder->decodeInfo.width, decoder->decodeInfo.height));
        } else if (displayFrames) {
            LeaveDisplayFrames();
        } else {
            // This screen's decoder keeps the first buffer, which is still the front.
            pair.Disable();
        }
    }
    auto finishPair = [this](bool ok) {
        if (!pair.Enabled()) return;
        FrameTurns::Geometry g{decoder->decodeInfo.width, decoder->decodeInfo.height, size_t(RowStride()) * 4u};
        int n = int(std::min<uint64_t>(screenInfo.blocks.count, kMaxUpdateBlocks));
        pair.Finish(g, screenInfo.blocks.rects, n, ok);
    };
    bool ok;
    // The payload reads a streaming decoder makes meanwhile count as reads, not as decode.
    const uint64_t read0 = readNs.load(std::memory_order_relaxed);
    const auto t0 = std::chrono::steady_clock::now();
    try {
        ok = decoder->Decode(screenInfo.blocks);
    } catch (...) {
        finishPair(false);  // what it wrote is in the back buffer, now the front
        throw;
    }
    const uint64_t took =
        uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
    const uint64_t reading = readNs.load(std::memory_order_relaxed) - read0;
    decodeNs.fetch_add(took > reading ? took - reading : 0, std::memory_order_relaxed);
    decodes.fetch_add(1, std::memory_order_relaxed);
    if (ok) decodedUpdates++;
    screenInfo.level = decoder->decodeInfo.level;
    screenInfo.mode = decoder->decodeInfo.mode;
    if (const EncodingInfo* e = FindEncoding(screenInfo.encoding))
        blockSize = e->BlockAfter(screenInfo.mode, blockSize);
    finishPair(ok);
    return ok;
}

// Caller holds lock. Row stride of the frame buffer in pixels as the decoder lays it out.
uint64_t RFBScreen::RowStride() const {
    const EncodingInfo* e = FindEncoding(screenInfo.encoding);
    int64_t w = screenInfo.width;
    if (e == nullptr) return w > 0 ? uint64_t(w) : 0;
    return e->RowStride(w, blockSize != 0 ? blockSize : e->blockSize);
}

uint64_t RFBScreen::DecodedUpdates() {
    Locked g(lock);
    return decodedUpdates;
}

RFBScreen::DecodeTimes RFBScreen::Times() const {
    DecodeTimes t;
    t.decodeNs = decodeNs.load(std::memory_order_relaxed);
    t.readNs = readNs.load(std::memory_order_relaxed);
    t.decodes = decodes.load(std::memory_order_relaxed);
    return t;
}

uint64_t RFBScreen::FrameRowStride() {
    Locked g(lock);
    // The decoders take a negative side by its magnitude.
    int64_t w = int16_t(screenInfo.width);
    if (w < 0) w = -w;
    const EncodingInfo* e = FindEncoding(screenInfo.encoding);
    if (e == nullptr) return uint64_t(w);
    return e->RowStride(w, blockSize != 0 ? blockSize : e->blockSize);
}

uint32_t RFBScreen::FrameEncoding() {
    Locked g(lock);
    return screenInfo.encoding;
}

void RFBScreen::DiscardPayload(uint32_t len) {
    protocol->stream->StreamReadSkip(len);
    Locked g(lock);
    screenInfo.blocks.count = 0;
    // A stored payload is superseded by this update even though this one is not kept.
    if (decoder != nullptr) decoder->pendingDecode = 0;
}

namespace {

// A payload read from the protocol stream while it is decoded: each More takes what the
// socket holds, so the decoder waits only when it has caught up with the transfer.
class StreamFeed final : public PayloadFeed {
public:
    StreamFeed(NtwStream* s, unsigned char* buf, uint32_t len, std::function<void()> onIn,
               std::atomic<uint64_t>& readTime)
        : stream(s), buffer(buf), whenIn(std::move(onIn)), readNs(readTime) {
        length = len;
    }
    uint32_t More(uint32_t n) override {
        if (n > length) n = length;
        if (have < n) {
            const auto t0 = std::chrono::steady_clock::now();
            while (have < n) {
                int got = stream->StreamRecv(buffer + have, length - have);
                if (got < 1) break;  // the source has nothing more (playback without a file)
                have += uint32_t(got);
            }
            readNs.fetch_add(uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now() - t0)
                                          .count()),
                             std::memory_order_relaxed);
        }
        if (have == length && whenIn) std::exchange(whenIn, nullptr)();
        return have;
    }

private:
    NtwStream* stream;
    unsigned char* buffer;
    std::function<void()> whenIn;  // once, when the last byte is in
    std::atomic<uint64_t>& readNs;
};

// Smaller payloads are read whole: there is little transfer to overlap.
constexpr uint32_t kDecodeWhileReceivingFrom = 16384;

}  // namespace

bool RFBScreen::ScreenDecode() {
    NtwStream* s = protocol->stream;
    s->StreamReadSkip(3);
    uint16_t x = s->StreamRead16();
    uint16_t y = s->StreamRead16();
    uint16_t w = s->StreamRead16();
    uint16_t h = s->StreamRead16();
    uint32_t encoding = s->StreamRead32();

    Decodeinfo info{x, y, w, h, encoding, 0, 0};
    // A decoder keeps the frame pointer it was built with, so none is built before the
    // frame buffer is known.
    RMDecoder* d = decoder;
    if (frame != nullptr && !ownDecoder) {
        d = RMDecoder::GetDecoder(info, stream, frame);
    } else if (frame != nullptr && d == nullptr) {
        if (const EncodingInfo* e = FindEncoding(encoding)) {
            d = e->create(info, stream, frame);
            if (d != nullptr) d->privateDecoder = true;
        }
    }
    {
        Locked g(lock);
        screenInfo.width = int16_t(w);
        screenInfo.height = int16_t(h);
        screenInfo.encoding = encoding;
        decoder = d;
        if (decoder != nullptr) decoder->decodeInfo = info;
    }

    uint32_t mode = s->StreamRead32();
    if (mode == 1 && overlayMode.load() == 0) {
        cursorPosPending = true;
        cursorShapeValid = false;
    }
    overlayMode = mode;

    int32_t len = int32_t(s->StreamRead32());
    if (len < 1) return false;

    Decodeinfo fit = info;
    bool fits = MakeNonNegative(fit);
    {
        Locked g(lock);
        fits = fits && FrameFits(fit);
    }
    if (decoder == nullptr || uint32_t(len) > kPayloadBufferSize || !fits) {
        // Read so the stream stays in step; nothing is decoded.
        DiscardPayload(uint32_t(len));
        return false;
    }

    // A deferred decode on another thread may be reading stream: replace it under lock.
    Locked g(lock);
    decoder->decodeInfo.width = fit.width;
    decoder->decodeInfo.height = fit.height;
    decoder->pendingDecode = 0;
    screenInfo.blocks.count = 0;
    if (overlayMode.load() == 0 && uint32_t(len) >= kDecodeWhileReceivingFrom && decoder->DecodesWhileReceiving()) {
        std::function<void()> whenIn;
        if (payloadIn) whenIn = [this, w, h] { payloadIn(int16_t(w), int16_t(h)); };
        StreamFeed feed(s, stream, uint32_t(len), std::move(whenIn), readNs);
        feed.More(kDecodeWhileReceivingFrom);
        decoder->payloadLength = uint32_t(len);
        decoder->feed = &feed;
        bool ok;
        try {
            ok = DecodeLocked();
        } catch (...) {
            // A read failed (the streaming decoder itself does not throw): the stream is
            // broken either way, as when a whole read fails.
            decoder->feed = nullptr;
            decoder->payloadLength = feed.have;
            throw;
        }
        decoder->feed = nullptr;
        // The decoder may stop before the end: the rest is read all the same, so that the
        // stream stays in step and the buffer holds the whole payload, as without a feed.
        decoder->payloadLength = feed.More(uint32_t(len));
        return ok;
    }
    const auto r0 = std::chrono::steady_clock::now();
    decoder->payloadLength = s->StreamRead(stream, uint32_t(len));
    readNs.fetch_add(
        uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - r0).count()),
        std::memory_order_relaxed);
    if (overlayMode.load() != 0) {
        decoder->pendingDecode = 1;
        return false;
    }
    if (payloadIn && decoder->payloadLength == uint32_t(len)) payloadIn(int16_t(w), int16_t(h));
    return DecodeLocked();
}

ScreenInfo_t RFBScreen::ScreenGetInfo() {
    Locked g(lock);
    if (overlayMode.load() != 0 && decoder != nullptr) {
        if (decoder->pendingDecode != 0) {
            // Cleared first: a payload whose decode throws is not decoded again.
            decoder->pendingDecode = 0;
            DecodeLocked();
        }
        decoder->pendingDecode = 0;
    }
    return screenInfo;
}

bool RFBScreen::ScreenCursorPosProc() {
    NtwStream* s = protocol->stream;
    cursorRect.x = int32_t(s->StreamRead32());
    cursorRect.y = int32_t(s->StreamRead32());
    cursorRect.width = int32_t(s->StreamRead32());
    cursorRect.height = int32_t(s->StreamRead32());

    if (s->StreamRead32() == 1) {
        cursorType = s->StreamRead32();
        int64_t words = (cursorRect.width > 0 && cursorRect.height > 0)
                            ? int64_t(cursorRect.width) * int64_t(cursorRect.height)
                            : 0;
        if (words <= kMaxCursorWords) {
            unsigned char raw[kMaxCursorWords * 2] = {};
            s->StreamRead(raw, unsigned(words * 2));
            for (int64_t i = 0; i < words; i++) cursorShape[i] = uint16_t(raw[2 * i] | (raw[2 * i + 1] << 8));
            cursorShapeValid = true;
        } else {
            // Too large to keep: consumed so the stream stays in step, and no cursor is shown.
            uint64_t left = uint64_t(words) * 2u;
            while (left > 0) {
                unsigned chunk = left > 0x40000000u ? 0x40000000u : unsigned(left);
                s->StreamReadSkip(chunk);
                left -= chunk;
            }
            cursorShapeValid = false;
        }
    }

    if (overlayMode.load() == 1) {
        GetCursorPos();
        getQuickCursor();
    }
    return true;
}

void RFBScreen::GetScreenUILang() {
    NtwStream* s = protocol->stream;
    int a = int(s->StreamRead32());
    int b = int(s->StreamRead32());
    getScreenUILangConfig(a, b);
}

void RFBScreen::ScreenSetFrameBuff(unsigned char* frameBuf, unsigned char* cursorBuf) {
    // Capacities unknown: such buffers are never written.
    ScreenSetFrameBuffSized(frameBuf, 0, cursorBuf, 0);
}

void RFBScreen::ScreenSetFrameBuffSized(unsigned char* frameBuf, size_t frameBytes, unsigned char* cursorBuf,
                                        size_t cursorBytes) {
    Locked g(lock);
    if (frame == nullptr) {
        frame = frameBuf;
        frameCapacity = frameBuf != nullptr ? frameBytes : 0;
    }
    frontGround = cursorBuf;
    cursorCapacity = cursorBuf != nullptr ? cursorBytes : 0;
}

unsigned char* RFBScreen::ScreenGetFreame() { return frame; }

bool RFBScreen::ScreenSetSecondFrame(unsigned char* frameBuf, size_t frameBytes) {
    Locked g(lock);
    if (frame == nullptr || frameCapacity == 0 || frameBuf == nullptr || frameBytes < frameCapacity || displayFrames)
        return false;
    pair.Set(frame, frameBuf, frameCapacity);
    return true;
}

int RFBScreen::FrontFrame() {
    Locked g(lock);
    return pair.Enabled() && !displayFrames ? pair.FrontIndex() : -1;
}

bool RFBScreen::ScreenSetDisplayFrames(unsigned char* base, size_t bytesEach, int count) {
    Locked g(lock);
    if (frame == nullptr || frameCapacity == 0 || base == nullptr || bytesEach < frameCapacity || count < 2 ||
        count > FrameTurns::kMaxBuffers)
        return false;
    unsigned char* images[FrameTurns::kMaxBuffers];
    for (int i = 0; i < count; i++) images[i] = base + size_t(i) * bytesEach;
    // Two frame buffers taking turns end here: the images start from the newest frame.
    if (pair.Enabled() && pair.Front() != frame) std::memcpy(frame, pair.Front(), frameCapacity);
    pair.SetDisplay(images, count, frameCapacity, frame);
    if (decoder != nullptr) decoder->SetFrame(frame);
    displayFrames = true;
    return true;
}

void RFBScreen::ChooseDisplayFrame(int index) {
    Locked g(lock);
    if (displayFrames) pair.ChooseBack(index);
}

int RFBScreen::DisplayFront() {
    Locked g(lock);
    return displayFrames ? pair.FrontIndex() : -1;
}

// Caller holds lock. Back to the frame buffer, which takes the newest frame from its image
// as far as frames have reached (none before the first).
void RFBScreen::LeaveDisplayFrames() {
    FrameTurns::FromDisplayWords(pair.Front(), frame, pair.Extent());
    decoder->SetDisplayWords(false);
    decoder->SetFrame(frame);
    pair.Disable();
    displayFrames = false;
}

bool RFBScreen::ScreenGetRect(ScreenReqInfo_t rect, unsigned char* out) {
    Locked g(lock);
    int64_t x = rect.x, y = rect.y, w = rect.width, h = rect.height;
    int64_t sw = screenInfo.width, sh = screenInfo.height;
    if (x + w > sw || y + h > sh) return false;
    if (frame == nullptr || x < 0 || y < 0 || uint64_t(x + w) > RowStride()) return false;
    if (w <= 0 || h <= 0) return true;
    // The cursor's background comes from the rows where the decoder put them.
    uint64_t stride = RowStride() * 4u;
    uint64_t end = uint64_t(y + h - 1) * stride + uint64_t(x + w) * 4u;
    if (end > frameCapacity) return false;
    for (int64_t r = 0; r < h; r++)
        std::memcpy(out + size_t(r * w * 4), Front() + size_t(uint64_t(y + r) * stride + uint64_t(x) * 4u),
                    size_t(w * 4));
    if (displayFrames) FrameTurns::FromDisplayWords(out, out, size_t(w * h) * 4u);  // into the frame's layout
    return true;
}

unsigned char* RFBScreen::GeFrontGround() {
    if (frontGround == nullptr) {
        std::puts("FrontGround == 0");
        if (frame == nullptr) std::puts("FrameBuffer == 0");
        return nullptr;
    }
    bool hasState = cursorCapacity >= 4;
    if (frame == nullptr) {
        std::puts("FrameBuffer == 0");
        if (hasState) PutBE32(frontGround, 0);
        return nullptr;
    }
    int32_t w = cursorRect.width, h = cursorRect.height;
    int64_t pixels = (w > 0 && h > 0) ? int64_t(w) * int64_t(h) : 0;
    // Shown only when the pattern covers the rectangle and the whole record fits Java's buffer.
    if (!cursorShapeValid || pixels == 0 || pixels > kMaxCursorWords ||
        uint64_t(kCursorHeader) + uint64_t(pixels) * 4u > cursorCapacity) {
        if (hasState) PutBE32(frontGround, 0);
        return nullptr;
    }

    uint32_t mode = overlayMode.load();
    PutBE32(frontGround, mode);
    PutBE32(frontGround + 4, uint32_t(cursorRect.x));
    PutBE32(frontGround + 8, uint32_t(cursorRect.y));
    PutBE32(frontGround + 12, uint32_t(w));
    PutBE32(frontGround + 16, uint32_t(h));
    if (mode == 0) return frontGround;

    std::unique_ptr<unsigned char[]> background(new unsigned char[size_t(pixels) * 4]());
    ScreenGetRect(cursorRect, background.get());  // refused at an edge: composed over black
    if (decoder != nullptr) {
        CursorInfo c{
            cursorRect.x, cursorRect.y, w, h, cursorType, cursorShape, background.get(), frontGround + kCursorHeader};
        decoder->MixedCursor(c);
    }
    return frontGround;
}
