/*
 * Checks what the video decoders share: choosing a decoder by encoding number, the base class
 * defaults, and the converters that turn source bytes into four-byte frame pixels. The factory
 * tests share one static handle, RMDecoder::DecoderHandle; while it is set GetDecoder hands back
 * that same object, so each of those tests must start and end with it null. The converters are
 * compared with hand-written bytes, then over all 16-bit values, and last with their plain
 * counterparts. One test decodes a Hermon tile to pin down the units of an update block.
 */
#include <gtest/gtest.h>

#include <vector>

#include "DecoderTestUtil.h"
#include "video/HermonVideoDecoder.h"
#include "video/Pilot3VideoDecoder.h"
#include "video/PixelFormat.h"
#include "video/RMDecoder.h"
#include "video/YarkonVideoDecoder.h"
#include "video/ast/AstVideoDecoder.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A fixed 64 x 48 description in which just the encoding varies, since that is what the factory
// chooses by.
Decodeinfo Info(uint32_t encoding) { return Decodeinfo{0, 0, 64, 48, encoding, 0, 0}; }

// Keeps the tests apart although the handle they exercise is static and outlives each of them.
class Factory : public ::testing::Test {
protected:
    // A handle left set would make GetDecoder return the old object for any encoding, and the type
    // checks would fail for the wrong reason.
    void SetUp() override { ASSERT_EQ(RMDecoder::DecoderHandle, nullptr) << "a decoder leaked from another test"; }
    // Frees whatever decoder the test body left alive, so a test need not delete its own. The
    // second check relies on the destructor clearing the handle; deleting a null handle does
    // nothing.
    void TearDown() override {
        delete RMDecoder::DecoderHandle;
        EXPECT_EQ(RMDecoder::DecoderHandle, nullptr);
    }
    // Sixteen bytes are enough because these tests create decoders but never decode with them.
    unsigned char stream[16] = {}, frame[16] = {};
};

// Pairs each encoding number with the concrete class it must yield. The deletion at the end of
// each round is part of the test: without it the second round would get the first decoder back.
TEST_F(Factory, CreatesTheDecoderOfEachEncoding) {
    // The lambdas capture nothing, so they convert to plain function pointers, each holding its
    // own dynamic_cast target.
    struct {
        uint32_t encoding;
        bool (*is)(RMDecoder*);
    } table[] = {
        {87, [](RMDecoder* d) { return dynamic_cast<Ast2100VideoDecoder*>(d) != nullptr; }},
        {88, [](RMDecoder* d) { return dynamic_cast<AstJpegVideoDecoder*>(d) != nullptr; }},
        {89, [](RMDecoder* d) { return dynamic_cast<HermonVideoDecoder*>(d) != nullptr; }},
        {96, [](RMDecoder* d) { return dynamic_cast<YarkonVideoDecoder*>(d) != nullptr; }},
        {97, [](RMDecoder* d) { return dynamic_cast<Pilot3VideoDecoder*>(d) != nullptr; }},
    };
    for (auto& t : table) {
        RMDecoder* d = RMDecoder::GetDecoder(Info(t.encoding), stream, frame);
        ASSERT_NE(d, nullptr) << t.encoding;
        EXPECT_TRUE(t.is(d)) << t.encoding;
        EXPECT_EQ(RMDecoder::DecoderHandle, d);
        EXPECT_EQ(d->decodeInfo.encoding, t.encoding);
        EXPECT_EQ(d->pendingDecode, 0u);
        delete d;  // clears the handle, so the next encoding gets its own decoder
        EXPECT_EQ(RMDecoder::DecoderHandle, nullptr) << t.encoding;
    }
}

// A failed lookup must leave the handle null; the following request for 97 proves that the failure
// was not remembered.
TEST_F(Factory, UnknownEncodingCreatesNothingAndIsTriedAfresh) {
    EXPECT_EQ(RMDecoder::GetDecoder(Info(90), stream, frame), nullptr);
    EXPECT_EQ(RMDecoder::DecoderHandle, nullptr);
    RMDecoder* d = RMDecoder::GetDecoder(Info(97), stream, frame);
    EXPECT_NE(dynamic_cast<Pilot3VideoDecoder*>(d), nullptr);
}

// An existing decoder wins over the encoding asked for, even over an unknown number such as 12345,
// which would give null on an empty handle. To change the type the caller has to delete the
// decoder first.
TEST_F(Factory, TheOneDecoderServesEveryLaterEncoding) {
    RMDecoder* d = RMDecoder::GetDecoder(Info(97), stream, frame);
    EXPECT_EQ(RMDecoder::GetDecoder(Info(89), stream, frame), d);
    EXPECT_EQ(RMDecoder::GetDecoder(Info(12345), stream, frame), d);
    EXPECT_NE(dynamic_cast<Pilot3VideoDecoder*>(d), nullptr);
}

// The base class accepts a frame without drawing: Decode returns true and leaves the block count
// at 0, so a caller sees success with nothing to refresh.
TEST(DecoderBase, HarmlessDefaults) {
    RMDecoder d(Info(1));
    UpdateBlock r[1] = {{7, 7, 7, 7}};
    UpdateBlocks_t blocks{0, r};
    EXPECT_TRUE(d.Decode(blocks));
    EXPECT_EQ(blocks.count, 0u);
    EXPECT_FALSE(d.MixedCursor(CursorInfo{}));
    EXPECT_EQ(d.GetDecodedFrame(), nullptr);
    EXPECT_EQ(d.pendingDecode, 0u);
}

// MixedCursor returns true here but must leave the output alone. The 16 bytes of out are one 2 x 2
// image at four bytes a pixel, filled once before the loop, so a write by an earlier decoder would
// also show in the later rounds.
TEST(DecoderBase, ChipDecodersDoNotComposeTheCursor) {
    DecoderRig rig(4, 4);
    HermonVideoDecoder h(rig.Info(89), rig.stream.data(), rig.frame.data());
    YarkonVideoDecoder y(rig.Info(96), rig.stream.data(), rig.frame.data());
    Pilot3VideoDecoder p(rig.Info(97), rig.stream.data(), rig.frame.data());
    uint16_t shape[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    unsigned char bg[16] = {}, out[16];
    std::fill(out, out + 16, 0x5A);
    for (RMDecoder* d : std::initializer_list<RMDecoder*>{&h, &y, &p}) {
        EXPECT_TRUE(d->MixedCursor(CursorInfo{0, 0, 2, 2, 1, shape, bg, out}));
        EXPECT_EQ(Bytes(out, out + 16), Bytes(16, 0x5A));
        EXPECT_EQ(d->GetDecodedFrame(), rig.frame.data());
    }
}

// Each rule: source bytes -> the four frame-buffer bytes.
struct Rule {
    // The number of pixels to convert is fixed inside each convert lambda, so src must hold enough
    // bytes for it, and pixel must list the whole expected output.
    const char* name;
    void (*convert)(const unsigned char*, unsigned char*);
    Bytes src, pixel;
};

// Entries other than 1 are zero by aggregate initialisation. Entry 1 comes out as 44 11 22 33: the
// last palette byte moves to the front.
const unsigned char kPalette[1024] = {0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44};  // entry 1

class PixelRules : public ::testing::TestWithParam<Rule> {};

// The output is longer than a single pixel: bytes after the expected ones must still be 0xEE,
// which catches a converter that writes too far. A rule with eight expected bytes leaves no such
// tail.
TEST_P(PixelRules, Converts) {
    const Rule& r = GetParam();
    Bytes out(8, 0xEE);
    r.convert(r.src.data(), out.data());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + r.pixel.size()), r.pixel);
    EXPECT_TRUE(std::all_of(out.begin() + r.pixel.size(), out.end(), [](unsigned char c) { return c == 0xEE; }));
}

// Worked values: in RGB565Channels the little-endian 0x0020 is green 1, stored as 1 * 4 in byte 2,
// and 0x0800 is red 1, stored as 1 * 8 in byte 3. In Two22HighBitsIgnored 0x24 has bits 2-3 = 1
// and bits 4-5 = 2, giving 0x40 in byte 2 and 0x80 in byte 3. For the 4-bit palette a count of 1
// means one source byte, hence two pixels.
INSTANTIATE_TEST_SUITE_P(
    Formats, PixelRules,
    ::testing::Values(Rule{"RGB555White",
                           [](const unsigned char* s, unsigned char* d) { pixfmt::ConvertRGB555(s, d, 1); },
                           {0xFF, 0x7F},
                           {0x00, 0xF8, 0xF8, 0xF8}},
                      Rule{"RGB555Bit15Ignored",
                           [](const unsigned char* s, unsigned char* d) { pixfmt::ConvertRGB555(s, d, 1); },
                           {0x00, 0x80},
                           {0x00, 0x00, 0x00, 0x00}},
                      Rule{"RGB555GreenAcrossBytes",
                           [](const unsigned char* s, unsigned char* d) { pixfmt::ConvertRGB555(s, d, 1); },
                           {0xE0, 0x03},
                           {0x00, 0x00, 0xF8, 0x00}},
                      Rule{"RGB565White",
                           [](const unsigned char* s, unsigned char* d) { pixfmt::ConvertRGB565(s, d, 1); },
                           {0xFF, 0xFF},
                           {0x00, 0xF8, 0xFC, 0xF8}},
                      Rule{"RGB565Channels",
                           [](const unsigned char* s, unsigned char* d) { pixfmt::ConvertRGB565(s, d, 2); },
                           {0x20, 0x00, 0x00, 0x08},
                           {0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x08}},
                      Rule{"Two22White",
                           [](const unsigned char* s, unsigned char* d) { pixfmt::Convert222(s, d, 1); },
                           {0x3F},
                           {0x00, 0xC0, 0xC0, 0xC0}},
                      Rule{"Two22HighBitsIgnored",
                           [](const unsigned char* s, unsigned char* d) { pixfmt::Convert222(s, d, 2); },
                           {0xC1, 0x24},
                           {0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x40, 0x80}},
                      Rule{"ThirtyTwo",
                           [](const unsigned char* s, unsigned char* d) { pixfmt::Convert32(s, d, 1); },
                           {0x11, 0x22, 0x33, 0x44},
                           {0x44, 0x11, 0x22, 0x33}},
                      Rule{"Palette8",
                           [](const unsigned char* s, unsigned char* d) { pixfmt::ConvertPalette8(s, d, 1, kPalette); },
                           {0x01},
                           {0x44, 0x11, 0x22, 0x33}},
                      Rule{"Palette4LowNibbleFirst",
                           [](const unsigned char* s, unsigned char* d) { pixfmt::ConvertPalette4(s, d, 1, kPalette); },
                           {0x01},
                           {0x44, 0x11, 0x22, 0x33, 0x00, 0x00, 0x00, 0x00}}),
    [](const ::testing::TestParamInfo<Rule>& i) { return std::string(i.param.name); });

// Narrow channels land in the high bits with the low bits 0, for every 16-bit value.
TEST(PixelRulesExhaustive, SixteenBitFormats) {
    // For v = 0x1234 the first format gives 0, 0xA0, 0x88, 0x20 and the second 0, 0xA0, 0x44,
    // 0x10: blue is the same, while green has five bits against six and red starts one bit higher.
    for (uint32_t v = 0; v < 65536; v++) {
        unsigned char s[2] = {uint8_t(v), uint8_t(v >> 8)}, a[4], b[4];
        pixfmt::ConvertRGB555(s, a, 1);
        pixfmt::ConvertRGB565(s, b, 1);
        // The mask on v >> 10 drops bit 15, which RGB555 does not use; v >> 11 below needs no mask
        // because v stays under 65536.
        ASSERT_EQ(Bytes(a, a + 4),
                  (Bytes{0, uint8_t((v & 0x1F) * 8), uint8_t((v >> 5 & 0x1F) * 8), uint8_t((v >> 10 & 0x1F) * 8)}))
            << v;
        ASSERT_EQ(Bytes(b, b + 4),
                  (Bytes{0, uint8_t((v & 0x1F) * 8), uint8_t((v >> 5 & 0x3F) * 4), uint8_t((v >> 11) * 8)}))
            << v;
    }
}

// A block's x and y count blocks, not pixels, so a reader has to multiply them by the block's
// width and height.
TEST(UpdateBlocks, EntryStandsForBlockColumnsAndRows) {
    // (3, 2, 16, 16) covers pixels from (48, 32); Hermon writes exactly that entry for it.
    DecoderRig rig(128, 64);
    HermonVideoDecoder h(rig.Info(89), rig.stream.data(), rig.frame.data());
    Bytes p(10, 0);
    p[5] = 1;  // one tile
    // The record names the row before the column, while the resulting block entry has the column
    // first.
    Append(p, {0, 0, 0, 0, 2, 3});
    p.insert(p.end(), 512, 0xFF);
    // The total is 10 + 6 + 512 = 528 = 0x0210, so filling the two low bytes of the big-endian
    // length is enough.
    p[9] = uint8_t(p.size());
    p[8] = uint8_t(p.size() >> 8);
    rig.Load(h, p);
    ASSERT_TRUE(h.Decode(rig.blocks));
    ASSERT_EQ(rig.Blocks(), (std::vector<UpdateBlock>{{3, 2, 16, 16}}));
    const UpdateBlock b = rig.rects[0];
    EXPECT_EQ(rig.Px(b.x * b.width, b.y * b.height), 0x00F8F8F8u);
    EXPECT_EQ(rig.Px(b.x * b.width + b.width - 1, b.y * b.height + b.height - 1), 0x00F8F8F8u);
    // Pixel (47, 32), just left of the tile, still has the rig's fill value.
    EXPECT_EQ(rig.Px(b.x * b.width - 1, b.y * b.height), 0x11111111u);
}

}  // namespace

namespace {

// The vector converters agree with the plain loops for every length's tail and any bytes.
TEST(PixelRulesExhaustive, FastPathsMatchPlainLoops) {
    // The widest format reads 4 * 1000 bytes starting at offset 1, so the buffer needs at least
    // 4001.
    std::vector<unsigned char> src(4 * 1000 + 3);
    uint32_t state = 99;
    // A fixed seed makes a failure repeatable; the top byte is taken because the low bits of such
    // a generator repeat after short periods.
    for (auto& b : src) b = uint8_t((state = state * 1664525 + 1013904223) >> 24);
    using Fn = void (*)(const unsigned char*, unsigned char*, size_t);
    const struct {
        const char* name;
        Fn fast, plain;
    } pairs[] = {{"555", pixfmt::ConvertRGB555, pixfmt::ConvertRGB555Plain},
                 {"565", pixfmt::ConvertRGB565, pixfmt::ConvertRGB565Plain},
                 {"222", pixfmt::Convert222, pixfmt::Convert222Plain},
                 {"32", pixfmt::Convert32, pixfmt::Convert32Plain}};
    // The lengths sit on and around 8 and 16, where a vector loop hands over to its tail, and
    // include 0.
    for (auto& p : pairs)
        for (size_t n : {0, 1, 3, 7, 8, 9, 15, 16, 17, 31, 33, 1000}) {
            // Eight spare bytes follow the pixels, and the whole vectors are compared, so a fast
            // path that writes past its last pixel fails too.
            std::vector<unsigned char> a(4 * n + 8, 0xEE), b(4 * n + 8, 0xEE);
            p.fast(src.data() + 1, a.data(), n);  // unaligned source on purpose
            p.plain(src.data() + 1, b.data(), n);
            ASSERT_EQ(a, b) << p.name << " n=" << n;
        }
}

}  // namespace
