/*
 * Checks the Yarkon decoder first with hand-built messages, then with the output of the
 * simulator's encoder. Message and RawTile build the payload bytes; the Yarkon struct loads them
 * into a DecoderRig, decodes them and compares pixels. The cases cover tile records and their
 * subencodings, the RLE and Huffman wrappers, and input that is cut, off screen or larger than the
 * frame buffer. A pixel nobody drew reads 0x11111111, which tells it apart from one drawn black.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "DecoderTestUtil.h"
#include "encoders/VideoEncoder.h"
#include "base/ErrMsg.h"
#include "video/Huffman.h"
#include "video/YarkonVideoDecoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Column and row count tiles of 16 pixels, so {2, 3} starts at pixel (32, 48).
struct TileRec {
    uint8_t column, row;
    Bytes data;
};

// Builds the seven-byte header and the tile records. A negative count means the number of tiles
// given; any other value lets the header claim more records than follow.
Bytes Message(uint8_t kind, std::vector<TileRec> tiles, int count = -1) {
    if (count < 0) count = int(tiles.size());
    Bytes m{kind, uint8_t(count >> 8), uint8_t(count), 0x12, 0x34, 0x56, 0x78};
    for (auto& t : tiles) {
        // The length is big-endian, unlike the colours inside the data: a raw tile of 513 bytes
        // gives 02 01.
        Append(m, {t.column, t.row, uint8_t(t.data.size() >> 8), uint8_t(t.data.size())});
        m.insert(m.end(), t.data.begin(), t.data.end());
    }
    return m;
}

// rig must stay declared before dec, because members are initialised in that order and dec takes
// pointers into the rig's buffers. Run can be called repeatedly: the frame keeps its pixels, while
// the tests expect the block list of the last run alone.
struct Yarkon {
    DecoderRig rig;
    YarkonVideoDecoder dec;
    Yarkon(int w, int h, size_t cap = 0) : rig(w, h, cap), dec(rig.Info(96), rig.stream.data(), rig.frame.data()) {}
    bool Run(const Bytes& payload) {
        rig.Load(dec, payload);
        return dec.Decode(rig.blocks);
    }
    // Pixels of the tile at (x0, y0) that differ from `v`, counting those listed as `except`.
    void ExpectTile(int x0, int y0, uint32_t v, std::vector<std::pair<int, int>> except = {}, uint32_t ev = 0) {
        // A failed ASSERT_EQ leaves this helper at the first wrong pixel; the calling test goes
        // on.
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++) {
                bool special = std::find(except.begin(), except.end(), std::make_pair(x, y)) != except.end();
                ASSERT_EQ(rig.Px(x0 + x, y0 + y), special ? ev : v) << x << "," << y;
            }
    }
};

// The single entry expected after a message of kind 0, in place of one entry for each tile.
const UpdateBlock kWhole{-1, -1, 16, 16};

TEST(YarkonDecoder, TilePlacementAndEntries) {
    // Both kinds draw the tile alike and differ only in the blocks they list. The flag byte 00
    // names no colour, so the tile turns black, and the pixels left of and above it must stay
    // untouched.
    for (uint8_t kind : {1, 0}) {
        Yarkon y(64, 64);
        ASSERT_TRUE(y.Run(Message(kind, {{2, 3, {0x00}}})));
        y.ExpectTile(32, 48, 0);
        EXPECT_EQ(y.rig.Px(31, 48), 0x11111111u);
        EXPECT_EQ(y.rig.Px(32, 47), 0x11111111u);
        const std::vector<UpdateBlock> want = kind ? std::vector<UpdateBlock>{{2, 3, 16, 16}}
                                                   : std::vector<UpdateBlock>{kWhole};
        EXPECT_EQ(y.rig.Blocks(), want);
    }
}

// Colours in the data are little-endian words with five bits per channel, and each channel is
// shifted up by three. So 1F 00 is blue and reads back as 0x00F80000, while 00 7C is red and reads
// back as 0x000000F8.
struct TileCase {
    const char* name;
    Bytes data;
    uint32_t pixel;  // every pixel of the tile but `special`
    std::vector<std::pair<int, int>> special;
    uint32_t specialPixel;
};

class YarkonTiles : public ::testing::TestWithParam<TileCase> {};

// The tile is the last one of the screen, so its last pixel is also the frame's last and an
// overrun shows in the guard check.
TEST_P(YarkonTiles, Draws) {
    const TileCase& c = GetParam();
    Yarkon y(32, 32);
    ASSERT_TRUE(y.Run(Message(1, {{1, 1, c.data}})));
    y.ExpectTile(16, 16, c.pixel, c.special, c.specialPixel);
    EXPECT_EQ(y.rig.Blocks(), (std::vector<UpdateBlock>{{1, 1, 16, 16}}));
    EXPECT_TRUE(y.rig.GuardIntact());
}

// Flag byte 01 and 256 two-byte pixels, 513 bytes in all. The first pixel can differ from the rest
// to show where drawing starts.
Bytes RawTile(uint16_t first, uint16_t rest) {
    Bytes d{0x01};
    for (int i = 0; i < 256; i++) {
        uint16_t v = i == 0 ? first : rest;
        Append(d, {uint8_t(v), uint8_t(v >> 8)});
    }
    return d;
}

// The first data byte holds flags: 01 raw, 02 background given, 04 foreground given, 08
// subrectangles, 10 a colour before each subrectangle. A subrectangle is x and y in one byte, then
// width - 1 and height - 1 in another: 21 10 starts at (2, 1) and is 2 wide and 1 high.
INSTANTIATE_TEST_SUITE_P(
    Subencodings, YarkonTiles,
    ::testing::Values(
        TileCase{"Background", {0x02, 0xFF, 0x7F}, 0x00F8F8F8, {}, 0},
        TileCase{"Subrect", {0x0E, 0x00, 0x00, 0x1F, 0x00, 0x01, 0x21, 0x10}, 0, {{2, 1}, {3, 1}}, 0x00F80000},
        TileCase{"ColouredSubrectCoversTile", {0x18, 0x01, 0x00, 0x7C, 0x00, 0xFF}, 0x000000F8, {}, 0},
        TileCase{"NoBackgroundNoSubrects", {0x08, 0x00}, 0, {}, 0},
        TileCase{"RawIgnoresOtherBits",
                 [] {
                     // With every flag set, raw still wins: the pixels follow at once, with no
                     // colours or count before them.
                     auto d = RawTile(0x001F, 0x03E0);
                     d[0] = 0x1F;
                     return d;
                 }(),
                 0x0000F800,
                 {{0, 0}},
                 0x00F80000},
        TileCase{"ForegroundWithoutBit2IsBlack", {0x0A, 0xFF, 0x7F, 0x01, 0xF0, 0x00}, 0x00F8F8F8, {{15, 0}}, 0},
        TileCase{"LastSubrectColourWins",
                 {0x1A, 0x00, 0x00, 0x02, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x7C, 0x00, 0x10},
                 0,
                 {{0, 0}, {1, 0}},
                 0x000000F8},
        // Data that ends inside the tile stops drawing there.
        TileCase{"ColourCutShort", {0x02, 0xFF}, 0x11111111, {}, 0},
        TileCase{"SubrectCutShort",
                 {0x0E, 0xFF, 0x7F, 0x1F, 0x00, 0x02, 0x00, 0x00, 0x21},
                 0x00F8F8F8,
                 {{0, 0}},
                 0x00F80000},
        TileCase{"RawCutShort",
                 [] {
                     // One byte short of 513, and not even the complete pixels before the cut are
                     // drawn.
                     auto d = RawTile(0, 0);
                     d.pop_back();
                     return d;
                 }(),
                 0x11111111,
                 {},
                 0}),
    [](const ::testing::TestParamInfo<TileCase>& i) { return std::string(i.param.name); });

// The second tile asks for a subrectangle over its whole area but gives no colours. It must come
// out black, whatever the first tile set.
TEST(YarkonDecoder, ColoursDoNotCarryOverBetweenTiles) {
    Yarkon y(32, 16);
    ASSERT_TRUE(y.Run(Message(1, {{0, 0, {0x06, 0xFF, 0x7F, 0x1F, 0x00}}, {1, 0, {0x08, 0x01, 0x00, 0xFF}}})));
    y.ExpectTile(0, 0, 0x00F8F8F8);
    y.ExpectTile(16, 0, 0);  // neither the white background nor the blue foreground
}

TEST(YarkonDecoder, WrappedPayloads) {
    Yarkon y(64, 64);
    // The wrapper is a kind byte, the block length and the expanded length, both big-endian. The
    // block AB AB 06 00 is a run of 6 + 1 zeros: a header of kind 0 without tiles, which still
    // lists the whole frame.
    ASSERT_TRUE(y.Run({0xFE, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x07, 0xAB, 0xAB, 0x06, 0x00}));
    EXPECT_EQ(y.rig.Blocks(), std::vector<UpdateBlock>{kWhole});

    Bytes msg = Message(1, {{3, 2, {0x02, 0x1F, 0x00}}});
    // The buffer has the worst-case size; only the n bytes really written go into the payload.
    Bytes packed(Huffman_MaxCompressed(msg.size()));
    unsigned n = Huffman_Compress(msg.data(), packed.data(), unsigned(msg.size()));
    Bytes p{0xFF, 0, 0, 0, 0, 0, 0, 0, 0};
    PutBE32(p, 1, n);
    PutBE32(p, 5, uint32_t(msg.size()));
    p.insert(p.end(), packed.begin(), packed.begin() + n);
    ASSERT_TRUE(y.Run(p));
    EXPECT_EQ(y.rig.Blocks(), (std::vector<UpdateBlock>{{3, 2, 16, 16}}));
    y.ExpectTile(48, 32, 0x00F80000);
}

// The run AB 06 01 expands to seven bytes of 01, so the header claims 0x0101 = 257 tiles and none
// follow. That counts as success with nothing listed.
TEST(YarkonDecoder, WrappedLengthsBeyondPayloadUseWhatArrived) {
    Yarkon y(64, 64);
    // Claims a 1000-byte block and a huge expansion; 4 bytes arrived, giving the 7-byte message.
    ASSERT_TRUE(y.Run({0xFE, 0x00, 0x00, 0x03, 0xE8, 0xFF, 0xFF, 0xFF, 0xFF, 0xAB, 0xAB, 0x06, 0x01}));
    EXPECT_EQ(y.rig.blocks.count, 0u);  // kind 1, no tiles; the 0xEE bytes behind were not read
}

// The seven header bytes are required after unwrapping, so a complete wrapper around too little
// data is refused as well.
TEST(YarkonDecoder, ShortMessagesRefused) {
    Yarkon y(32, 32);
    EXPECT_FALSE(y.Run({}));
    EXPECT_FALSE(y.Run({0x01, 0x00, 0x01, 0, 0, 0}));
    EXPECT_FALSE(y.Run({0xFE, 0x00, 0x00, 0x00}));                                // wrap header cut
    EXPECT_FALSE(y.Run({0xFE, 0x00, 0x00, 0x00, 0x02, 0, 0, 0, 0, 0x00, 0x41}));  // expands to 1 byte
    EXPECT_EQ(y.rig.Px(0, 0), 0x11111111u);
}

// A 40 x 20 screen shows tile columns 0 to 2 and rows 0 and 1. Tiles wholly outside are skipped
// without ending the message, and partly visible ones are clipped but still listed at full size.
TEST(YarkonDecoder, RecordsBeyondMessageAndTilesOffScreen) {
    Yarkon y(40, 20);
    Bytes m = Message(1,
                      {{5, 0, {0x02, 0xFF, 0x7F}},                    // right of the screen
                       {0, 2, {0x02, 0xFF, 0x7F}},                    // below it
                       {2, 0, {0x18, 0x01, 0x1F, 0x00, 0x00, 0xFF}},  // clipped at x 40
                       {0, 1, {0x18, 0x01, 0xE0, 0x03, 0x00, 0xFF}},  // clipped at y 20
                       {1, 0, {0x02, 0xFF, 0x7F, 0x00}}},             // cut below
                      6);
    // This leaves the fifth record 2 of its 4 data bytes, so it is neither drawn nor listed; the
    // sixth record exists only in the count.
    m.pop_back();
    m.pop_back();
    ASSERT_TRUE(y.Run(m));
    EXPECT_EQ(y.rig.Blocks(), (std::vector<UpdateBlock>{{2, 0, 16, 16}, {0, 1, 16, 16}}));
    EXPECT_EQ(y.rig.Px(39, 15), 0x00F80000u);
    EXPECT_EQ(y.rig.Px(0, 1), 0x11111111u);  // the clipped subrectangle did not wrap
    EXPECT_EQ(y.rig.Px(15, 19), 0x0000F800u);
    EXPECT_EQ(y.rig.Px(16, 0), 0x11111111u);
    EXPECT_TRUE(y.rig.GuardIntact());
}

// The 2560 bytes hold 20 rows of 128 bytes. Both tiles span rows 16 to 31, so rows 16 to 19 are
// drawn and the others must be dropped.
TEST(YarkonDecoder, FrameCapacityBoundsEveryWrite) {
    Yarkon y(32, 32, 32 * 4 * 20);  // buffer ends at row 20
    ASSERT_TRUE(y.Run(Message(1, {{0, 1, RawTile(0x7FFF, 0x7FFF)}, {1, 1, {0x02, 0xFF, 0x7F}}})));
    EXPECT_TRUE(y.rig.GuardIntact());
    EXPECT_EQ(y.rig.Px(31, 19), 0x00F8F8F8u);
}

// Simulator encoder -> decoder shows the image after RGB555 reduction, in every mode.
bmcsim::Image TestImage(int w, int h, uint32_t variant) {
    // A fixed seed repeats the same noise on every run. Each 16-pixel tile column gets its own
    // kind of content, from one colour to noise, to give the encoder's tile modes different
    // material.
    std::mt19937 rnd(variant);
    bmcsim::Image img(w, h, 0x204060);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            if (x >= 16 && x < 32) img.at(x, y) = (x + y) % 5 == 0 ? 0xFFFFFF : 0x000000;  // two colours
            if (x >= 32 && x < 48) img.at(x, y) = (x / 4 + y / 4) % 3 * 0x3F2F1F;          // few colours
            if (x >= 48) img.at(x, y) = rnd() & 0xFFFFFF;                                  // noise
        }
    return img;
}

void ExpectImage(const DecoderRig& rig, const bmcsim::Image& img, const std::string& what) {
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++) {
            // Frame rows are exactly the image width apart, not rounded up to 16. Byte 0 goes to
            // the top of the word, where the expected value is zero, so a stray value there fails
            // too.
            const unsigned char* q = rig.frame.data() + (size_t(y) * img.width + x) * 4;
            uint32_t got = uint32_t(q[0]) << 24 | uint32_t(q[3]) << 16 | uint32_t(q[2]) << 8 | q[1];
            ASSERT_EQ(got, img.at(x, y) & 0xF8F8F8) << what << " at " << x << "," << y;
        }
}

TEST(YarkonEncoder, RoundTripEveryMode) {
    for (std::string wrap : {"none", "rle", "huffman"})
        for (std::string tiles : {"auto", "raw", "solid", "sub", "colour"}) {
            const std::string what = wrap + "/" + tiles;
            auto enc = bmcsim::CreateEncoder("yarkon", {{"wrap", wrap}, {"tiles", tiles}});
            ASSERT_TRUE(enc);
            EXPECT_EQ(enc->encoding(), 96u);
            // 72 x 40 is no multiple of 16, so the last tile column and row are partial. The two
            // changed pixels lie in tiles (4, 2) and (1, 0), as 71 / 16 = 4 and 39 / 16 = 2.
            bmcsim::Image a = TestImage(72, 40, 1), b = a;
            b.at(71, 39) = 0x123456;
            b.at(20, 5) = 0xFF0000;
            Yarkon y(72, 40);
            auto p = enc->encode(a, nullptr);
            if (wrap != "none") {
                EXPECT_EQ(p[0], wrap == "rle" ? 0xFE : 0xFF) << what;
            }
            ASSERT_TRUE(y.Run(p)) << what;
            EXPECT_EQ(y.rig.Blocks(), std::vector<UpdateBlock>{kWhole}) << what;
            ExpectImage(y.rig, a, what);
            // Only the changed tiles are sent, so this must run on the same rig: the rest of b
            // comes from the frame that a left behind.
            ASSERT_TRUE(y.Run(enc->encode(b, &a))) << what;
            EXPECT_EQ(y.rig.Blocks(), (std::vector<UpdateBlock>{{1, 0, 16, 16}, {4, 2, 16, 16}})) << what;
            ExpectImage(y.rig, b, what);
            EXPECT_TRUE(enc->encode(b, &b).empty()) << what;
        }
}

TEST(YarkonEncoder, PicksSmallSubencodings) {
    auto enc = bmcsim::CreateEncoder("yarkon", {});
    bmcsim::Image solid(64, 64, 0x808080);
    // The 7 is the message header; each tile has a 4-byte record header, a flag byte and a
    // two-byte background.
    EXPECT_EQ(enc->encode(solid, nullptr).size(), 7u + 16 * 7);  // 16 solid tiles of 4 + 3 bytes
    EXPECT_THROW(bmcsim::CreateEncoder("yarkon", {{"wrap", "zip"}}), std::invalid_argument);
    EXPECT_THROW(bmcsim::CreateEncoder("yarkon", {{"tiles", "hex"}}), std::invalid_argument);
}

}  // namespace
