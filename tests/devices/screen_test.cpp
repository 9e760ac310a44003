/*
 * Tests the screen device from raw server bytes to decoded frame, cursor record and client
 * requests. Update and Cursor build messages; ScreenDecode reads an update and either decodes at
 * once or, in overlay mode 1, stores the payload for the next ScreenGetInfo. Most tests plant a
 * FakeDecoder in the global RMDecoder::DecoderHandle before the first update, while
 * RealDecoderTest and BigFrameTest run the decoders the factory builds. The screen's lock guards
 * the payload buffer between threads, so several tests check that it is held while reading and
 * free after a failure.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "MemSocket.h"
#include "base/ErrMsg.h"
#include "protocol/HostCallbacks.h"
#include "protocol/NtwStream.h"
#include "protocol/RMProtocol.h"
#include "../video/ast/AstHarness.h"
#include "encoders/Ast2100Encoder.h"
#include "devices/RFBScreen.h"
#include "video/ast/ast2100.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Server bytes, big-endian as on the wire.
struct Wire {
    Bytes b;
    Wire& u8(uint32_t v) {
        b.push_back(uint8_t(v));
        return *this;
    }
    // Each step keeps only the low byte in the end, so wider or negative values need no masking
    // before they are passed in.
    Wire& u16(uint32_t v) { return u8(v >> 8).u8(v); }
    Wire& u32(uint32_t v) { return u16(v >> 16).u16(v); }
    Wire& raw(const Bytes& v) {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
};

// Framebuffer update after its type byte.
Bytes Update(uint16_t w, uint16_t h, uint32_t encoding, uint32_t overlay, int32_t len, const Bytes& payload = {},
             uint16_t x = 0, uint16_t y = 0) {
    // A padding byte, a rectangle count of 1, position, size, encoding, overlay mode and length
    // make a 23-byte header. The length is given apart from the payload, so a test can announce
    // more bytes than it supplies.
    return Wire().u8(0).u16(1).u16(x).u16(y).u16(w).u16(h).u32(encoding).u32(overlay).u32(uint32_t(len)).raw(payload).b;
}

// Cursor message after its type byte; pattern words go low byte first.
Bytes Cursor(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t flag, uint32_t type = 0,
             const std::vector<uint16_t>& words = {}) {
    Wire m;
    m.u32(uint32_t(x)).u32(uint32_t(y)).u32(uint32_t(w)).u32(uint32_t(h)).u32(flag);
    // Only flag 1 brings a type and a pattern; for any other flag the message ends after 20 bytes.
    if (flag == 1) {
        m.u32(type);
        for (uint16_t v : words) m.u8(v & 0xFF).u8(v >> 8);
    }
    return m.b;
}

uint32_t BE32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Records what the screen hands a decoder; writes a recognisable result.
class FakeDecoder : public RMDecoder {
public:
    // One Decode call as the screen prepared it. payload is copied on entry and payloadAtEnd after
    // the duringDecode hook, so a difference between them means that the buffer changed under a
    // running decode.
    struct Call {
        Decodeinfo info;
        uint32_t payloadLength;
        size_t frameCapacity;
        Bytes payload;
        Bytes payloadAtEnd;
    };
    // Points into the screen's own payload buffer, which has to outlive this decoder.
    unsigned char* stream;
    std::vector<Call> calls;
    std::vector<CursorInfo> cursors;
    std::vector<Bytes> backgrounds;
    std::vector<UpdateBlock> writeBlocks;
    bool result = true;
    uint32_t outLevel = 0, outMode = 0;
    bool throwOnDecode = false;
    std::function<void()> duringDecode;

    explicit FakeDecoder(unsigned char* s) : RMDecoder(Decodeinfo{}), stream(s) {}

    // The call is recorded before the hook and before the throw, so a failing decode still counts
    // in calls. Blocks, level and mode are written only when it does not throw.
    bool Decode(UpdateBlocks_t& blocks) override {
        calls.push_back({decodeInfo, payloadLength, frameCapacity, Bytes(stream, stream + payloadLength), {}});
        if (duringDecode) duringDecode();
        calls.back().payloadAtEnd.assign(stream, stream + payloadLength);
        if (throwOnDecode) throw ErrMsg(-3, "Not Support Multi-Session!\n");
        for (size_t i = 0; i < writeBlocks.size(); i++) {
            blocks.rects[i] = writeBlocks[i];
            blocks.count = i + 1;
        }
        // The screen picks up level and mode from decodeInfo after the decode, which is how they
        // reach ScreenGetInfo.
        decodeInfo.level = outLevel;
        decodeInfo.mode = outMode;
        return result;
    }
    // Keeps a copy of the background and fills exactly width * height * 4 output bytes with 0xAB,
    // so a byte beyond the image keeps its earlier filling.
    bool MixedCursor(CursorInfo c) override {
        cursors.push_back(c);
        backgrounds.emplace_back(c.background, c.background + size_t(c.width) * size_t(c.height) * 4);
        std::memset(c.output, 0xAB, size_t(c.width) * size_t(c.height) * 4);
        return true;
    }
};

// Test socket that lets a test look at the screen while the payload is being read.
class TapSocket : public MemSocket {
public:
    std::function<void(size_t pendingBefore)> onRecv;

protected:
    int NetRecv(unsigned char* buf, int len) override {
        // Runs before any byte is taken, so the count passed on still includes the piece about to
        // be read.
        if (onRecv) onRecv(pending());
        return MemSocket::NetRecv(buf, len);
    }
};

// The host callbacks are plain function pointers, and a lambda that captures cannot become one, so
// the results land in globals that the fixture resets.
int g_quickCursor = 0;
int g_langA = 0, g_langB = 0, g_langCalls = 0;

constexpr int kW = 64, kH = 48;

struct ScreenTest : ::testing::Test {
    TapSocket* sock = new TapSocket();
    RMProtocol proto;
    // Exactly 64 * 48 * 4 = 12288 bytes, with no slack: one extra row already exceeds it.
    Bytes frame = Bytes(size_t(kW) * kH * 4);
    // Room for the header and the largest pattern the screen keeps, at four bytes a pixel. The
    // 0xEE filling shows which bytes were written.
    Bytes cursorBuf = Bytes(RFBScreen::kCursorHeader + RFBScreen::kMaxCursorWords * 4, 0xEE);
    RFBScreen* screen = nullptr;
    FakeDecoder* fake = nullptr;

    ScreenTest() {
        proto.stream = new NtwStream(sock);
        screen = new RFBScreen(&proto);
        screen->ScreenSetFrameBuffSized(frame.data(), frame.size(), cursorBuf.data(), cursorBuf.size());
        g_quickCursor = 0;
        g_langCalls = 0;
        g_hostCallbacks = HostCallbacks{};
        g_hostCallbacks.getQuickCursor = [] { g_quickCursor++; };
        g_hostCallbacks.getScreenUILangConfig = [](int a, int b) {
            g_langA = a;
            g_langB = b;
            g_langCalls++;
        };
    }
    // The screen goes first because it destroys the decoder it adopted and clears the handle.
    // Whatever the handle still holds was never adopted. The stream goes last.
    ~ScreenTest() override {
        delete screen;
        delete RMDecoder::DecoderHandle;  // a fake the screen never adopted
        delete proto.stream;
        g_hostCallbacks = HostCallbacks{};
    }

    // Must run before the first update, since the screen adopts whatever decoder the handle holds
    // and builds one only if there is none. After adoption the screen owns the fake, so a test
    // with a new screen has to call this again.
    FakeDecoder* UseFake() {
        fake = new FakeDecoder(screen->stream);
        RMDecoder::DecoderHandle = fake;
        return fake;
    }
    bool Decode(const Bytes& msg) {
        sock->feed(msg);
        return screen->ScreenDecode();
    }
    bool CursorMsg(const Bytes& msg) {
        sock->feed(msg);
        return screen->ScreenCursorPosProc();
    }
    // The byte after a message proves the message was consumed exactly.
    void ExpectInStep() {
        // The caller has to append the 0x5A itself. A message read too short leaves more than one
        // byte here, and one read too far leaves none.
        ASSERT_EQ(sock->pending(), 1u);
        EXPECT_EQ(proto.stream->StreamRead8(), 0x5A);
    }
};

TEST_F(ScreenTest, RegistersWithProtocolAndStartsEmpty) {
    EXPECT_EQ(proto.screen, screen);
    EXPECT_EQ(screen->overlayMode.load(), 0u);
    EXPECT_FALSE(screen->cursorShapeValid);
    EXPECT_EQ(screen->decoder, nullptr);
    EXPECT_EQ(screen->ScreenGetInfo().blocks.count, 0u);
}

TEST_F(ScreenTest, HeaderFieldsReachScreenInfoAndDecoder) {
    struct Case {
        uint16_t w, h;
        // Sizes arrive as 16 bits and are read as signed: 0xFFF0 is -16 in the screen's
        // information, while the decoder gets 16. Likewise 0xFFE8 is -24 and reaches the decoder
        // as 24.
        int32_t infoW, infoH;
        uint16_t decW, decH;
    } cases[] = {
        {32, 24, 32, 24, 32, 24},
        {0xFFF0, 0x0010, -16, 16, 16, 16},  // negative width: the decoder works with 16
        {0x0010, 0xFFE8, 16, -24, 16, 24},
        {0, 0, 0, 0, 0, 0},
    };
    UseFake();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        size_t before = fake->calls.size();
        // The last payload byte changes with the width, so a payload left from the case before
        // would usually not match.
        Bytes payload = {1, 2, 3, uint8_t(c.w)};
        EXPECT_TRUE(Decode(Update(c.w, c.h, 89, 0, 4, payload, 7, 9)));
        ScreenInfo_t info = screen->ScreenGetInfo();
        EXPECT_EQ(info.width, c.infoW);
        EXPECT_EQ(info.height, c.infoH);
        EXPECT_EQ(info.encoding, 89u);
        ASSERT_EQ(fake->calls.size(), before + 1);
        const FakeDecoder::Call& call = fake->calls.back();
        EXPECT_EQ(call.info.x, 7);
        EXPECT_EQ(call.info.y, 9);
        EXPECT_EQ(call.info.width, c.decW);
        EXPECT_EQ(call.info.height, c.decH);
        EXPECT_EQ(call.info.encoding, 89u);
        EXPECT_EQ(call.info.level, 0u);
        EXPECT_EQ(call.payloadLength, 4u);
        EXPECT_EQ(call.frameCapacity, frame.size());
        EXPECT_EQ(call.payload, payload);
    }
    EXPECT_EQ(sock->pending(), 0u);
}

TEST_F(ScreenTest, DecodeResultLevelModeAndBlocks) {
    UseFake();
    fake->writeBlocks = {{1, 2, 16, 16}, {3, 0, 16, 16}};
    fake->outLevel = 5;
    fake->outMode = 444;
    EXPECT_TRUE(Decode(Update(kW, kH, 87, 0, 1, {9})));
    ScreenInfo_t info = screen->ScreenGetInfo();
    EXPECT_EQ(info.level, 5u);
    EXPECT_EQ(info.mode, 444u);
    ASSERT_EQ(info.blocks.count, 2u);
    // Copying the information does not copy the rectangles: the returned structure points at the
    // screen's own array, and a later decode changes what it shows.
    EXPECT_EQ(info.blocks.rects, screen->screenInfo.blocks.rects);
    EXPECT_EQ(info.blocks.rects[1].x, 3);

    fake->result = false;
    // With nothing to write, the fake leaves count alone, so the 0 seen below comes from the
    // screen's reset.
    fake->writeBlocks.clear();
    EXPECT_FALSE(Decode(Update(kW, kH, 87, 0, 1, {9}))) << "Decode's result is passed on";
    EXPECT_EQ(screen->ScreenGetInfo().blocks.count, 0u) << "count is reset before each decode";
}

TEST_F(ScreenTest, NoPayloadKeepsBlocksButRefreshesHeader) {
    UseFake();
    fake->writeBlocks = {{0, 0, 16, 16}};
    ASSERT_TRUE(Decode(Update(kW, kH, 89, 0, 1, {0})));
    // Zero and negative lengths both mean that no payload follows. The header is still taken over,
    // but the earlier block list stays because no new picture replaced it.
    for (int32_t len : {0, -5}) {
        SCOPED_TRACE(len);
        Bytes msg = Update(0xFFF0, 0x0300, 89, 2, len);
        msg.push_back(0x5A);
        EXPECT_FALSE(Decode(msg));
        ExpectInStep();
        EXPECT_EQ(fake->calls.size(), 1u);
        EXPECT_EQ(screen->ScreenGetInfo().blocks.count, 1u);
        // The new size is visible at once: 0xFFF0 reads as -16 and 0x0300 is 768.
        EXPECT_EQ(screen->screenInfo.width, -16);
        EXPECT_EQ(screen->screenInfo.height, 768);
        EXPECT_EQ(fake->decodeInfo.width, 0xFFF0) << "header copied, not yet made non-negative";
        EXPECT_EQ(screen->overlayMode.load(), 2u);
        Decode(Update(kW, kH, 89, 0, 0));  // back to mode 0 for the next case
    }
}

TEST_F(ScreenTest, DeferredDecodeRunsOnceWithLatestPayload) {
    UseFake();
    fake->outLevel = 3;
    // Overlay mode 1 stores the payload and returns false; pendingDecode marks it for
    // ScreenGetInfo.
    EXPECT_FALSE(Decode(Update(kW, kH, 87, 1, 2, {1, 1})));
    EXPECT_EQ(fake->pendingDecode, 1u);
    // The second payload overwrites the first, as there is one buffer and no queue.
    EXPECT_FALSE(Decode(Update(kW, kH, 87, 1, 3, {2, 2, 2})));
    EXPECT_TRUE(fake->calls.empty()) << "nothing decoded while deferred";

    ScreenInfo_t info = screen->ScreenGetInfo();
    ASSERT_EQ(fake->calls.size(), 1u);
    // ScreenGetInfo ran the decode itself, and its level already appears in the information it
    // returned.
    EXPECT_EQ(fake->calls[0].payload, (Bytes{2, 2, 2}));
    EXPECT_EQ(fake->pendingDecode, 0u);
    EXPECT_EQ(info.level, 3u);
    screen->ScreenGetInfo();
    EXPECT_EQ(fake->calls.size(), 1u) << "a stored payload is decoded once";

    // Back to normal: decoded at once.
    EXPECT_TRUE(Decode(Update(kW, kH, 87, 0, 1, {4})));
    EXPECT_EQ(fake->calls.size(), 2u);
}

TEST_F(ScreenTest, DecoderExceptionPassesAndLeavesLockFree) {
    UseFake();
    fake->throwOnDecode = true;
    EXPECT_THROW(Decode(Update(1, 1, 89, 0, 1, {0})), ErrMsg);
    // In mode 1 the same payload is only stored, so the exception moves to the ScreenGetInfo call
    // that decodes it.
    EXPECT_FALSE(Decode(Update(1, 1, 89, 1, 1, {0})));
    EXPECT_THROW(screen->ScreenGetInfo(), ErrMsg);
    // A result of 0 means the lock could be taken, so the exception did not leave it held. It has
    // to be given back before the next call needs it.
    EXPECT_EQ(pthread_mutex_trylock(&screen->lock), 0);
    pthread_mutex_unlock(&screen->lock);
    EXPECT_NO_THROW(screen->ScreenGetInfo()) << "a failed payload is not decoded again";
    // One direct and one deferred attempt. The pending mark has to be dropped even when the decode
    // throws, or the last call would have made a third.
    EXPECT_EQ(fake->calls.size(), 2u);
}

TEST_F(ScreenTest, PayloadIsReplacedUnderLock) {
    UseFake();
    Bytes payload(300, 0x11);
    Bytes msg = Update(kW, kH, 87, 1, int32_t(payload.size()), payload);
    int payloadReads = 0, unlockedReads = 0;
    // At most 64 bytes a read, so the 300-byte payload needs at least five reads and the lock is
    // probed at each one.
    sock->maxChunk = 64;
    sock->onRecv = [&](size_t pendingBefore) {
        // Before the header is fully read, more than 300 bytes are pending. At exactly 300 the
        // first payload read begins.
        if (pendingBefore > payload.size()) return;  // header
        payloadReads++;
        if (pthread_mutex_trylock(&screen->lock) == 0) {
            unlockedReads++;
            pthread_mutex_unlock(&screen->lock);
        }
    };
    EXPECT_FALSE(Decode(msg));
    sock->onRecv = nullptr;
    EXPECT_GE(payloadReads, 5);
    EXPECT_EQ(unlockedReads, 0);
}

// The reader thread decodes the first payload while a second thread receives the next. That thread
// has to wait for the lock, so the decode still sees 1s at its end; only afterwards does the
// buffer hold 2s, which the next ScreenGetInfo decodes.
TEST_F(ScreenTest, DeferredDecodeOnOtherThreadSeesWholePayload) {
    UseFake();
    ASSERT_FALSE(Decode(Update(kW, kH, 87, 1, 4, {1, 1, 1, 1})));
    // While another thread decodes, the frame loop receives the next update.
    std::thread loop;
    fake->duringDecode = [&] {
        fake->duringDecode = nullptr;
        Bytes next = Update(kW, kH, 87, 1, 4, {2, 2, 2, 2});
        sock->feed(next);
        loop = std::thread([&] { screen->ScreenDecode(); });
        while (sock->pending() > next.size() - 13) std::this_thread::yield();  // header read
        // Gives the receiving thread time to overwrite the buffer, should nothing hold it back.
        for (int i = 0; i < 1000; i++) std::this_thread::yield();
    };
    std::thread reader([&] { screen->ScreenGetInfo(); });
    // The reader is joined first because the other thread is started from inside the reader's
    // decode; only then does loop surely hold a thread.
    reader.join();
    loop.join();
    ASSERT_EQ(fake->calls.size(), 1u);
    EXPECT_EQ(fake->calls[0].payloadAtEnd, (Bytes{1, 1, 1, 1}));
    EXPECT_EQ(Bytes(screen->stream, screen->stream + 4), (Bytes{2, 2, 2, 2}));
    screen->ScreenGetInfo();
    ASSERT_EQ(fake->calls.size(), 2u);
    EXPECT_EQ(fake->calls[1].payload, (Bytes{2, 2, 2, 2}));
}

// Updates that are read but not decoded: the stream stays in step.
TEST_F(ScreenTest, UndecodableUpdatesAreConsumed) {
    // The frame holds 48 rows of 64 pixels, so a 49th needs 12544 bytes where 12288 exist. Height
    // 0x8000 reads as -32768, whose positive value does not fit a signed 16-bit number and is far
    // too tall in any case.
    struct Case {
        const char* name;
        uint16_t w, h;
        uint32_t encoding;
        int32_t len;
    } cases[] = {
        {"payload above the buffer", kW, kH, 89, int32_t(kPayloadBufferSize) + 1},
        {"screen larger than the frame buffer", 4096, 4096, 89, 100},
        {"one row too many", kW, kH + 1, 89, 10},
        {"height -32768", kW, 0x8000, 89, 10},
    };
    UseFake();
    fake->writeBlocks = {{0, 0, 16, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A good update first sets the block count to 1, so the 0 expected after the refused one
        // shows that it was cleared. An update without payload keeps its blocks instead.
        ASSERT_TRUE(Decode(Update(kW, kH, 89, 0, 1, {0})));
        size_t calls = fake->calls.size();
        // Filled with 0x33, while the good update's only byte was 0, so the check of stream[0]
        // after the loop tells the two apart.
        Bytes msg = Update(c.w, c.h, c.encoding, 0, c.len, Bytes(size_t(c.len), 0x33));
        msg.push_back(0x5A);
        EXPECT_FALSE(Decode(msg));
        ExpectInStep();
        EXPECT_EQ(fake->calls.size(), calls);
        EXPECT_EQ(screen->ScreenGetInfo().blocks.count, 0u);
    }
    EXPECT_EQ(screen->stream[0], 0) << "an oversized payload never lands in the buffer";
}

// Once per update that is decoded now, before the decoder runs; never for one that is
// deferred or dropped.
TEST_F(ScreenTest, PayloadInOncePerUpdateDecodedNow) {
    struct Case {
        const char* name;
        Bytes msg;
        // The sizes reported, in order: signed as in the screen's information, so a width of
        // 0xFFF0 is told as -16.
        std::vector<std::pair<int, int>> told;
    } cases[] = {
        {"decoded now", Update(kW, kH, 89, 0, 4, {1, 2, 3, 4}), {{kW, kH}}},
        {"negative width", Update(0xFFF0, 16, 89, 0, 4, {1, 2, 3, 4}), {{-16, 16}}},
        {"deferred", Update(kW, kH, 89, 1, 4, {1, 2, 3, 4}), {}},
        {"no payload", Update(kW, kH, 89, 0, 0), {}},
        {"screen larger than the frame buffer", Update(4096, 4096, 89, 0, 4, {1, 2, 3, 4}), {}},
    };
    UseFake();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<int, int>> told;
        // Starts at 99, a count never reached here, so the comparison passes only if the callback
        // set it.
        size_t decodesBefore = fake->calls.size(), decodesAtTell = 99;
        screen->payloadIn = [&](int w, int h) {
            told.push_back({w, h});
            decodesAtTell = fake->calls.size();
        };
        Decode(c.msg);
        EXPECT_EQ(told, c.told);
        if (!told.empty()) {
            EXPECT_EQ(decodesAtTell, decodesBefore) << "told before the decode";
        }
    }
}

// The refused update is newer than the stored one. Decoding the old payload afterwards would draw
// it under a header that belongs to another picture, so the pending mark is dropped.
TEST_F(ScreenTest, DiscardedUpdateSupersedesStoredPayload) {
    UseFake();
    ASSERT_FALSE(Decode(Update(kW, kH, 87, 1, 1, {7})));
    ASSERT_FALSE(Decode(Update(4096, 4096, 87, 1, 1, {8})));
    screen->ScreenGetInfo();
    EXPECT_TRUE(fake->calls.empty());
}

// The second message has no payload, so the stored one survives it, but the size is now 4096x4096.
// ScreenGetInfo has to compare the size with the frame again before decoding, or the decoder would
// be told to fill far more than 12288 bytes.
TEST_F(ScreenTest, StoredPayloadIsNotDecodedUnderLargerHeader) {
    UseFake();
    ASSERT_FALSE(Decode(Update(kW, kH, 87, 1, 1, {7})));
    ASSERT_FALSE(Decode(Update(4096, 4096, 87, 1, 0)));  // header only
    screen->ScreenGetInfo();
    EXPECT_TRUE(fake->calls.empty());
    EXPECT_EQ(fake->pendingDecode, 0u);
}

TEST_F(ScreenTest, FactoryRulesSeenFromTheScreen) {
    // Unknown encoding: no decoder, payload consumed; a later known one creates the decoder.
    Bytes msg = Update(kW, kH, 90, 0, 3, {1, 2, 3});
    msg.push_back(0x5A);
    EXPECT_FALSE(Decode(msg));
    ExpectInStep();
    EXPECT_EQ(screen->decoder, nullptr);
    EXPECT_EQ(RMDecoder::DecoderHandle, nullptr);

    // An update without payload is enough to create the decoder, which several tests here use to
    // set one up without drawing.
    Decode(Update(kW, kH, 97, 0, 0));
    ASSERT_NE(screen->decoder, nullptr);
    EXPECT_EQ(screen->decoder, RMDecoder::DecoderHandle);
    RMDecoder* first = screen->decoder;
    Decode(Update(kW, kH, 89, 0, 0));
    // A change from encoding 97 to 89 keeps the same object; the handle is not filled a second
    // time.
    EXPECT_EQ(screen->decoder, first) << "the process keeps one decoder";

    delete screen;
    // The fixture's destructor deletes this pointer too, so it must not keep the old address.
    screen = nullptr;
    EXPECT_EQ(RMDecoder::DecoderHandle, nullptr) << "the screen destroys its decoder";
}

// Without a frame there is nowhere to draw, so the payload is read and dropped and no decoder is
// made. Once a buffer is set, the next update creates it.
TEST(ScreenNoFrame, UpdateBeforeFrameBufferBuildsNoDecoder) {
    MemSocket* sock = new MemSocket();
    RMProtocol proto;
    proto.stream = new NtwStream(sock);
    {
        // Lives in an inner block so that it is destroyed before the stream it reads from.
        RFBScreen screen(&proto);
        sock->feed(Update(16, 16, 97, 0, 2, {1, 2}));
        EXPECT_FALSE(screen.ScreenDecode());
        EXPECT_EQ(sock->pending(), 0u);
        EXPECT_EQ(screen.decoder, nullptr);
        EXPECT_EQ(RMDecoder::DecoderHandle, nullptr);

        Bytes frame(16 * 16 * 4);
        screen.ScreenSetFrameBuffSized(frame.data(), frame.size(), nullptr, 0);
        sock->feed(Update(16, 16, 97, 0, 0));
        screen.ScreenDecode();
        EXPECT_NE(screen.decoder, nullptr);
    }
    EXPECT_EQ(RMDecoder::DecoderHandle, nullptr);
    delete proto.stream;
}

// Entering mode 1 makes the next ScreenUpdate send an extra 0x19 after its own request. Modes 2
// and 0 add nothing, and a repeated header in mode 1 does not count as entering again.
TEST_F(ScreenTest, OverlayEntryAddsOneCursorPositionRequest) {
    struct Case {
        uint32_t mode;
        bool extra;
    } cases[] = {{1, true}, {2, false}, {0, false}};
    ScreenReqInfo_t req{0x0A, 0x14, 0x280, 0x1E0, 1};
    // Type 3, the incremental flag, then x, y, width and height as 16-bit numbers with the high
    // byte first.
    const Bytes request = {0x03, 0x01, 0x00, 0x0A, 0x00, 0x14, 0x02, 0x80, 0x01, 0xE0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Going back to mode 0 makes the next header a fresh entry. The tests use encoding 90 when
        // only the header matters, as no decoder is built for it.
        Decode(Update(kW, kH, 90, 0, 0));
        Decode(Update(kW, kH, 90, c.mode, 0));
        sock->takeWritten();
        screen->ScreenUpdate(req);
        Bytes want = request;
        if (c.extra) want.push_back(0x19);
        EXPECT_EQ(sock->written, want);
        EXPECT_EQ(sock->writeSizes.size(), c.extra ? 2u : 1u) << "separate messages";
        sock->takeWritten();
        screen->ScreenUpdate(req);
        EXPECT_EQ(sock->written, request) << "only once";
    }
    // Staying in mode 1 does not ask again.
    Decode(Update(kW, kH, 90, 1, 0));
    screen->ScreenUpdate(req);
    Decode(Update(kW, kH, 90, 1, 0));
    sock->takeWritten();
    screen->ScreenUpdate(req);
    EXPECT_EQ(sock->written.size(), 10u);
}

TEST_F(ScreenTest, ClientMessagesByteForByte) {
    struct Case {
        const char* name;
        std::function<bool(RFBScreen*)> send;
        // Requests are cut to their field widths: x 0x10001 goes out as 00 01 and an incremental
        // value of 0x100 as 0. ScreenSetPosition sends all 32 bits of each coordinate, so -1
        // becomes four FF bytes.
        Bytes wire;
    } cases[] = {
        {"power soft off", [](RFBScreen* s) { return s->SetPowerOnOff(3); }, {0x1A, 0x03}},
        {"power on", [](RFBScreen* s) { return s->SetPowerOnOff(1); }, {0x1A, 0x01}},
        {"calibration", [](RFBScreen* s) { return s->ScreenCalibration(); }, {0x17, 0x01}},
        {"position",
         [](RFBScreen* s) {
             return s->ScreenSetPosition(ScreenPos_t{0x01020304, -1});
         },
         {0x15, 1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"cursor position", [](RFBScreen* s) { return s->GetCursorPos(); }, {0x19}},
        {"update request, low 16 bits",
         [](RFBScreen* s) {
             return s->ScreenUpdate(ScreenReqInfo_t{0x10001, 2, 0x20003, 4, 0x100});
         },
         {0x03, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04}},
        {"video settings",
         [](RFBScreen* s) {
             ScreenInfo_t i = s->ScreenGetInfo();
             // Level 0x10005 is cut to 00 05, and mode 444 is 01 BC.
             i.level = 0x10005;
             i.mode = 444;
             return s->ScreenSetInfo(i);
         },
         {0x32, 0x00, 0x05, 0x01, 0xBC}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sock->takeWritten();
        EXPECT_TRUE(c.send(screen));
        EXPECT_EQ(sock->written, c.wire);
        EXPECT_EQ(sock->writeSizes.size(), 1u);
    }
}

TEST_F(ScreenTest, SetInfoSendsOnlyOnChangeAndKeepsBlockStorage) {
    ScreenInfo_t same = screen->ScreenGetInfo();
    sock->takeWritten();
    EXPECT_TRUE(screen->ScreenSetInfo(same));
    EXPECT_TRUE(sock->written.empty());

    // A caller may hand in a structure whose block list points elsewhere. The level is taken over
    // but the pointer is not, since the screen's own array must remain the one decoders write to.
    UpdateBlock foreign[1] = {};
    ScreenInfo_t changed = same;
    changed.level = 7;
    changed.blocks.rects = foreign;
    EXPECT_TRUE(screen->ScreenSetInfo(changed));
    EXPECT_EQ(sock->written, (Bytes{0x32, 0x00, 0x07, 0x00, 0x00}));
    EXPECT_EQ(screen->ScreenGetInfo().level, 7u);
    EXPECT_NE(screen->ScreenGetInfo().blocks.rects, foreign);
}

TEST_F(ScreenTest, LanguageReportGoesToHost) {
    sock->feed(Wire().u32(3).u32(0xFFFFFFFE).b);
    screen->GetScreenUILang();
    EXPECT_EQ(g_langCalls, 1);
    EXPECT_EQ(g_langA, 3);
    // The second word, 0xFFFFFFFE, reaches the host as the signed value -2.
    EXPECT_EQ(g_langB, -2);
}

TEST_F(ScreenTest, CursorMessagesAreConsumedExactly) {
    struct Case {
        const char* name;
        int32_t w, h;
        uint32_t flag;
        size_t patternWords;
        // Whether the pattern is stored. The limit is 4096 words, so 64x64 just fits and 4097x1
        // does not. A negative size brings no words, yet still counts as a valid pattern.
        bool keeps;
    } cases[] = {
        {"no pattern", 8, 8, 0, 0, false},
        {"flag 2 is no pattern", 8, 8, 2, 0, false},
        {"2x1 pattern", 2, 1, 1, 2, true},
        {"64x64 pattern", 64, 64, 1, 4096, true},
        {"4097 words: consumed, not kept", 4097, 1, 1, 4097, false},
        {"1000x1000: consumed, not kept", 1000, 1000, 1, 1000000, false},
        {"negative size has no pattern", -2, 2, 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset before each message, so a true value can only come from the message under test.
        screen->cursorShapeValid = false;
        std::vector<uint16_t> words(c.patternWords);
        for (size_t i = 0; i < words.size(); i++) words[i] = uint16_t(0x1234 + i);
        Bytes msg = Cursor(5, 6, c.w, c.h, c.flag, 0, words);
        msg.push_back(0x5A);
        // The result is true even when the pattern is too large to keep; dropping it is no error
        // as long as the stream stays in step.
        EXPECT_TRUE(CursorMsg(msg));
        ExpectInStep();
        EXPECT_EQ(screen->cursorRect.x, 5);
        EXPECT_EQ(screen->cursorRect.y, 6);
        EXPECT_EQ(screen->cursorRect.width, c.w);
        EXPECT_EQ(screen->cursorRect.height, c.h);
        EXPECT_EQ(screen->cursorShapeValid, c.keeps);
        if (c.keeps && !words.empty()) {
            EXPECT_EQ(screen->cursorShape[0], 0x1234);
            EXPECT_EQ(screen->cursorShape[words.size() - 1], words.back());
        }
    }
    EXPECT_TRUE(sock->written.empty()) << "mode 0 asks for nothing";
    EXPECT_EQ(g_quickCursor, 0);
}

TEST_F(ScreenTest, CursorInOverlayModeAsksForNext) {
    CursorMsg(Cursor(1, 1, 2, 1, 1, 0, {1, 2}));
    ASSERT_TRUE(screen->cursorShapeValid);
    Decode(Update(kW, kH, 90, 1, 0));
    // Otherwise a pattern received before overlay mode would be drawn until the next one arrived.
    EXPECT_FALSE(screen->cursorShapeValid) << "entering overlay mode forgets the pattern";

    sock->takeWritten();
    // In mode 1 each cursor message leads to a request for the following one and a call to the
    // host, even if it brought no pattern.
    CursorMsg(Cursor(3, 4, 2, 1, 0));
    EXPECT_EQ(sock->written, (Bytes{0x19}));
    EXPECT_EQ(g_quickCursor, 1);
    // Refills the state word and the bytes after it, so the checks below show what this one call
    // wrote.
    std::memset(cursorBuf.data(), 0xEE, 8);
    EXPECT_EQ(screen->GeFrontGround(), nullptr);
    EXPECT_EQ(BE32(cursorBuf.data()), 0u);
    EXPECT_EQ(cursorBuf[4], 0xEE) << "only the state word is written";

    Decode(Update(kW, kH, 90, 2, 0));
    sock->takeWritten();
    CursorMsg(Cursor(3, 4, 2, 1, 0));
    EXPECT_TRUE(sock->written.empty()) << "mode 2 does not poll";
    EXPECT_EQ(g_quickCursor, 1);
}

// The record is five 32-bit words with the high byte first (state, x, y, width, height) and the
// image from offset 20. The decoder draws straight into that place, over a copy of the frame
// behind the cursor.
TEST_F(ScreenTest, CursorRecordComposedInOverlayMode) {
    UseFake();
    for (int i = 0; i < kW * kH; i++) frame[size_t(i) * 4 + 1] = uint8_t(i);  // blue = index
    Decode(Update(kW, kH, 87, 1, 0));
    CursorMsg(Cursor(10, 3, 2, 1, 1, 5, {0x0ABC, 0xF123}));
    unsigned char* rec = screen->GeFrontGround();
    ASSERT_EQ(rec, cursorBuf.data());
    EXPECT_EQ(BE32(rec), 1u);
    EXPECT_EQ(BE32(rec + 4), 10u);
    EXPECT_EQ(BE32(rec + 8), 3u);
    EXPECT_EQ(BE32(rec + 12), 2u);
    EXPECT_EQ(BE32(rec + 16), 1u);
    ASSERT_EQ(fake->cursors.size(), 1u);
    const CursorInfo& c = fake->cursors[0];
    EXPECT_EQ(c.type, 5u);
    EXPECT_EQ(c.shape[1], 0xF123);
    EXPECT_EQ(c.output, rec + 20);
    // Row 3, column 10 is pixel 3 * 64 + 10 = 202, and its neighbour is 203.
    EXPECT_EQ(fake->backgrounds[0][1], uint8_t(3 * kW + 10));
    EXPECT_EQ(fake->backgrounds[0][5], uint8_t(3 * kW + 11));
    // Two pixels take eight bytes, so offset 27 is the last one written.
    EXPECT_EQ(rec[20 + 7], 0xAB);
    EXPECT_EQ(rec[20 + 8], 0xEE) << "nothing past the image";

    // Past the right edge: composed over black.
    CursorMsg(Cursor(kW - 1, 0, 2, 1, 1, 0, {0, 0}));
    ASSERT_NE(screen->GeFrontGround(), nullptr);
    ASSERT_EQ(fake->cursors.size(), 2u);
    EXPECT_EQ(fake->backgrounds[1], Bytes(8, 0));
}

// Outside overlay mode the state word is 0 but the position is still reported, -3 as FFFFFFFD. The
// pointer is returned, no image is drawn, and the decoder is not asked.
TEST_F(ScreenTest, CursorRecordHeaderOnlyInNormalMode) {
    UseFake();
    Decode(Update(kW, kH, 87, 0, 0));
    CursorMsg(Cursor(-3, 4, 2, 2, 1, 0, {1, 2, 3, 4}));
    unsigned char* rec = screen->GeFrontGround();
    ASSERT_EQ(rec, cursorBuf.data());
    EXPECT_EQ(BE32(rec), 0u);
    EXPECT_EQ(BE32(rec + 4), 0xFFFFFFFDu);
    EXPECT_EQ(rec[20], 0xEE);
    EXPECT_TRUE(fake->cursors.empty());
}

// A cursor that cannot be shown within Java's cursor buffer gets state word 0 and nothing else.
TEST_F(ScreenTest, CursorRecordRefusals) {
    struct Case {
        const char* name;
        int32_t w, h;
        // The first buffer is one byte short of the 276 that the header and an 8x8 image need. The
        // last is large enough, so that refusal comes from the pattern that was not stored.
        size_t cursorBytes;
    } cases[] = {
        {"record larger than the buffer", 8, 8, 20 + 8 * 8 * 4 - 1},
        {"zero width", 0, 5, 1000},
        {"pattern was not kept", 1000, 1000, 20 + 1000 * 1000 * 4},
    };
    UseFake();
    Decode(Update(kW, kH, 87, 1, 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes buf(c.cursorBytes, 0xEE);
        // Only the cursor buffer changes here; the frame set by the fixture stays in use.
        screen->ScreenSetFrameBuffSized(nullptr, 0, buf.data(), buf.size());
        CursorMsg(Cursor(0, 0, c.w, c.h, 1, 0, std::vector<uint16_t>(c.w > 0 ? size_t(c.w) * c.h : 0, 1)));
        EXPECT_EQ(screen->GeFrontGround(), nullptr);
        EXPECT_EQ(BE32(buf.data()), 0u);
        EXPECT_EQ(buf[4], 0xEE);
        EXPECT_EQ(buf.back(), 0xEE);
    }
    // A buffer too small even for the state word is left alone.
    Bytes tiny(3, 0xEE);
    screen->ScreenSetFrameBuffSized(nullptr, 0, tiny.data(), tiny.size());
    EXPECT_EQ(screen->GeFrontGround(), nullptr);
    EXPECT_EQ(tiny, Bytes(3, 0xEE));
    EXPECT_TRUE(fake->cursors.empty());
}

TEST_F(ScreenTest, SecondFrameBuffCallChangesOnlyCursorBuffer) {
    // The first frame pointer stays for the screen's whole life, while the cursor buffer may be
    // replaced along with its capacity.
    Bytes otherFrame(16), otherCursor(64);
    screen->ScreenSetFrameBuffSized(otherFrame.data(), otherFrame.size(), otherCursor.data(), otherCursor.size());
    EXPECT_EQ(screen->ScreenGetFreame(), frame.data());
    EXPECT_EQ(screen->frameCapacity, frame.size());
    EXPECT_EQ(screen->frontGround, otherCursor.data());
    EXPECT_EQ(screen->cursorCapacity, otherCursor.size());
}

TEST_F(ScreenTest, MissingBuffersGiveNoRecord) {
    MemSocket* s2 = new MemSocket();
    RMProtocol p2;
    p2.stream = new NtwStream(s2);
    {
        RFBScreen bare(&p2);
        testing::internal::CaptureStdout();
        EXPECT_EQ(bare.GeFrontGround(), nullptr);
        Bytes buf(64, 0xEE);
        bare.ScreenSetFrameBuffSized(nullptr, 0, buf.data(), buf.size());
        EXPECT_EQ(bare.GeFrontGround(), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "FrontGround == 0\nFrameBuffer == 0\nFrameBuffer == 0\n");
        // A cursor buffer without a frame still gets state word 0, so its reader is not left with
        // old contents.
        EXPECT_EQ(BE32(buf.data()), 0u);
    }
    delete p2.stream;
}

TEST_F(ScreenTest, GetRectStaysInsideScreenAndBuffer) {
    // The first byte of each pixel is its index modulo 256, which the loop below computes again
    // from row and column.
    for (size_t i = 0; i < frame.size(); i++) frame[i] = uint8_t(i / 4);
    Decode(Update(kW, kH, 90, 0, 0));
    struct Case {
        const char* name;
        ScreenReqInfo_t r;
        bool ok;
    } cases[] = {
        {"inside", {2, 1, 3, 2, 0}, true},
        {"bottom-right corner", {kW - 2, kH - 2, 2, 2, 0}, true},
        {"past right edge", {kW - 1, 0, 2, 1, 0}, false},
        {"past bottom edge", {0, kH - 1, 1, 2, 0}, false},
        {"negative x", {-1, 0, 2, 1, 0}, false},
        {"negative y", {0, -1, 1, 1, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out(size_t(c.r.width) * c.r.height * 4, 0xEE);
        EXPECT_EQ(screen->ScreenGetRect(c.r, out.data()), c.ok);
        // A rectangle that is partly outside is refused as a whole, not clipped, and the output
        // stays as it was.
        if (!c.ok) {
            EXPECT_EQ(out, Bytes(out.size(), 0xEE));
            continue;
        }
        for (int row = 0; row < c.r.height; row++)
            for (int col = 0; col < c.r.width; col++)
                EXPECT_EQ(out[size_t(row * c.r.width + col) * 4], uint8_t((c.r.y + row) * kW + c.r.x + col));
    }

    // A header larger than the frame buffer does not widen what may be read.
    Decode(Update(4096, 4096, 90, 0, 0));
    Bytes out(4 * 4, 0xEE);
    // Row 100 lies within the 4096 rows of the header, but at that width it starts at byte 100 *
    // 4096 * 4 = 1638400, far beyond the 12288 there are. The buffer size has to be checked as
    // well as the screen size.
    EXPECT_FALSE(screen->ScreenGetRect(ScreenReqInfo_t{0, 100, 1, 1, 0}, out.data()));
    EXPECT_TRUE(screen->ScreenGetRect(ScreenReqInfo_t{0, 0, 1, 1, 0}, out.data()));
}

// The cursor's background is read at the decoder's row stride, not the screen width's.
TEST_F(ScreenTest, GetRectReadsAtTheDecodersRowStride) {
    struct Case {
        const char* name;
        uint32_t encoding;
        uint16_t w, h;
        // A mode of 0 keeps the sub-sampling seen before, so {422, 0} still gives rows rounded to
        // 16. A width of 50 then means a stride of 64, against 56 for 4:4:4.
        std::vector<uint32_t> modes;  // the decoder's mode after each of the updates
        ScreenReqInfo_t r;
        int stride;  // 0: refused
    } cases[] = {
        {"AST2100 4:4:4 rounds to 8", 87, 50, 40, {444}, {3, 2, 2, 2, 0}, 56},
        {"AST2100 4:2:0 rounds to 16", 87, 50, 40, {422}, {3, 2, 2, 2, 0}, 64},
        {"AST2100 keeps 4:2:0 when a header names none", 87, 50, 40, {422, 0}, {3, 2, 2, 2, 0}, 64},
        {"AST2100 back to 4:4:4", 87, 50, 40, {422, 444}, {3, 2, 2, 2, 0}, 56},
        {"older JPEG rounds to 16", 88, 50, 40, {0}, {3, 2, 2, 2, 0}, 64},
        {"Hermon caps rows at 1280", 89, 1300, 2, {0}, {1270, 1, 2, 1, 0}, 1280},
        {"Hermon has nothing past 1280", 89, 1300, 2, {0}, {1285, 0, 2, 1, 0}, 0},
        {"others use the width", 97, 50, 40, {0}, {3, 2, 2, 2, 0}, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delete screen;  // a fresh screen: the sub-sampling carries over between updates
        screen = new RFBScreen(&proto);
        screen->ScreenSetFrameBuffSized(frame.data(), frame.size(), cursorBuf.data(), cursorBuf.size());
        for (size_t i = 0; i < frame.size() / 4; i++) {
            // The frame has 3072 pixels, too many for one byte, so the index is split over two.
            frame[i * 4 + 1] = uint8_t(i);
            frame[i * 4 + 2] = uint8_t(i >> 8);
        }
        UseFake();
        for (uint32_t m : c.modes) {
            // The fake reports this mode from its decode, and the screen derives the row stride
            // from it.
            fake->outMode = m;
            Decode(Update(c.w, c.h, c.encoding, 0, 1, {0}));
        }
        Bytes out(size_t(c.r.width) * c.r.height * 4, 0xEE);
        ASSERT_EQ(screen->ScreenGetRect(c.r, out.data()), c.stride != 0);
        if (c.stride == 0) {
            EXPECT_EQ(out, Bytes(out.size(), 0xEE));
            continue;
        }
        for (int row = 0; row < c.r.height; row++)
            for (int col = 0; col < c.r.width; col++) {
                size_t o = size_t(row * c.r.width + col) * 4;
                // With stride 56, the first pixel at column 3, row 2 has index 2 * 56 + 3 = 115;
                // with the plain width of 50 it would be 103.
                EXPECT_EQ(out[o + 1] | out[o + 2] << 8, (c.r.y + row) * c.stride + c.r.x + col) << row << "," << col;
            }
    }
}

// Ten bytes are announced but two arrive. The read fails while the payload lock is held, so the
// lock must be released on the way out.
TEST_F(ScreenTest, StreamErrorsPassThrough) {
    UseFake();
    sock->feed(Update(kW, kH, 87, 0, 10, {1, 2}));
    try {
        screen->ScreenDecode();
        FAIL() << "no exception";
    } catch (const ErrMsg& e) {
        EXPECT_EQ(e.code, -1);
        EXPECT_STREQ(e.text, "Read: Socket closed\n");
    }
    EXPECT_EQ(pthread_mutex_trylock(&screen->lock), 0);
    pthread_mutex_unlock(&screen->lock);
}

}  // namespace

namespace {

// The screen with the decoders the factory builds.
struct RealDecoderTest : ScreenTest {
    static Bytes Hermon(uint8_t kind, uint32_t tiles, const Bytes& body) {
        // The length field counts its own 10-byte header as well as the body.
        return Wire().u8(kind).u8(2).u32(tiles).u32(uint32_t(10 + body.size())).raw(body).b;
    }
    // Six bits hold three colours of two bits each, moved to the top of bytes 1 to 3: 0x3F becomes
    // 0, C0, C0, C0.
    static Bytes Pixel222(uint8_t v) {
        return {0, uint8_t((v & 3) << 6), uint8_t((v & 0x0C) << 4), uint8_t((v & 0x30) << 2)};
    }
    Bytes PixelAt(int x, int y) const {
        const uint8_t* p = frame.data() + (size_t(y) * kW + size_t(x)) * 4;
        return Bytes(p, p + 4);
    }
};

TEST_F(RealDecoderTest, HermonWholeFrameAndTileLandInFrame) {
    Bytes body(size_t(kW) * kH);
    for (size_t i = 0; i < body.size(); i++) body[i] = uint8_t(i * 5);
    Bytes payload = Hermon(1, 0, body);
    EXPECT_TRUE(Decode(Update(kW, kH, 89, 0, int32_t(payload.size()), payload)));
    ScreenInfo_t info = screen->ScreenGetInfo();
    ASSERT_EQ(info.blocks.count, 1u);
    // An x of -1 stands for the whole frame, not for a position.
    EXPECT_EQ(info.blocks.rects[0].x, -1);
    EXPECT_EQ(info.blocks.rects[0].width, 16);
    EXPECT_EQ(PixelAt(0, 0), Pixel222(body[0]));
    EXPECT_EQ(PixelAt(kW - 1, kH - 1), Pixel222(body.back()));

    // One tile at row 1, column 2 with 16 x 16 pixel bytes. The block reports tile units, so in
    // pixels it covers x 32 to 47 and y 16 to 31.
    Bytes tile = Wire().u32(0xFFFFFFFF).u8(1).u8(2).raw(Bytes(256, 0x3F)).b;
    payload = Hermon(0, 1, tile);
    EXPECT_TRUE(Decode(Update(kW, kH, 89, 0, int32_t(payload.size()), payload)));
    info = screen->ScreenGetInfo();
    ASSERT_EQ(info.blocks.count, 1u);
    EXPECT_EQ(info.blocks.rects[0].x, 2);
    EXPECT_EQ(info.blocks.rects[0].y, 1);
    EXPECT_EQ(PixelAt(32, 16), Pixel222(0x3F));
    EXPECT_EQ(PixelAt(47, 31), Pixel222(0x3F));
    // The pixel just left of the tile still shows the first update.
    EXPECT_EQ(PixelAt(31, 16), Pixel222(body[16 * kW + 31]));
}

TEST_F(RealDecoderTest, HermonSingleSessionErrorPassesThrough) {
    // With a 1x1 update the Hermon decoder throws code -3. It has to reach the caller unchanged,
    // with the lock released.
    Bytes payload = Hermon(1, 0, {0x3F});
    sock->feed(Update(1, 1, 89, 0, int32_t(payload.size()), payload));
    try {
        screen->ScreenDecode();
        FAIL() << "no exception";
    } catch (const ErrMsg& e) {
        EXPECT_EQ(e.code, -3);
        EXPECT_STREQ(e.text, "Not Support Multi-Session!\n");
    }
    EXPECT_EQ(pthread_mutex_trylock(&screen->lock), 0);
    pthread_mutex_unlock(&screen->lock);
}

TEST_F(RealDecoderTest, AspeedComposesCursorOverFrame) {
    for (int i = 0; i < kW * kH; i++) {
        frame[size_t(i) * 4 + 1] = 0x12;
        frame[size_t(i) * 4 + 2] = 0x34;
        frame[size_t(i) * 4 + 3] = 0x56;
    }
    // Creates the real decoder and enters overlay mode without touching the prepared frame.
    Decode(Update(kW, kH, 87, 1, 0));
    ASSERT_NE(screen->decoder, nullptr);
    // One pixel of each kind: 0x0FFF draws its colour with each four-bit part in the upper half of
    // the byte, F becoming 240; 0x8000 lets the frame through; 0xC000 inverts it, so 0x12 becomes
    // 0xED.
    CursorMsg(Cursor(4, 4, 3, 1, 1, 0, {0x0FFF, 0x8000, 0xC000}));
    unsigned char* rec = screen->GeFrontGround();
    ASSERT_EQ(rec, cursorBuf.data());
    const uint8_t* img = rec + 20;
    EXPECT_EQ(Bytes(img + 1, img + 4), (Bytes{240, 240, 240})) << "opaque";
    EXPECT_EQ(Bytes(img + 5, img + 8), (Bytes{0x12, 0x34, 0x56})) << "transparent";
    EXPECT_EQ(Bytes(img + 9, img + 12), (Bytes{0xED, 0xCB, 0xA9})) << "inverted";
    EXPECT_EQ(img[12], 0xEE) << "nothing past the image";
}

// A large AST2100 payload is decoded while it arrives: the picture is what a whole read
// gives, the decode starts before the last piece, and bytes after the end code are read
// so that the next message parses.
TEST_F(RealDecoderTest, AspeedDecodesWhileThePayloadArrives) {
    if (!ast2100::FastPathSupported()) GTEST_SKIP() << "CPU lacks AVX2/BMI2: payloads are read whole";
    bmcsim::Ast2100Options o;
    o.lumaSel = 11;
    o.chromaSel = 11;
    bmcsim::Ast2100Encoder enc(o);
    Bytes payload = enc.encode(bmcsim::Ast2100TestImage(0, kW, kH, 3), nullptr);
    const Bytes reference = enc.encode(bmcsim::Ast2100TestImage(1, kW, kH, 3), nullptr);
    // The first update builds the stream decoder and is read whole.
    ASSERT_TRUE(Decode(Update(kW, kH, 87, 0, int32_t(payload.size()), payload)));

    // What a whole read gives: the plain decoder on the same frame contents.
    AstHarness whole(frame.size());
    // Starts from the picture the first update left, so both decoders draw the second one over the
    // same pixels.
    whole.frame = frame;
    ASSERT_EQ(whole.Decode(reference, kW, kH), 1);
    const Bytes want = whole.frame;
    payload = reference;
    payload.resize(reference.size() + 40000, 0x11);  // well past the end code
    const Bytes before = frame;
    bool drewBeforeLastPiece = false;
    sock->maxChunk = 1000;
    sock->onRecv = [&](size_t pending) {
        // One pending byte is the closing 0x5A; more than one means that payload is still unread
        // while the frame has already changed.
        if (pending > 1 && frame != before) drewBeforeLastPiece = true;
    };
    sock->feed(Update(kW, kH, 87, 0, int32_t(payload.size()), payload));
    sock->feed(Bytes{0x5A});
    EXPECT_TRUE(screen->ScreenDecode());
    sock->onRecv = nullptr;
    // Compared inside EXPECT_TRUE so that a failure does not print two complete frames.
    EXPECT_TRUE(frame == want);
    EXPECT_TRUE(drewBeforeLastPiece);
    EXPECT_EQ(screen->decoder->payloadLength, payload.size());
    // The payload buffer also holds the filler after the end code, just as after a whole read.
    EXPECT_TRUE(Bytes(screen->stream, screen->stream + payload.size()) == payload);
    ExpectInStep();

    // A connection lost mid-payload fails the update as a whole read does.
    sock->feed(Update(kW, kH, 87, 0, int32_t(payload.size()), Bytes(payload.begin(), payload.begin() + 20000)));
    try {
        screen->ScreenDecode();
        FAIL() << "no exception";
    } catch (const ErrMsg& e) {
        EXPECT_STREQ(e.text, "Read: Socket closed\n");
    }
    EXPECT_EQ(pthread_mutex_trylock(&screen->lock), 0);
    pthread_mutex_unlock(&screen->lock);
}

// A frame large enough for a payload that is decoded while it arrives.
struct BigFrameTest : ScreenTest {
    static constexpr int kBigW = 160, kBigH = 160;
    Bytes big = Bytes(size_t(kBigW) * kBigH * 4);
    BigFrameTest() {
        // The screen keeps its first buffer; no decoder has been built on it yet.
        screen->frame = big.data();
        screen->frameCapacity = big.size();
    }
};

// The payload's last byte is told of once, from inside a decode that still has blocks to draw.
TEST_F(BigFrameTest, PayloadInWhileTheDecodeRuns) {
    if (!ast2100::FastPathSupported()) GTEST_SKIP() << "CPU lacks AVX2/BMI2: payloads are read whole";
    bmcsim::Ast2100Options o;
    o.lumaSel = 11;
    o.chromaSel = 11;
    bmcsim::Ast2100Encoder enc(o);
    const Bytes first = enc.encode(bmcsim::Ast2100TestImage(1, kBigW, kBigH, 3), nullptr);
    const Bytes payload = enc.encode(bmcsim::Ast2100TestImage(0, kBigW, kBigH, 3), nullptr);
    ASSERT_GT(payload.size(), 20480u) << "too small to be decoded while it arrives";
    // Builds the decoder, so that the second update can be decoded while it arrives.
    ASSERT_TRUE(Decode(Update(kBigW, kBigH, 87, 0, int32_t(first.size()), first)));

    int told = 0;
    size_t pendingAtTell = 0;
    Bytes atTell;
    screen->payloadIn = [&](int w, int h) {
        told++;
        EXPECT_EQ(w, kBigW);
        EXPECT_EQ(h, kBigH);
        pendingAtTell = sock->pending();
        // A snapshot of the frame at the moment of the call. If blocks were still to be drawn, it
        // differs from the finished picture.
        atTell = big;
    };
    sock->maxChunk = 1000;
    sock->feed(Update(kBigW, kBigH, 87, 0, int32_t(payload.size()), payload));
    sock->feed(Bytes{0x5A});
    EXPECT_TRUE(screen->ScreenDecode());
    EXPECT_EQ(told, 1);
    // The single byte left is the 0x5A that follows the message.
    EXPECT_EQ(pendingAtTell, 1u) << "every payload byte was read";
    EXPECT_FALSE(atTell == big) << "told only after the decode";
    ExpectInStep();
}

}  // namespace
