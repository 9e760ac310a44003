// The ASPEED decoders of the table: the stream decoder built at the first frame, header values
// copied back, cursor overlay.
#include <gtest/gtest.h>

#include "AstHarness.h"

namespace {

// The decoder works on buffers owned here. Members are initialised in declaration order, so
// `stream` and `frame` must stay above `dec`, which takes their data() pointers. Neither vector
// may be resized afterwards, or those pointers would dangle.
template <class Decoder, uint32_t kEncoding>
struct Adapter {
    std::vector<uint8_t> stream = std::vector<uint8_t>(kPayloadBufferSize);
    std::vector<uint8_t> frame = std::vector<uint8_t>(64 * 64 * 4);
    std::vector<UpdateBlock> rects = std::vector<UpdateBlock>(kMaxUpdateBlocks);
    Decoder dec{Decodeinfo{0, 0, 64, 64, kEncoding, 0, 0}, stream.data(), frame.data()};

    // Stands in for the receiver: copies the payload to the front of `stream` and sets the fields
    // a frame arrives with. Bytes left from a longer earlier payload stay behind payloadLength.
    // Level and mode are zeroed first, so a non-zero value seen afterwards was written by the
    // decoder. The payload must fit in kPayloadBufferSize, since the copy is unchecked.
    bool Decode(uint32_t encoding, const std::vector<uint8_t>& payload) {
        memcpy(stream.data(), payload.data(), payload.size());
        dec.decodeInfo.encoding = encoding;
        dec.decodeInfo.level = dec.decodeInfo.mode = 0;
        dec.payloadLength = uint32_t(payload.size());
        dec.frameCapacity = frame.size();
        // The list starts empty on each call, so `count` covers this frame alone.
        UpdateBlocks_t b{0, rects.data()};
        bool r = dec.Decode(b);
        count = b.count;
        return r;
    }
    uint64_t count = 0;
};
using Ast2100Adapter = Adapter<Ast2100VideoDecoder, 87>;
using JpegAdapter = Adapter<AstJpegVideoDecoder, 88>;

TEST(AstAdapter, FirstAst2100FrameBuildsDecoderAndReportsHeader) {
    Ast2100Adapter a;
    EXPECT_EQ(a.dec.impl, nullptr);
    EXPECT_EQ(a.dec.pendingDecode, 0u);
    EXPECT_EQ(a.dec.GetDecodedFrame(), a.frame.data());
    // The header is luminance selector 5, chrominance selector 2 and mode 0x01BC = 444, high byte
    // first. The next four bytes form the little-endian word 0x90000000, whose top four bits are
    // 9, the end code.
    ASSERT_TRUE(a.Decode(87, {5, 2, 0x01, 0xBC, 0x00, 0x00, 0x00, 0x90}));
    ASSERT_NE(a.dec.impl, nullptr);
    EXPECT_EQ(a.dec.impl->get_decoderID(), 87);
    EXPECT_EQ(a.dec.decodeInfo.level, 5u);
    EXPECT_EQ(a.dec.decodeInfo.mode, 444u);
    EXPECT_EQ(a.dec.info.chromaSelector, 2u);
    // A later update with encoding 88 still goes to the AST2100 decoder.
    StreamBuilder b(3, 3, 422);
    // A 1-colour VQ block (code 5) with no new colour, using cache slot 1, then the end code: one
    // block in all.
    b.Bits(5, 4).Bits(0, 1).Bits(1, 2).Bits(9, 4);
    EXPECT_TRUE(a.Decode(88, b.Done()));
    EXPECT_EQ(a.count, 1u);
    EXPECT_EQ(a.dec.decodeInfo.level, 3u);
    EXPECT_EQ(a.dec.decodeInfo.mode, 422u);
    EXPECT_EQ(a.dec.info.encoding, 87u);
}

TEST(AstAdapter, FailedFrameIsReportedFalse) {
    Ast2100Adapter a;
    // The payload stops right after the four header bytes, so the reader runs out of data before
    // any block code.
    EXPECT_FALSE(a.Decode(87, {0, 0, 0x01, 0xBC}));  // no end code
}

TEST(AstAdapter, FirstLegacyFrameBuildsJpegDecoder) {
    JpegAdapter a;
    a.dec.decodeInfo.level = a.dec.decodeInfo.mode = 7;
    ASSERT_TRUE(a.Decode(88, {0, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_NE(a.dec.impl, nullptr);
    EXPECT_EQ(a.dec.impl->get_decoderID(), 88);
    EXPECT_EQ(a.count, 1u) << "a decoded legacy frame is reported as a whole-frame change";
    // Position -1, -1 marks the whole-frame entry; it is not a block coordinate.
    EXPECT_EQ(a.rects[0].x, -1);
    EXPECT_EQ(a.rects[0].y, -1);
    EXPECT_EQ(a.dec.decodeInfo.level, 0u);
    EXPECT_EQ(a.dec.decodeInfo.mode, 0u);
    // Later frames go to the same decoder whatever their encoding.
    EXPECT_TRUE(a.Decode(87, {0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(a.dec.impl->get_decoderID(), 88);
}

// Before its first frame neither decoder has a stream decoder: the first frame is read whole
// (no decoding while it arrives), and what the screen asks of it comes from the format.
TEST(AstAdapter, BeforeTheFirstFrame) {
    Ast2100Adapter a;
    JpegAdapter j;
    EXPECT_EQ(j.dec.impl, nullptr);
    EXPECT_FALSE(a.dec.DecodesWhileReceiving());
    EXPECT_FALSE(j.dec.DecodesWhileReceiving());
    EXPECT_TRUE(a.dec.ListsEveryBlock());
    EXPECT_FALSE(j.dec.ListsEveryBlock());
    // The answer depends on the machine running the test, so it is compared with
    // FastPathSupported() and not with a constant.
    EXPECT_EQ(a.dec.SetDisplayWords(true), ast2100::FastPathSupported());
    EXPECT_FALSE(j.dec.SetDisplayWords(true));
    // Switching display words off succeeds even for the decoder that refuses to switch them on.
    EXPECT_TRUE(j.dec.SetDisplayWords(false));
    EXPECT_EQ(j.dec.GetDecodedFrame(), j.frame.data());
}

TEST(AstAdapter, FactoryCreatesTheDecoderOf87And88) {
    for (uint32_t enc : {87u, 88u}) {
        ASSERT_EQ(RMDecoder::DecoderHandle, nullptr);
        std::vector<uint8_t> s(16), f(16);
        RMDecoder* d = RMDecoder::GetDecoder(Decodeinfo{0, 0, 8, 8, enc, 0, 0}, s.data(), f.data());
        if (enc == 87)
            ASSERT_NE(dynamic_cast<Ast2100VideoDecoder*>(d), nullptr);
        else
            ASSERT_NE(dynamic_cast<AstJpegVideoDecoder*>(d), nullptr);
        // Deleting the decoder clears the static handle, which the check at the top of the next
        // pass relies on.
        delete d;
        EXPECT_EQ(RMDecoder::DecoderHandle, nullptr);
    }
}

// Cursor overlay: one table of (type, word, background) -> output pixel.
struct CursorCase {
    const char* what;
    uint32_t type;
    // For type 0, bit 15 selects the background and bit 14 with it inverts; otherwise the pixel is
    // opaque. For the other types here the top nibble is alpha. The low 12 bits are red, green and
    // blue nibbles, each scaled by 16.
    uint16_t word;
    uint8_t bg[3];  // blue, green, red
    uint8_t out[3];
};

TEST(AstAdapter, MixedCursorRules) {
    // The alpha rows follow (colour * a + background * (15 - a)) / 15, rounded down. For 0x5F80, a
    // is 5 and the colour is red 240, green 128, blue 0: blue is 1000 / 15 = 66, green 640 / 15 =
    // 42, red 3750 / 15 = 250.
    const CursorCase cases[] = {
        {"mask opaque nibbles 15 give 240", 0, 0x0FFF, {1, 2, 3}, {240, 240, 240}},
        {"mask opaque colour order", 0, 0x0123, {9, 9, 9}, {0x30, 0x20, 0x10}},
        {"mask transparent copies", 0, 0x8000, {0x12, 0x34, 0x56}, {0x12, 0x34, 0x56}},
        {"mask inverts", 0, 0xC000, {0x12, 0x34, 0x56}, {0xED, 0xCB, 0xA9}},
        {"alpha 0 keeps background", 1, 0x000F, {10, 20, 30}, {10, 20, 30}},
        {"alpha 15 gives cursor colour", 1, 0xF00F, {10, 20, 30}, {240, 0, 0}},
        {"alpha 8 black over white", 2, 0x8000, {255, 255, 255}, {119, 119, 119}},
        {"alpha 5 mixes", 7, 0x5F80, {100, 0, 255}, {66, 42, 250}},
    };
    Ast2100Adapter a;
    for (auto& c : cases) {
        uint16_t shape[1] = {c.word};
        // Colours sit in bytes 1 to 3. Byte 0 differs between background and output, so copying
        // the whole background pixel would be noticed.
        uint8_t bg[4] = {0x77, c.bg[0], c.bg[1], c.bg[2]};
        uint8_t out[4] = {0x5A, 0, 0, 0};
        EXPECT_TRUE(a.dec.MixedCursor(CursorInfo{0, 0, 1, 1, c.type, shape, bg, out}));
        EXPECT_EQ(out[0], 0x5A) << c.what;  // byte 0 untouched
        EXPECT_EQ((std::vector<int>{out[1], out[2], out[3]}), (std::vector<int>{c.out[0], c.out[1], c.out[2]}))
            << c.what;
    }
}

TEST(AstAdapter, MixedCursorCoversWholePatternAndSkipsEmpty) {
    Ast2100Adapter a;
    std::vector<uint16_t> shape(6, 0x0FFF);
    std::vector<uint8_t> bg(24, 0), out(24, 0);
    // Although the cursor is at 5, 5, both pixel buffers hold just the 3 x 2 pattern and start at
    // its first pixel.
    ASSERT_TRUE(a.dec.MixedCursor(CursorInfo{5, 5, 3, 2, 0, shape.data(), bg.data(), out.data()}));
    for (int i = 0; i < 6; i++) EXPECT_EQ(out[4 * i + 3], 240) << i;
    // A zero or negative width or height counts as success and must leave the output untouched.
    for (auto wh : {std::pair<int, int>{0, 5}, {-2, 3}, {3, -2}}) {
        std::fill(out.begin(), out.end(), 0);
        EXPECT_TRUE(a.dec.MixedCursor(CursorInfo{0, 0, wh.first, wh.second, 0, shape.data(), bg.data(), out.data()}));
        for (uint8_t v : out) ASSERT_EQ(v, 0);
    }
}

}  // namespace
