/*
 * Tests the Pilot3 decoder with hand-built payloads and then with the simulator's encoder. A
 * payload is a 10-byte header, a palette in some modes, and a body holding palette indexes,
 * run-length coded bit planes, text cells with a font, or 32 x 32 tiles. The helpers compose these
 * parts, and the Pilot3 struct loads and decodes them. The decoder keeps its palette and frame
 * between runs, so the order of payloads matters in tests that reuse one decoder. The encoder
 * tests compare the decoded frame with the source image after masking off the colour bits its mode
 * drops.
 */
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "DecoderTestUtil.h"
#include "encoders/Pilot3Encoder.h"
#include "encoders/VideoEncoder.h"
#include "video/Pilot3VideoDecoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// kind, D, S, unused, total length (filled in), optional palette, body.
Bytes Payload(uint8_t kind, uint8_t depth, uint8_t subMode, const Bytes& body, const Bytes& palette = {}) {
    // The palette goes straight after the header and counts towards the big-endian total. Nothing
    // here checks that the depth and sub-mode expect one; the caller has to pair them.
    Bytes p{kind, depth, subMode, 0, 0, 0, 0, 0, 0, 0};
    p.insert(p.end(), palette.begin(), palette.end());
    p.insert(p.end(), body.begin(), body.end());
    PutBE32(p, 6, uint32_t(p.size()));
    return p;
}

// Builds all 256 four-byte entries, zero where not listed. A value is written most significant
// byte first, so 0x11223344 is stored as 11 22 33 44, and the decoder turns it into frame bytes 44
// 11 22 33.
Bytes PaletteWith(std::initializer_list<std::pair<int, uint32_t>> entries) {
    Bytes p(1024, 0);
    for (auto [i, v] : entries)
        for (int k = 0; k < 4; k++) p[4 * i + k] = uint8_t(v >> (24 - 8 * k));  // bytes p0 p1 p2 p3
    return p;
}

// The rig comes first because the decoder is constructed with pointers into its buffers. Using one
// object for several runs keeps the palette of an earlier payload, which some tests depend on.
struct Pilot3 {
    DecoderRig rig;
    Pilot3VideoDecoder dec;
    Pilot3(int w, int h, size_t cap = 0) : rig(w, h, cap), dec(rig.Info(97), rig.stream.data(), rig.frame.data()) {}
    bool Run(const Bytes& payload) {
        rig.Load(dec, payload);
        return dec.Decode(rig.blocks);
    }
};

// The entry reported for a whole-frame update, also for text screens; its 16 x 16 size differs
// from the 32 x 32 of real tiles.
const UpdateBlock kWhole{-1, -1, 16, 16};

// Expands a run-length body as an 8 x 1 whole frame of 16 planes (one byte each) and reads
// the 16 plane bytes back from the RGB565 pixels.
Bytes Expand16(const Bytes& body) {
    // Eight pixels in one row make each plane exactly one byte, so the 16 expanded bytes are the
    // 16 planes.
    Pilot3 p(8, 1);
    EXPECT_TRUE(p.Run(Payload(1, 2, 0, body)));
    Bytes planes(16, 0);
    for (int k = 0; k < 8; k++) {
        const unsigned char* q = p.rig.frame.data() + 4 * k;
        // Undoes the RGB565 conversion. It loses nothing, because the frame keeps all 5, 6 and 5
        // bits at the top of their bytes.
        uint32_t v = (q[1] >> 3) | (uint32_t(q[2] >> 2) << 5) | (uint32_t(q[3] >> 3) << 11);
        // Plane 0 holds bit 15 of the pixels, and bit k of a plane byte belongs to pixel k. A
        // plane 0 byte of 0x41 therefore sets bit 15 in pixels 0 and 6.
        for (int pl = 0; pl < 16; pl++)
            if ((v >> (15 - pl)) & 1) planes[pl] |= uint8_t(1 << k);
    }
    return planes;
}

// Planes the body does not reach are expected to read as zero, so the short lists in the cases are
// filled up to 16.
Bytes Padded(Bytes b) {
    b.resize(16, 0);
    return b;
}

// body is the coded input with its group headers; planes is the expected expansion, which may be
// shorter than 16 bytes.
struct RunCase {
    const char* name;
    Bytes body;
    Bytes planes;
};

class Pilot3RunLength : public ::testing::TestWithParam<RunCase> {};

TEST_P(Pilot3RunLength, Expands) { EXPECT_EQ(Expand16(GetParam().body), Padded(GetParam().planes)); }

// A group starts with its length, low byte first, in 4 bytes. In it 55 00 stands for 55, 55 01 for
// AA, 55 n v for n + 1 copies of v, and AA v for three copies: 55 05 09 gives six times 09. A 55
// or AA as the group's last byte is literal. The next group starts at a multiple of 4: a group of
// 5 ends at offset 9, so three bytes are skipped to reach 12. Output beyond the planes is dropped,
// as with the 256 copies of 55 FF 0F.
INSTANTIATE_TEST_SUITE_P(
    Codes, Pilot3RunLength,
    ::testing::Values(
        RunCase{"Group", {0x05, 0, 0, 0, 0x41, 0x55, 0x00, 0xAA, 0x07}, {0x41, 0x55, 0x07, 0x07, 0x07}},
        RunCase{"NextGroupAtMultipleOf4",
                {0x05, 0, 0, 0, 0x41, 0x55, 0x00, 0xAA, 0x07, 0xFF, 0xFF, 0xFF, 0x01, 0, 0, 0, 0x42},
                {0x41, 0x55, 0x07, 0x07, 0x07, 0x42}},
        RunCase{"GroupOfOne55", {0x01, 0, 0, 0, 0x55}, {0x55}},
        RunCase{"Run", {0x03, 0, 0, 0, 0x55, 0x05, 0x09}, Bytes(6, 0x09)},
        RunCase{"55_01IsAA", {0x03, 0, 0, 0, 0x55, 0x01, 0x33}, {0xAA, 0x33}},
        RunCase{"LastByteLiteral", {0x02, 0, 0, 0, 0x41, 0xAA, 0, 0, 0x01, 0, 0, 0, 0x55}, {0x41, 0xAA, 0x55}},
        // A code whose parameters pass the group's end takes them all and ends the group.
        RunCase{"ParametersPastGroupEnd",
                {0x02, 0, 0, 0, 0x55, 0x05, 0x09, 0x00, 0x01, 0, 0, 0, 0x42},
                {0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x42}},
        RunCase{"TripleEndsGroup", {0x02, 0, 0, 0, 0xAA, 0x07, 0, 0, 0x01, 0, 0, 0, 0x42}, {0x07, 0x07, 0x07, 0x42}},
        // Bodies that end inside a code or a group header stop there.
        RunCase{"EndsInsideCode", {0x09, 0, 0, 0, 0x41, 0x55, 0x05}, {0x41}},
        RunCase{"EndsInsideHeader", {0x01, 0, 0, 0, 0x41, 0, 0, 0, 0x05, 0}, {0x41}},
        RunCase{"ExpandsPastPlanes", {0x03, 0, 0, 0, 0x55, 0xFF, 0x0F}, Bytes(16, 0x0F)}),
    [](const ::testing::TestParamInfo<RunCase>& i) { return std::string(i.param.name); });

// Plane 0 with bit 0 set gives pixel 0 the RGB565 value 0x8000, which is red 16, stored as 16 * 8
// = 0x80 in the last byte.
TEST(Pilot3Decoder, SixteenPlanesMostSignificantFirst) {
    Pilot3 p(8, 1);
    Bytes planes(16, 0);
    planes[0] = 0x01;
    // One group of 16 bytes; values 0 and 1 are not codes, so they can stand as they are.
    Bytes body{16, 0, 0, 0};
    body.insert(body.end(), planes.begin(), planes.end());
    ASSERT_TRUE(p.Run(Payload(1, 2, 0, body)));
    EXPECT_EQ(p.rig.Px(0, 0), 0x00000080u);
    for (int x = 1; x < 8; x++) EXPECT_EQ(p.rig.Px(x, 0), 0u);
    EXPECT_EQ(p.rig.Blocks(), std::vector<UpdateBlock>{kWhole});
}

// Planes 0 to 15 carry bits 15 to 0 and planes 16 to 31 carry bits 31 to 16. Plane 24 is thus bit
// 47 - 24 = 23, the top bit of red.
TEST(Pilot3Decoder, ThirtyTwoPlanesLowerHalfFirstTopByteUnused) {
    Pilot3 p(8, 1);
    Bytes planes(32, 0);
    planes[0] = 0x01;   // bit 15: green 0x80
    planes[15] = 0x01;  // bit 0: blue 0x01
    planes[16] = 0xFF;  // bit 31: not used
    planes[24] = 0x02;  // bit 23 of pixel 1: red 0x80
    planes[31] = 0x01;  // bit 16: red 0x01
    Bytes body{32, 0, 0, 0};
    body.insert(body.end(), planes.begin(), planes.end());
    ASSERT_TRUE(p.Run(Payload(1, 4, 0, body)));
    EXPECT_EQ(p.rig.Px(0, 0), 0x00018001u);
    EXPECT_EQ(p.rig.Px(1, 0), 0x00000080u);
    EXPECT_EQ(p.rig.Px(2, 0), 0u);
}

TEST(Pilot3Decoder, PalettesAndTheirPersistence) {
    Pilot3 p(4, 1);
    const Bytes pal = PaletteWith({{1, 0x11223344}, {2, 0xA0B0C0D0}, {3, 0x01020304}});
    // Each body byte is a palette index, so pixel 0 shows entry 3, stored as 01 02 03 04 and drawn
    // as 04 01 02 03.
    ASSERT_TRUE(p.Run(Payload(1, 1, 0, {3, 1, 2, 0}, pal)));  // 8-bit, palette in the payload
    EXPECT_EQ(p.rig.Px(0, 0), 0x04010203u);
    EXPECT_EQ(p.rig.Px(1, 0), 0x44112233u);
    EXPECT_EQ(p.rig.Px(2, 0), 0xD0A0B0C0u);

    ASSERT_TRUE(p.Run(Payload(1, 3, 2, {0x12, 0x03})));  // 4-bit without palette: the last one
    EXPECT_EQ(p.rig.Px(0, 0), 0xD0A0B0C0u);              // low nibble first
    EXPECT_EQ(p.rig.Px(1, 0), 0x44112233u);
    EXPECT_EQ(p.rig.Px(2, 0), 0x04010203u);
    EXPECT_EQ(p.rig.Px(3, 0), 0u);

    // The new palette replaces the kept one entirely: index 2 in the high nibble now gives black,
    // not the earlier entry 2.
    ASSERT_TRUE(p.Run(Payload(1, 5, 2, {0x21, 0x00}, PaletteWith({{1, 0xFF000000}}))));  // D 5 brings one
    EXPECT_EQ(p.rig.Px(0, 0), 0x00FF0000u);
    EXPECT_EQ(p.rig.Px(1, 0), 0u);
    EXPECT_EQ(p.rig.Blocks(), std::vector<UpdateBlock>{kWhole});
}

// 256 glyphs of 32 bytes each make the 8192; a row's byte is at 32 * code + row.
Bytes Font(std::initializer_list<std::tuple<int, int, uint8_t>> rows) {
    Bytes f(8192, 0);
    for (auto [code, r, v] : rows) f[32 * code + r] = v;
    return f;
}

// Text bodies are cells of two bytes, character then attribute, followed by the font in the last
// 8192 bytes. Cells are 8 x 16 pixels, so 640 x 48 shows 80 columns and 3 rows; positions without
// a cell stay black.
TEST(Pilot3Decoder, TextScreen) {
    const Bytes font = Font({{0x41, 0, 0x80}, {0x42, 15, 0x01}, {0x42, 16, 0xFF}});
    Bytes cells(2 * 82, 0);
    cells[0] = 0x41, cells[1] = 0x07;
    cells[2] = 0x42, cells[3] = 0x07;
    cells[2 * 81] = 0x42;  // row 1, column 1
    Bytes body = cells;
    body.insert(body.end(), font.begin(), font.end());
    Pilot3 p(640, 48);
    ASSERT_TRUE(p.Run(Payload(1, 1, 1, body)));
    EXPECT_EQ(p.rig.Px(0, 0), 0x00FFFFFFu);
    EXPECT_EQ(p.rig.Px(1, 0), 0u);
    EXPECT_EQ(p.rig.Px(15, 15), 0x00FFFFFFu);  // glyph 0x42, row 15, bit 0 = rightmost
    EXPECT_EQ(p.rig.Px(15, 16), 0u);           // glyph bytes 16..31 are not rows
    // Cell 81 is row 1, column 1, and covers x 8 to 15 and y 16 to 31, so glyph row 15 appears at
    // y 31. Its attribute is 0 and it is lit all the same.
    EXPECT_EQ(p.rig.Px(15, 31), 0x00FFFFFFu);
    int lit = 0;
    for (int y = 0; y < 48; y++)
        for (int x = 0; x < 640; x++) lit += p.rig.Px(x, y) != 0;
    // Counting lit pixels over the whole screen shows that nothing besides the three checked
    // points was drawn.
    EXPECT_EQ(lit, 3);
    EXPECT_EQ(p.rig.Blocks(), std::vector<UpdateBlock>{kWhole});

    Pilot3 q(640, 48);
    Bytes other = body;
    other[1] = 0x70, other[3] = 0x1F;  // attributes change nothing
    ASSERT_TRUE(q.Run(Payload(1, 1, 1, other)));
    EXPECT_EQ(p.rig.frame, q.rig.frame);

    // With 8192 bytes the body is all font and no cells. The decoder must then blank the screen,
    // which still holds the previous text.
    ASSERT_TRUE(q.Run(Payload(1, 1, 3, font)));  // body of exactly 8192 bytes: all black
    for (int y = 0; y < 48; y++)
        for (int x = 0; x < 640; x++) ASSERT_EQ(q.rig.Px(x, y), 0u);
}

TEST(Pilot3Decoder, TextCellsOffScreenAreClipped) {
    // 20 pixels wide, 20 high: column 2 is cut at x 20, row 1 at y 20, column 3 is off screen.
    Bytes body(2 * 84, 0);
    // Rows have 80 cells even though this screen is 20 pixels wide: cell 82 is row 1, column 2.
    // Cells 2 and 82 straddle the right edge and cell 3 starts at x 24, wholly outside.
    body[4] = 0x01, body[6] = 0x01, body[2 * 82] = 0x01;
    Bytes font = Font({});
    for (int r = 0; r < 16; r++) font[32 + r] = 0xFF;
    body.insert(body.end(), font.begin(), font.end());
    Pilot3 p(20, 20);
    ASSERT_TRUE(p.Run(Payload(1, 1, 1, body)));
    EXPECT_EQ(p.rig.Px(19, 0), 0x00FFFFFFu);
    EXPECT_EQ(p.rig.Px(19, 19), 0x00FFFFFFu);
    // An unclipped pixel at x 20 of row 0 would land here.
    EXPECT_EQ(p.rig.Px(0, 1), 0u);  // nothing wrapped into the next row
    EXPECT_TRUE(p.rig.GuardIntact());
}

// Tile count, low byte first, then four bytes a tile (row, column, width, height), two bytes the
// decoder skips, and the tile data.
Bytes TileBody(std::vector<std::array<uint8_t, 4>> desc, const Bytes& data) {
    Bytes b{uint8_t(desc.size()), uint8_t(desc.size() >> 8)};
    for (auto& d : desc) b.insert(b.end(), d.begin(), d.end());
    b.insert(b.end(), {0xEE, 0xEE});
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// One tile's stream: a single group holding every plane byte literally.
Bytes TileStream(const Bytes& planes) {
    // The length bytes are placeholders; escaping can lengthen the data, so they are filled in at
    // the end.
    Bytes s{uint8_t(planes.size()), uint8_t(planes.size() >> 8), 0, 0};
    for (uint8_t v : planes) {
        // 55 and AA are codes in the stream, so they are written as the pairs 55 00 and 55 01.
        if (v == 0x55)
            s.insert(s.end(), {0x55, 0x00});
        else if (v == 0xAA)
            s.insert(s.end(), {0x55, 0x01});
        else
            s.push_back(v);
    }
    // The length leaves out the 4 header bytes. Two bytes are enough for a tile of 2048 plane
    // bytes even if all of them are escaped.
    s[0] = uint8_t(s.size() - 4), s[1] = uint8_t((s.size() - 4) >> 8);
    return s;
}

// Row 1, column 2 puts the tile at pixel (64, 32), while the reported block has the column first.
// The 1024 bytes are one index a pixel, and the scan goes two pixels beyond the tile to catch
// overdrawing.
TEST(Pilot3Decoder, PaletteTilePlacement) {
    Pilot3 p(128, 96);
    ASSERT_TRUE(p.Run(Payload(0, 1, 0, TileBody({{1, 2, 32, 32}}, Bytes(1024, 7)), PaletteWith({{7, 0x10203000}}))));
    EXPECT_EQ(p.rig.Blocks(), (std::vector<UpdateBlock>{{2, 1, 32, 32}}));
    for (int y = 30; y < 66; y++)
        for (int x = 62; x < 98; x++) {
            bool in = x >= 64 && x < 96 && y >= 32 && y < 64;
            ASSERT_EQ(p.rig.Px(x, y), in ? 0x00102030u : 0x11111111u) << x << "," << y;
        }
}

// A 32 x 32 tile has 128 bytes a plane, so 16 planes take 2048. Plane 15 starts at byte 1920 and
// is bit 0, the lowest blue bit, drawn as 0x08.
TEST(Pilot3Decoder, PlaneTilesEachStartANewAlignedGroup) {
    Pilot3 p(64, 32);
    Bytes a(2048, 0), b(2048, 0);
    a[0] = 0x01;                                 // tile (0,0) pixel 0: bit 15
    a[1] = 0x55;                                 // pixels 8, 10, 12, 14; coded in 2 bytes
    std::fill(b.begin() + 1920, b.end(), 0xFF);  // tile (0,1): bit 0 everywhere
    Bytes s = TileStream(a);
    // The escaped 55 makes the stream 4 + 2049 = 2053 bytes, so padding is really needed. A stream
    // that happened to be aligned would not test the skipping.
    ASSERT_NE(s.size() % 4, 0u);
    while (s.size() % 4) s.push_back(0x77);  // padding to the next multiple of 4 is skipped
    Bytes sb = TileStream(b);
    s.insert(s.end(), sb.begin(), sb.end());
    ASSERT_TRUE(p.Run(Payload(0, 2, 0, TileBody({{0, 0, 32, 32}, {0, 1, 32, 32}}, s))));
    EXPECT_EQ(p.rig.Blocks(), (std::vector<UpdateBlock>{{0, 0, 32, 32}, {1, 0, 32, 32}}));
    EXPECT_EQ(p.rig.Px(0, 0), 0x00000080u);
    EXPECT_EQ(p.rig.Px(1, 0), 0u);
    EXPECT_EQ(p.rig.Px(8, 0), 0x00000080u);
    EXPECT_EQ(p.rig.Px(9, 0), 0u);
    EXPECT_EQ(p.rig.Px(32, 0), 0x00080000u);
    EXPECT_EQ(p.rig.Px(63, 31), 0x00080000u);
}

// In all of these cases Decode returns true: tiles that cannot be drawn are left out of the block
// list, and those completed before them remain.
TEST(Pilot3Decoder, TileLimits) {
    const Bytes raw(1024, 0), pal = PaletteWith({});
    // Worked limits on a 64 x 64 screen: tile row 3 would start at y 96, outside it. Two raw tiles
    // need 2048 bytes, so 2047 leaves just the first. A 16 x 16 descriptor ends the list, so the
    // valid one after it is not drawn either. In StreamEndsInsideTile the code 55 FF 00 yields 256
    // of the 2048 plane bytes, and the partial tile is not shown.
    struct Case {
        const char* name;
        Bytes payload;
        std::vector<UpdateBlock> blocks;
    } cases[] = {
        {"OffScreenSkipped",
         Payload(0, 1, 0, TileBody({{3, 0, 32, 32}, {0, 1, 32, 32}}, Bytes(2048, 0)), pal),
         {{1, 0, 32, 32}}},
        {"NotThirtyTwoEndsList", Payload(0, 1, 0, TileBody({{0, 0, 16, 16}, {0, 1, 32, 32}}, Bytes(2048, 0)), pal), {}},
        {"RawDataCutShort",
         Payload(0, 1, 0, TileBody({{0, 0, 32, 32}, {0, 1, 32, 32}}, Bytes(2047, 0)), pal),
         {{0, 0, 32, 32}}},
        {"DescriptorsCutShort", Payload(0, 1, 0, Bytes{9, 0, 0, 1, 32, 32, 0}, pal), {}},
        {"StreamEndsInsideTile", Payload(0, 2, 0, TileBody({{0, 0, 32, 32}}, {0x10, 0, 0, 0, 0x55, 0xFF, 0x00})), {}},
        {"NoTiles", Payload(0, 1, 0, TileBody({}, raw), pal), {}},
        {"EmptyBody", Payload(0, 1, 0, {}, pal), {}},
        {"DepthWithoutTileForm", Payload(0, 5, 0, TileBody({{0, 0, 32, 32}}, raw), pal), {}},
    };
    for (auto& c : cases) {
        Pilot3 p(64, 64);
        ASSERT_TRUE(p.Run(c.payload)) << c.name;
        EXPECT_EQ(p.rig.Blocks(), c.blocks) << c.name;
        EXPECT_TRUE(p.rig.GuardIntact()) << c.name;
        // An empty block list must also mean an untouched frame, or the screen would miss a
        // change.
        if (c.blocks.empty()) {
            EXPECT_EQ(p.rig.Px(0, 0), 0x11111111u) << c.name;
        }
    }
}

// Damage to the header or palette is refused with false, whereas a body shorter than claimed is
// decoded as far as it goes.
TEST(Pilot3Decoder, PayloadLimits) {
    Pilot3 p(8, 8);
    EXPECT_FALSE(p.Run({1, 2, 0, 0, 0, 0, 0, 0, 0}));           // header cut
    // A palette takes 1024 bytes and 1000 arrive, so the payload is refused and the frame keeps
    // its fill.
    EXPECT_FALSE(p.Run(Payload(1, 1, 0, {}, Bytes(1000, 0))));  // palette cut
    EXPECT_EQ(p.rig.Px(0, 0), 0x11111111u);

    Bytes claim = Payload(1, 1, 0, {1, 1}, PaletteWith({{1, 0x00F00000}}));
    PutBE32(claim, 6, 100000);  // claims more than arrived: the 0xEE bytes behind are not used
    ASSERT_TRUE(p.Run(claim));
    EXPECT_EQ(p.rig.Px(1, 0), 0x0000F000u);
    EXPECT_EQ(p.rig.Px(2, 0), 0u);  // output buffer beyond the body stays as it was (cleared)

    // 2048 * 1100 * 4 is 9011200 bytes. Such a screen is refused outright, not clipped, so no
    // pixel is drawn.
    Pilot3 big(2048, 1100, 64);  // 9 MB of pixels: more than the work buffers hold
    EXPECT_FALSE(big.Run(Payload(1, 1, 0, Bytes(100, 0), PaletteWith({}))));
    EXPECT_EQ(big.rig.frame[0], 0x11);
    EXPECT_TRUE(big.rig.GuardIntact());

    Pilot3 small(64, 64, 1000);  // frame buffer smaller than the screen
    ASSERT_TRUE(small.Run(Payload(1, 1, 0, Bytes(4096, 1), PaletteWith({{1, 0x01010101}}))));
    EXPECT_TRUE(small.rig.GuardIntact());
    // The tile starts at pixel (32, 32), byte (32 * 64 + 32) * 4 = 8320, far beyond the 1000-byte
    // frame buffer.
    ASSERT_TRUE(small.Run(Payload(0, 1, 0, TileBody({{1, 1, 32, 32}}, Bytes(1024, 1)), PaletteWith({}))));
    EXPECT_TRUE(small.rig.GuardIntact());
}

// Mode combinations the decoder does not handle return true but report no blocks and leave the
// frame alone, so the caller carries on with the old picture.
TEST(Pilot3Decoder, UnlistedCombinationsChangeNothing) {
    Pilot3 p(8, 8);
    ASSERT_TRUE(p.Run(Payload(1, 2, 1, Bytes(8192 + 4, 1))));  // text screen needs D 1
    ASSERT_TRUE(p.Run(Payload(1, 3, 0, Bytes(200, 1))));       // 24 bits per pixel
    EXPECT_EQ(p.rig.blocks.count, 0u);
    EXPECT_EQ(p.rig.Px(0, 0), 0x11111111u);
}

TEST(Pilot3Decoder, ConvertVierwerPixelFormat) {
    DecoderRig rig(1, 1);
    Pilot3VideoDecoder d(rig.Info(97), rig.stream.data(), rig.frame.data());
    unsigned char src[4] = {0xFF, 0xFF, 0x33, 0x44}, dst[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    // The selector is the width in bits and the last argument the number of source bytes: 16 with
    // 2 bytes converts one RGB565 pixel.
    d.ConvertVierwerPixelFormat(16, src, dst, 2);
    EXPECT_EQ(Bytes(dst, dst + 4), (Bytes{0x00, 0xF8, 0xFC, 0xF8}));
    unsigned char s32[4] = {0x11, 0x22, 0x33, 0x44};
    d.ConvertVierwerPixelFormat(32, s32, dst, 4);
    EXPECT_EQ(Bytes(dst, dst + 4), (Bytes{0x44, 0x11, 0x22, 0x33}));
    d.ConvertVierwerPixelFormat(24, s32, dst + 4, 4);  // other widths convert nothing
    EXPECT_EQ(Bytes(dst + 4, dst + 8), (Bytes{9, 9, 9, 9}));
}

// Simulator encoder -> decoder gives the image after the mode's colour reduction.
bmcsim::Image TestImage(int w, int h, uint32_t variant) {
    // Seeding with the variant makes the picture repeatable. Two variants of the same size differ
    // in just the right, random half.
    std::mt19937 rnd(variant);
    bmcsim::Image img(w, h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            img.at(x, y) = x < w / 2 ? (x / 8 % 2 ? 0x555555 : 0xAAAAAA) : rnd() & 0xFFFFFF;  // runs of 55/AA too
    return img;
}

void ExpectImage(const DecoderRig& rig, const bmcsim::Image& img, uint32_t mask, const std::string& what) {
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++) {
            const unsigned char* q = rig.frame.data() + (size_t(y) * img.width + x) * 4;
            // Byte 0 is put on top of the colour so that it takes part in the comparison. The
            // masks have a zero top byte, so byte 0 must be 0.
            uint32_t got = uint32_t(q[0]) << 24 | uint32_t(q[3]) << 16 | uint32_t(q[2]) << 8 | q[1];
            ASSERT_EQ(got, img.at(x, y) & mask) << what << " at " << x << "," << y;
        }
}

// For each mode a whole frame and then an update go through the same decoder, so the second
// comparison also proves that unsent areas kept the first picture.
TEST(Pilot3Encoder, RoundTripEveryDepth) {
    struct Mode {
        // mask holds the colour bits that survive the mode: 0xF8FCF8 is 5-6-5 and 0xE0E0C0 is
        // 3-3-2. group is passed to the encoder; 1 and 7 exercise many small groups.
        std::string depth, group;
        uint32_t mask;
    } modes[] = {{"16", "4096", 0xF8FCF8}, {"16", "7", 0xF8FCF8},   {"32", "4096", 0xFFFFFF},
                 {"32", "1", 0xFFFFFF},    {"8", "4096", 0xE0E0C0}, {"4", "4096", 0x80C080}};
    // 136 x 72 has planes longer than the decoder's assembly chunk.
    for (auto [w, h] : {std::pair{72, 40}, std::pair{136, 72}}) {
        // At 136 x 72 a plane is 136 * 72 / 8 = 1224 bytes, against 360 at 72 x 40.
        for (auto& m : modes) {
            const std::string what = m.depth + "/" + m.group + " " + std::to_string(w);
            auto enc = bmcsim::CreateEncoder("pilot3", {{"depth", m.depth}, {"group", m.group}});
            ASSERT_TRUE(enc);
            EXPECT_EQ(enc->encoding(), 97u);
            bmcsim::Image a = TestImage(w, h, 3), b = a;
            // 71 / 32 = 2 and 39 / 32 = 1 give the tile's column and row.
            b.at(71, 39) = 0x123456;  // tile (2, 1), on the edge at 72 x 40
            b.at(5, 5) = 0xFEDCBA;    // tile (0, 0)
            Pilot3 p(w, h);
            ASSERT_TRUE(p.Run(enc->encode(a, nullptr))) << what;
            EXPECT_EQ(p.rig.Blocks(), std::vector<UpdateBlock>{kWhole}) << what;
            ExpectImage(p.rig, a, m.mask, what);
            ASSERT_TRUE(p.Run(enc->encode(b, &a))) << what;
            // The 4-bit mode is left out of the block check, but its picture is still compared
            // below.
            if (m.depth != "4") {
                EXPECT_EQ(p.rig.Blocks(), (std::vector<UpdateBlock>{{0, 0, 32, 32}, {2, 1, 32, 32}})) << what;
            }
            ExpectImage(p.rig, b, m.mask, what);
            EXPECT_TRUE(enc->encode(b, &b).empty()) << what;
            EXPECT_TRUE(p.rig.GuardIntact()) << what;
        }
    }
}

// The first frame has depth byte 5 and brings a palette; the second has 1 and is exactly those
// 1024 bytes shorter. A decoder that missed the first frame would lack the colours for the second.
TEST(Pilot3Encoder, LaterFourBitFramesRelyOnTheKeptPalette) {
    auto enc = bmcsim::CreateEncoder("pilot3", {{"depth", "4"}});
    bmcsim::Image a = TestImage(16, 8, 1), b = TestImage(16, 8, 2);
    auto first = enc->encode(a, nullptr), second = enc->encode(b, &a);
    EXPECT_EQ(first[1], 5);
    EXPECT_EQ(second[1], 1);
    EXPECT_EQ(first.size(), second.size() + 1024);
}

TEST(Pilot3Encoder, TextScreens) {
    const std::string path = bmcsim::DefaultConsoleFontPath();
    bmcsim::TextFont font;
    try {
        font = bmcsim::LoadConsoleFont(path);
    } catch (const std::runtime_error& e) {
        // The font is an outside file, so a machine where it cannot be loaded skips the test and
        // does not fail it.
        GTEST_SKIP() << e.what();
    }
    // The code page 437 positions hold the expected shapes: 'A' and the full block.
    int inA = 0;
    // Counts the lit pixels of the letter, so a blank or misplaced glyph is noticed without fixing
    // its exact shape.
    for (int r = 0; r < 16; r++) inA += __builtin_popcount(font.glyph[uint8_t('A')][r]);
    EXPECT_GT(inA, 10);
    for (int r = 0; r < 16; r++) EXPECT_EQ(font.glyph[0xDB][r], 0xFF) << r;

    // An image drawn with the font comes back exactly through text=image.
    std::vector<uint8_t> codes(80 * 25, ' ');
    const std::string line = "Main  Advanced  Boot  Security  Exit";
    // Places the text in row 1 from column 2, since a row has 80 codes.
    for (size_t i = 0; i < line.size(); i++) codes[80 + 2 + i] = uint8_t(line[i]);
    codes[0] = 0xC9, codes[79] = 0xBB, codes[80 * 24 + 40] = 0xDB;
    // 80 x 25 cells of 8 x 16 pixels fill 640 x 400 exactly.
    bmcsim::Image img = bmcsim::RenderTextScreen(codes, font, 640, 400);
    auto enc = bmcsim::CreateEncoder("pilot3", {{"depth", "text"}, {"text", "image"}, {"font", path}});
    Pilot3 p(640, 400);
    auto payload = enc->encode(img, nullptr);
    ASSERT_TRUE(p.Run(payload));
    // Header, 2000 two-byte cells and the font add up to 12202 bytes.
    EXPECT_EQ(payload.size(), 10u + 2 * 2000 + 8192);
    ExpectImage(p.rig, img, 0xFFFFFF, "text=image");

    // The set-up screen: the frame shows exactly its cells in the font.
    auto bios = bmcsim::CreateEncoder("pilot3", {{"depth", "text"}});
    bmcsim::Image blank(640, 400);
    auto s = bios->encode(blank, nullptr);
    ASSERT_TRUE(p.Run(s));
    std::vector<uint8_t> cells;
    // Character codes sit at every second byte after the 10-byte header; the attribute bytes
    // between them do not affect the picture.
    for (size_t k = 0; k < 2000; k++) cells.push_back(s[10 + 2 * k]);
    // Rendering the codes read from the payload gives an expected image that does not depend on
    // what the set-up screen says.
    ExpectImage(p.rig, bmcsim::RenderTextScreen(cells, font, 640, 400), 0xFFFFFF, "text=bios");
    bmcsim::Image changed(640, 400, 1);
    EXPECT_NE(bios->encode(changed, &blank), s);  // the highlighted item moves
}

}  // namespace
