/*
 * Feeds hand-built and simulator-made Hermon payloads to the decoder and compares frame pixels,
 * reported blocks and lengths. A payload is a 10-byte header followed by either whole-frame pixels
 * or tile records, in RGB555 or 2-2-2 colour. The helpers build such payloads, and the Hermon
 * struct loads one into a DecoderRig and decodes it. Further tests cover lengths that disagree,
 * small frame buffers and tiles off the screen. The last ones send encoder output through the
 * decoder, where a tile update must land on the picture left by the frame before.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "DecoderTestUtil.h"
#include "encoders/VideoEncoder.h"
#include "base/ErrMsg.h"
#include "video/HermonVideoDecoder.h"

namespace {

// kind, depth, tile count, total length (filled in), then the body.
std::vector<uint8_t> Payload(uint8_t kind, uint8_t depth, uint32_t tiles, std::vector<uint8_t> body) {
    // The multi-byte header fields are big-endian: tile count at bytes 2 to 5, total length at 6
    // to 9. The total includes the header, so a 2-byte body gives 12.
    std::vector<uint8_t> p(10 + body.size(), 0);
    p[0] = kind;
    p[1] = depth;
    PutBE32(p, 2, tiles);
    std::copy(body.begin(), body.end(), p.begin() + 10);
    PutBE32(p, 6, uint32_t(p.size()));
    return p;
}

// One tile record: 4 ignored bytes, row, column, and the 16 x 16 pixels of one value.
std::vector<uint8_t> Tile(uint8_t row, uint8_t column, bool rgb555, uint16_t value, uint32_t ignored = 0) {
    // A record is 6 + 512 = 518 bytes in RGB555, low byte of each pixel first, and 6 + 256 = 262
    // bytes in 2-2-2, where the high byte of value is dropped.
    std::vector<uint8_t> r{
        uint8_t(ignored >> 24), uint8_t(ignored >> 16), uint8_t(ignored >> 8), uint8_t(ignored), row, column};
    for (int i = 0; i < 256; i++) {
        r.push_back(uint8_t(value));
        if (rgb555) r.push_back(uint8_t(value >> 8));
    }
    return r;
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> r;
    for (auto& p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
}

// The rig is declared before the decoder because members are built in that order and the decoder
// is given pointers into the rig's buffers. Successive Run calls draw on the same frame.
struct Hermon {
    DecoderRig rig;
    HermonVideoDecoder dec;
    Hermon(int w, int h, size_t cap = 0) : rig(w, h, cap), dec(rig.Info(89), rig.stream.data(), rig.frame.data()) {}
    bool Run(const std::vector<uint8_t>& payload) {
        rig.Load(dec, payload);
        return dec.Decode(rig.blocks);
    }
};

// A whole-frame update is reported as this single entry with -1 for column and row, not as a list
// of tiles.
const UpdateBlock kWhole{-1, -1, 16, 16};

// One fixture: the payload, a few sample pixels and the exact blocks and output length that
// decoding must leave behind.
struct PixelCase {
    const char* name;
    int width, height;
    std::vector<uint8_t> payload;
    std::vector<std::tuple<int, int, uint32_t>> pixels;  // x, y, bytes 0..3 as 0xB0B1B2B3
    std::vector<UpdateBlock> blocks;
    uint32_t outputLength;
};

class HermonPixels : public ::testing::TestWithParam<PixelCase> {};

// The guard check at the end catches a decoder that gets the sampled pixels right but also writes
// behind the frame.
TEST_P(HermonPixels, DecodesFixture) {
    const PixelCase& c = GetParam();
    Hermon h(c.width, c.height);
    ASSERT_TRUE(h.Run(c.payload));
    for (auto& [x, y, v] : c.pixels) EXPECT_EQ(h.rig.Px(x, y), v) << "pixel " << x << "," << y;
    EXPECT_EQ(h.rig.Blocks(), c.blocks);
    EXPECT_EQ(h.dec.outputLength, c.outputLength);
    EXPECT_TRUE(h.rig.GuardIntact());
}

// outputLength is the body length times 2 for RGB555 and times 4 for 2-2-2, record headers
// included: two 2-2-2 tiles give 4 * 2 * 262 = 2096. It is set even when the tile count is 0 and
// nothing is drawn. Depth 0 selects RGB555; the other depths used here, 1, 2 and 7, select 2-2-2.
// Pixels still reading 0x11111111 were not touched.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, HermonPixels,
    ::testing::Values(
        PixelCase{"Whole222",
                  4,
                  1,
                  Payload(1, 2, 0, {0x3F, 0x00}),
                  {{0, 0, 0x00C0C0C0}, {1, 0, 0x00000000}, {2, 0, 0x11111111}},
                  {kWhole},
                  8},
        PixelCase{"Whole222Channels",
                  3,
                  1,
                  Payload(1, 7, 0, {0x03, 0x0C, 0xF0}),
                  {{0, 0, 0x00C00000}, {1, 0, 0x0000C000}, {2, 0, 0x000000C0}},
                  {kWhole},
                  12},
        PixelCase{"Whole555White",
                  2,
                  1,
                  Payload(1, 0, 0, {0xFF, 0x7F}),
                  {{0, 0, 0x00F8F8F8}, {1, 0, 0x11111111}},
                  {kWhole},
                  4},
        PixelCase{"Whole555Channels",
                  4,
                  1,
                  Payload(1, 0, 0, {0x1F, 0x00, 0xE0, 0x03, 0x00, 0x7C, 0x00, 0x80}),
                  {{0, 0, 0x00F80000}, {1, 0, 0x0000F800}, {2, 0, 0x000000F8}, {3, 0, 0x00000000}},
                  {kWhole},
                  16},
        PixelCase{"TileCountZeroChangesNothing",
                  32,
                  32,
                  Payload(0, 0, 0, Tile(0, 0, true, 0x7FFF)),
                  {{0, 0, 0x11111111}},
                  {},
                  2 * 518},
        PixelCase{"TileBodyEmptyChangesNothing", 32, 32, Payload(0, 0, 3, {}), {{0, 0, 0x11111111}}, {}, 0},
        PixelCase{"TilesInOrder",
                  64,
                  32,
                  Payload(0, 1, 2, Cat({Tile(1, 0, false, 0x30), Tile(0, 3, false, 0x03)})),
                  {{0, 16, 0x000000C0},
                   {15, 31, 0x000000C0},
                   {48, 0, 0x00C00000},
                   {63, 15, 0x00C00000},
                   {16, 16, 0x11111111},
                   {47, 0, 0x11111111}},
                  {{0, 1, 16, 16}, {3, 0, 16, 16}},
                  4 * 2 * 262}),
    [](const ::testing::TestParamInfo<PixelCase>& i) { return std::string(i.param.name); });

// The tile's top-left byte is at row * 16 * W * 4 + column * 64 with W the width, or 1280
// above 1280.
TEST(HermonDecoder, TileStride) {
    for (int width : {800, 1600}) {
        // For tile (2, 3) the first byte is 32 * 3200 + 192 = 102592 at width 800, but 32 * 5120 +
        // 192 = 164032 at width 1600, where the row length stops growing.
        const size_t stride = size_t(width > 1280 ? 1280 : width) * 4;
        Hermon h(width, 600);
        ASSERT_TRUE(h.Run(Payload(0, 0, 1, Tile(2, 3, true, 0x7FFF))));
        EXPECT_EQ(h.rig.Blocks(), (std::vector<UpdateBlock>{{3, 2, 16, 16}})) << width;
        // The window reaches two pixels beyond the 16 x 16 tile on each side, so a shifted or
        // oversized tile is noticed.
        for (int y = 30; y < 50; y++)
            for (int x = 46; x < 66; x++) {
                bool in = x >= 48 && x < 64 && y >= 32 && y < 48;
                ASSERT_EQ(h.rig.PxAt(stride, x, y), in ? 0x00F8F8F8u : 0x11111111u) << width << ": " << x << "," << y;
            }
    }
}

// Two payloads that differ in just the first four record bytes must give identical frames and
// blocks.
TEST(HermonDecoder, IgnoredTileBytesChangeNothing) {
    Hermon a(64, 64), b(64, 64);
    ASSERT_TRUE(a.Run(Payload(0, 0, 1, Tile(1, 1, true, 0x1234, 0))));
    ASSERT_TRUE(b.Run(Payload(0, 0, 1, Tile(1, 1, true, 0x1234, 0xFFFFFFFF))));
    EXPECT_EQ(a.rig.frame, b.rig.frame);
    EXPECT_EQ(a.rig.Blocks(), b.rig.Blocks());
}

// Payloads that claim more than arrived, frames larger than the buffer, tiles off screen.
TEST(HermonDecoder, ShortPayloadIsRefused) {
    // Nine bytes is one short of the header, so Decode returns false before touching blocks or
    // frame.
    Hermon h(16, 16);
    EXPECT_FALSE(h.Run({1, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(h.rig.blocks.count, 0u);
    EXPECT_EQ(h.rig.frame[0], 0x11);
}

TEST(HermonDecoder, WholeFrameReadsOnlyThePayload) {
    Hermon h(8, 1);
    auto p = Payload(1, 0, 0, {0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F});
    PutBE32(p, 6, 1000);  // claims far more than the 18 bytes
    h.rig.Load(h.dec, p);
    // Set after Load so that it overrides the loaded length. 10 header bytes and 4 body bytes
    // leave two RGB555 pixels: (1, 0) is drawn and (2, 0) is not, whatever the header claims.
    h.dec.payloadLength = 14;  // only two pixels arrived; the stream buffer beyond is 0xEE
    ASSERT_TRUE(h.dec.Decode(h.rig.blocks));
    EXPECT_EQ(h.rig.Px(1, 0), 0x00F8F8F8u);
    EXPECT_EQ(h.rig.Px(2, 0), 0x11111111u);
}

TEST(HermonDecoder, TotalLengthBelowHeaderMeansEmptyBody) {
    Hermon h(8, 1);
    auto p = Payload(1, 0, 0, {0xFF, 0x7F});
    // A total of 3 is less than the 10-byte header, and an unsigned 3 - 10 would wrap to a huge
    // length. The decoder must arrive at 0 instead, and it still reports a whole-frame update.
    PutBE32(p, 6, 3);
    ASSERT_TRUE(h.Run(p));
    EXPECT_EQ(h.dec.dataLength, 0u);
    EXPECT_EQ(h.rig.Px(0, 0), 0x11111111u);
    EXPECT_EQ(h.rig.Blocks(), std::vector<UpdateBlock>{kWhole});
}

// 256 pixels arrive for a 100-byte frame buffer. Pixel 24 is the last that fits and must be drawn:
// the copy is cut, not refused.
TEST(HermonDecoder, WholeFrameStopsAtFrameCapacity) {
    Hermon h(16, 16, 100);  // the frame buffer holds 25 pixels
    ASSERT_TRUE(h.Run(Payload(1, 0, 0, std::vector<uint8_t>(512, 0xFF))));
    EXPECT_TRUE(h.rig.GuardIntact());
    EXPECT_EQ(h.rig.Px(24, 0), 0x00F8F8F8u);
}

// The header promises 50 tiles but the body has 2 * 518 - 1 = 1035 bytes. The incomplete second
// record is dropped whole, without a partly drawn tile, and Decode still returns true.
TEST(HermonDecoder, TileCountBeyondRecordsStopsAtLastWholeRecord) {
    Hermon h(64, 16);
    auto body = Cat({Tile(0, 0, true, 0x7FFF), Tile(0, 1, true, 0x7FFF)});
    body.resize(body.size() - 1);  // second record cut short
    ASSERT_TRUE(h.Run(Payload(0, 0, 50, body)));
    EXPECT_EQ(h.rig.Blocks(), (std::vector<UpdateBlock>{{0, 0, 16, 16}}));
    EXPECT_EQ(h.rig.Px(16, 0), 0x11111111u);
}

TEST(HermonDecoder, TilesOffScreenSkippedAndEdgeTilesClipped) {
    // 40 x 20 screen: tile (0, 2) reaches 8 pixels past the right edge, tile (1, 0) 12 past
    // the bottom; (0, 3) and (2, 0) lie wholly outside; on 1600 wide, column 80 is beyond
    // the 1280-pixel rows.
    Hermon h(40, 20);
    ASSERT_TRUE(h.Run(Payload(0, 1, 4,
                              Cat({Tile(0, 2, false, 0x3F), Tile(1, 0, false, 0x3F), Tile(0, 3, false, 0x3F),
                                   Tile(2, 0, false, 0x3F)}))));
    // Clipped tiles keep their full 16 x 16 size in the block list, so a reader of the list must
    // clip them to the screen itself.
    EXPECT_EQ(h.rig.Blocks(), (std::vector<UpdateBlock>{{2, 0, 16, 16}, {0, 1, 16, 16}}));
    EXPECT_EQ(h.rig.Px(39, 0), 0x00C0C0C0u);
    // Without clipping, the tile's pixel at x = 40 in row 0 would land here.
    EXPECT_EQ(h.rig.Px(0, 1), 0x11111111u);  // no wrap into the next row
    EXPECT_EQ(h.rig.Px(15, 19), 0x00C0C0C0u);
    EXPECT_TRUE(h.rig.GuardIntact());

    // Column 80 starts at pixel 80 * 16 = 1280, within the 1600-pixel screen but past the end of a
    // 1280-pixel row, so the tile is skipped and not reported.
    Hermon w(1600, 32);
    ASSERT_TRUE(w.Run(Payload(0, 1, 1, Tile(0, 80, false, 0x3F))));
    EXPECT_EQ(w.rig.blocks.count, 0u);
    EXPECT_EQ(w.rig.Px(0, 1), 0x11111111u);
}

// The length is counted in source bytes. Selector 0 means RGB555 and the non-zero 9 means 2-2-2,
// matching the depth byte of a payload.
TEST(HermonDecoder, ConvertVierwerPixelFormatSelectors) {
    DecoderRig rig(4, 1);
    HermonVideoDecoder d(rig.Info(89), rig.stream.data(), rig.frame.data());
    unsigned char src[3] = {0xFF, 0x7F, 0x3F}, dst[12] = {};
    d.ConvertVierwerPixelFormat(0, src, dst, 3);  // one whole RGB555 pixel, the odd byte left
    EXPECT_EQ(std::vector<unsigned char>(dst, dst + 8), (std::vector<unsigned char>{0, 0xF8, 0xF8, 0xF8, 0, 0, 0, 0}));
    d.ConvertVierwerPixelFormat(9, src + 2, dst, 1);
    EXPECT_EQ(std::vector<unsigned char>(dst, dst + 4), (std::vector<unsigned char>{0, 0xC0, 0xC0, 0xC0}));
}

// Simulator encoder -> decoder gives the image after the format's colour reduction.
// The top 5 (RGB555) or 2 (2-2-2) bits of each channel, the low bits 0.
uint32_t Reduced(uint32_t rgb, bool rgb555) { return rgb & (rgb555 ? 0xF8F8F8u : 0xC0C0C0u); }

// Sends a whole frame of noise, then an update with two changed pixels, through one decoder. The
// full picture is compared after the update, so tiles that were not sent must still show the first
// frame.
TEST(HermonEncoder, RoundTripWholeFramesAndTiles) {
    for (std::string depth : {"555", "222"}) {
        const bool rgb555 = depth == "555";
        auto enc = bmcsim::CreateEncoder("hermon", {{"depth", depth}});
        ASSERT_TRUE(enc);
        EXPECT_EQ(enc->encoding(), 89u);
        const int w = 72, h = 40;  // not a multiple of 16: edge tiles are clipped
        std::mt19937 rnd(7);
        bmcsim::Image a(w, h);
        for (auto& p : a.px) p = rnd() & 0xFFFFFF;
        bmcsim::Image b = a;
        // Flipping the top bits guarantees that the change survives the colour reduction; a change
        // in low bits alone could vanish. 70 / 16 = 4 and 39 / 16 = 2 give the tile.
        b.at(70, 39) ^= 0xFFFFFF;  // edge tile (4, 2)
        b.at(17, 3) ^= 0x808080;   // tile (1, 0)

        Hermon d(w, h);
        ASSERT_TRUE(d.Run(enc->encode(a, nullptr)));
        EXPECT_EQ(d.rig.Blocks(), std::vector<UpdateBlock>{kWhole});
        auto p = enc->encode(b, &a);
        ASSERT_FALSE(p.empty());
        ASSERT_TRUE(d.Run(p));
        EXPECT_EQ(d.rig.Blocks(), (std::vector<UpdateBlock>{{1, 0, 16, 16}, {4, 2, 16, 16}})) << depth;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                const unsigned char* q = d.rig.frame.data() + (size_t(y) * w + x) * 4;
                // Byte 3 is red, 2 green and 1 blue; byte 0 is unused and must be 0.
                uint32_t got = uint32_t(q[3]) << 16 | uint32_t(q[2]) << 8 | q[1];
                ASSERT_EQ(q[0], 0);
                ASSERT_EQ(got, Reduced(b.at(x, y), rgb555)) << depth << " " << x << "," << y;
            }
        EXPECT_TRUE(d.rig.GuardIntact());
        // An unchanged picture gives an empty payload, meaning there is nothing to send.
        EXPECT_TRUE(enc->encode(b, &b).empty());
    }
}

TEST(HermonEncoder, RefusesUnknownDepthAndLimitsSize) {
    EXPECT_THROW(bmcsim::CreateEncoder("hermon", {{"depth", "16"}}), std::invalid_argument);
    auto enc = bmcsim::CreateEncoder("hermon", {});
    // The largest picture the encoder allows, at four bytes a pixel, fills the decoder's buffer
    // size exactly. Changing one limit means changing the other.
    EXPECT_EQ(enc->maxWidth() * enc->maxHeight() * 4, int(HermonVideoDecoder::kBufferSize));
}

}  // namespace
