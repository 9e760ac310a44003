// Stream-level behaviour of ast2100: header modes, commands, positions, VQ cache, bounds.
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <map>

#include "AstHarness.h"
#include "encoders/Ast2100Encoder.h"
#include "video/ast/JpegStdTables.h"

namespace {

// Canonical code of a symbol in one of the standard tables.
struct Code {
    uint32_t bits;
    int len;
};
Code HuffOf(const uint8_t* counts, const uint8_t* vals, int sym) {
    uint32_t c = 0;
    int k = 0;
    for (int L = 1; L <= 16; L++) {
        for (int j = 0; j < counts[L - 1]; j++, k++, c++)
            if (vals[k] == sym) return {c, L};
        c <<= 1;
    }
    ADD_FAILURE() << "no code for symbol " << sym;
    return {0, 1};
}
Code DcLum(int s) { return HuffOf(jpegstd::kDcLumBits, jpegstd::kDcLumVals, s); }
Code DcChr(int s) { return HuffOf(jpegstd::kDcChrBits, jpegstd::kDcChrVals, s); }
Code AcLum(int s) { return HuffOf(jpegstd::kAcLumBits, jpegstd::kAcLumVals, s); }
Code AcChr(int s) { return HuffOf(jpegstd::kAcChrBits, jpegstd::kAcChrVals, s); }

StreamBuilder& Put(StreamBuilder& b, Code c) { return b.Bits(c.bits, c.len); }

// A 4:4:4 JPEG block whose coefficients are all 0 (DC difference 0, immediate EOB).
void ZeroBlock444(StreamBuilder& b) {
    Put(b, DcLum(0));
    Put(b, AcLum(0x00));
    Put(b, DcChr(0));
    Put(b, AcChr(0x00));
    Put(b, DcChr(0));
    Put(b, AcChr(0x00));
}
// A 1-colour VQ block at the next position using cache slot `slot` (no new colour).
void Vq1(StreamBuilder& b, int slot) { b.Bits(5, 4).Bits(0, 1).Bits(uint32_t(slot), 2); }

const uint16_t k444 = 444, k420 = 422;

TEST(Ast2100Huffman, TablesEqualLibjpegStandardDht) {
    // A baseline JPEG with the standard tables; collect its DHT segments.
    jpeg_compress_struct ci;
    jpeg_error_mgr err;
    ci.err = jpeg_std_error(&err);
    jpeg_create_compress(&ci);
    unsigned char* buf = nullptr;
    unsigned long len = 0;
    jpeg_mem_dest(&ci, &buf, &len);
    ci.image_width = 8;
    ci.image_height = 8;
    ci.input_components = 3;
    ci.in_color_space = JCS_RGB;
    jpeg_set_defaults(&ci);
    ci.optimize_coding = FALSE;
    jpeg_start_compress(&ci, TRUE);
    std::vector<uint8_t> row(24, 0x80);
    for (int y = 0; y < 8; y++) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&ci, &r, 1);
    }
    jpeg_finish_compress(&ci);
    jpeg_destroy_compress(&ci);
    std::map<int, std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> dht;  // class*16+id
    for (unsigned long i = 2; i + 4 <= len;) {
        ASSERT_EQ(buf[i], 0xFF);
        int marker = buf[i + 1], seg = buf[i + 2] << 8 | buf[i + 3];
        if (marker == 0xDA) break;
        if (marker == 0xC4) {
            unsigned long p = i + 4, end = i + 2 + seg;
            while (p < end) {
                int tc = buf[p];
                std::vector<uint8_t> bits(buf + p + 1, buf + p + 17);
                int n = 0;
                for (uint8_t b : bits) n += b;
                dht[tc] = {bits, std::vector<uint8_t>(buf + p + 17, buf + p + 17 + n)};
                p += 17 + n;
            }
        }
        i += 2 + seg;
    }
    free(buf);
    ASSERT_EQ(dht.size(), 4u);

    AstHarness h(64);
    for (int cls = 0; cls < 2; cls++)
        for (int id = 0; id < 2; id++) {
            SCOPED_TRACE(testing::Message() << "class " << cls << " table " << id);
            const jpegtk::HuffmanTable& t = cls ? h.dec->ACTable(id) : h.dec->DCTable(id);
            auto& want = dht[cls * 16 + id];
            EXPECT_EQ(std::vector<uint8_t>(t.bits, t.bits + 16), want.first);
            // Symbols in code order, read back from the (j << 8) + L layout, and every code's
            // prefixes map to its length.
            std::vector<uint8_t> vals;
            uint32_t code = 0;
            for (int L = 1; L <= 16; L++) {
                for (int j = 0; j < t.bits[L - 1]; j++, code++) {
                    vals.push_back(t.values[(j << 8) + L]);
                    EXPECT_EQ(t.lengths[code << (16 - L)], L);
                    EXPECT_EQ(t.lengths[((code + 1) << (16 - L)) - 1], L);
                }
                code <<= 1;
            }
            EXPECT_EQ(vals, want.second);
        }
    // Prefixes that begin no code take the longest length.
    EXPECT_EQ(h.dec->DCTable(0).lengths[0xFF80], 9);
    EXPECT_EQ(h.dec->DCTable(0).lengths[0xFFFE], 9);
    EXPECT_EQ(h.dec->DCTable(1).lengths[0xFFE0], 11);
    EXPECT_EQ(h.dec->DCTable(1).lengths[0xFFFE], 11);
    EXPECT_EQ(h.dec->ACTable(0).lengths[0xFFFF], 16);
}

TEST(Ast2100Bits, GetKbitsExtendsSignedMagnitudes) {
    struct {
        uint32_t bits;
        int k;
        int want;
    } cases[] = {{0b011, 3, -4},
                 {0b100, 3, 4},
                 {0b0, 1, -1},
                 {0b1, 1, 1},
                 {0b0000000000, 10, -1023},
                 {0b1111111111, 10, 1023},
                 {0b01, 2, -2},
                 {0b111111111111111, 15, 32767}};
    for (auto& c : cases) {
        AstHarness h(64);
        uint32_t w = c.bits << (32 - c.k) | (0x5u << (29 - c.k));  // marker bits after the value
        unsigned char data[8] = {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24), 0, 0, 0, 0};
        h.dec->StartBits(data, 8);
        EXPECT_EQ(h.dec->getKbits(c.k), c.want) << c.k << " bits " << c.bits;
        EXPECT_EQ(h.dec->lookKbits(3), 0x5u);  // exactly k bits were consumed
    }
}

TEST(Ast2100Bits, WindowCrossesWordsMsbFirst) {
    AstHarness h(64);
    unsigned char data[12] = {0x78, 0x56, 0x34, 0x12, 0xF0, 0xDE, 0xBC, 0x9A, 0x11, 0x22, 0x33, 0x44};
    h.dec->StartBits(data, 12);
    EXPECT_EQ(h.dec->lookKbits(16), 0x1234u);
    h.dec->skipKbits(20);
    EXPECT_EQ(h.dec->lookKbits(16), 0x6789u);
    h.dec->skipKbits(27);
    h.dec->skipKbits(27);  // now at bit 74: 2 bits into the third word
    EXPECT_EQ(h.dec->lookKbits(8), uint32_t((0x44332211u << 10) >> 24));
}

// Header modes, the mode that keeps the previous sub-sampling, and block sizes.
TEST(Ast2100Stream, HeaderModeSetsBlockSize) {
    struct {
        std::vector<uint16_t> modes;  // successive frames
        int wantSize;                 // block size of the last one
    } cases[] = {{{444}, 8}, {{422}, 16}, {{0}, 8}, {{422, 0}, 16}, {{422, 0x1234}, 16}, {{422, 444, 0}, 8}};
    for (auto& c : cases) {
        AstHarness h;
        for (uint16_t m : c.modes) {
            std::fill(h.frame.begin(), h.frame.end(), 0);
            StreamBuilder b(0, 0, m);
            Vq1(b, 1);
            Vq1(b, 1);
            b.Bits(9, 4);
            ASSERT_EQ(h.Decode(b.Done(), 64, 64), 1);
        }
        auto blocks = h.Blocks();
        ASSERT_EQ(blocks.size(), 2u);
        EXPECT_EQ(blocks[0].width, c.wantSize);
        EXPECT_EQ(blocks[0].height, c.wantSize);
        EXPECT_EQ(blocks[1].x, 1);
        EXPECT_EQ(h.info.mode, c.modes.back());
        int s = c.wantSize;  // the second block starts s pixels right
        EXPECT_EQ(h.Rgb(64, s, 0), 0xFFFFFFu);
        EXPECT_EQ(h.Rgb(64, 2 * s, 0), 0u);
    }
}

TEST(Ast2100Stream, EndCodesStopAndLeaveTheRestUnread) {
    for (uint32_t code : {9u, 1u, 2u, 3u, 10u, 11u}) {
        AstHarness h;
        StreamBuilder b(0, 0, k444);
        Vq1(b, 1);
        b.Bits(code, 4);
        Vq1(b, 1);
        b.Bits(9, 4);
        EXPECT_EQ(h.Decode(b.Done(), 64, 64), 1) << code;
        EXPECT_EQ(h.blocks.count, 1u) << code;
        EXPECT_EQ(h.Rgb(64, 8, 0), 0u) << code;
    }
    AstHarness h;
    EXPECT_EQ(h.Decode({0, 0, 0x01, 0xBC, 0, 0, 0, 0x90}, 64, 64), 1);
    EXPECT_EQ(h.blocks.count, 0u);
}

TEST(Ast2100Stream, ExplicitPositionThenNext) {
    AstHarness h(1024 * 768 * 4);
    StreamBuilder b(0, 0, k444);
    b.Bits(8, 4).Bits(3, 8).Bits(2, 8);
    ZeroBlock444(b);
    b.Bits(0, 4);
    ZeroBlock444(b);
    b.Bits(9, 4);
    ASSERT_EQ(h.Decode(b.Done(), 1024, 768), 1);
    auto blocks = h.Blocks();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ((std::vector<int>{blocks[0].x, blocks[0].y, blocks[0].width, blocks[0].height}),
              (std::vector<int>{3, 2, 8, 8}));
    EXPECT_EQ((std::vector<int>{blocks[1].x, blocks[1].y}), (std::vector<int>{4, 2}));
    // All-zero coefficients: samples 128, every channel 130.
    EXPECT_EQ(h.Rgb(1024, 24, 16), 0x828282u);
    EXPECT_EQ(h.Rgb(1024, 39, 23), 0x828282u);
    EXPECT_EQ(h.Rgb(1024, 23, 16), 0u);
    EXPECT_EQ(h.Rgb(1024, 40, 16), 0u);
    EXPECT_EQ(h.Rgb(1024, 24, 24), 0u);
}

TEST(Ast2100Stream, PositionsWrapAtRowAndFrameEnd) {
    for (bool yuv420 : {false, true}) {
        int s = yuv420 ? 16 : 8;
        AstHarness h;
        StreamBuilder b(0, 0, yuv420 ? k420 : k444);
        for (int i = 0; i < 5; i++) Vq1(b, 1);
        b.Bits(9, 4);
        // 3 x 2 blocks; 1366-wide rounding is covered by the oracle.
        ASSERT_EQ(h.Decode(b.Done(), 3 * s - 1, 2 * s), 1);
        auto bl = h.Blocks();
        ASSERT_EQ(bl.size(), 5u);
        int want[5][2] = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}};
        for (int i = 0; i < 5; i++)
            EXPECT_EQ((std::pair<int, int>(bl[i].x, bl[i].y)), (std::pair<int, int>(want[i][0], want[i][1])));
        StreamBuilder c(0, 0, yuv420 ? k420 : k444);
        for (int i = 0; i < 7; i++) Vq1(c, 1);
        c.Bits(9, 4);
        ASSERT_EQ(h.Decode(c.Done(), 3 * s, 2 * s), 1);
        bl = h.Blocks();
        ASSERT_EQ(bl.size(), 7u);
        EXPECT_EQ((std::pair<int, int>(bl[6].x, bl[6].y)), (std::pair<int, int>(0, 0)));
    }
}

TEST(Ast2100Stream, WidthNotMultipleOfBlockRoundsStride) {
    AstHarness h(1368 * 8 * 4);
    StreamBuilder b(0, 0, k444);
    b.Bits(13, 4).Bits(170, 8).Bits(0, 8).Bits(0, 1).Bits(1, 2);  // last column, white
    Vq1(b, 1);                                                    // wraps to (0, 1)
    b.Bits(9, 4);
    ASSERT_EQ(h.Decode(b.Done(), 1366, 16), 1);
    auto bl = h.Blocks();
    ASSERT_EQ(bl.size(), 2u);
    EXPECT_EQ(bl[1].x, 0);
    EXPECT_EQ(bl[1].y, 1);
    EXPECT_EQ(h.Rgb(1368, 1367, 7), 0xFFFFFFu);
}

TEST(Ast2100Stream, BlockBudget) {
    for (int extra : {0, 1}) {
        AstHarness h(1024 * 768 * 4);
        StreamBuilder b(0, 0, k444);
        for (int i = 0; i < 12288 + extra; i++) Vq1(b, 1);
        b.Bits(9, 4);
        EXPECT_EQ(h.Decode(b.Done(), 1024, 768), extra ? 0 : 1);
        EXPECT_EQ(h.blocks.count, uint64_t(12288 + extra));
    }
    // Small frames still get 4096 blocks.
    AstHarness h;
    StreamBuilder b(0, 0, k444);
    for (int i = 0; i < 4096; i++) Vq1(b, 1);
    b.Bits(9, 4);
    EXPECT_EQ(h.Decode(b.Done(), 16, 16), 1);
}

TEST(Ast2100Stream, FullBlockListBecomesWholeFrameEntry) {
    AstHarness h(2048 * 2048 * 4);
    StreamBuilder b(0, 0, k444);
    for (uint32_t i = 0; i < kMaxUpdateBlocks + 5; i++) Vq1(b, 1);
    b.Bits(9, 4);
    ASSERT_EQ(h.Decode(b.Done(), 2048, 2048), 1);
    ASSERT_EQ(h.blocks.count, 1u);
    EXPECT_EQ(h.rects[0].x, -1);
    EXPECT_EQ(h.rects[0].y, -1);
    EXPECT_EQ(h.rects[0].width, 16);
    EXPECT_EQ(h.Rgb(2048, 8 * 4, 16), 0xFFFFFFu);  // block 32768 + 4 was still drawn
}

TEST(Ast2100Vq, FreshCacheColours) {
    struct {
        int slot;
        uint32_t rgb;
    } cases[] = {{0, 0x000000}, {1, 0xFFFFFF}, {2, 0x828282}, {3, 0xCDCDCD}};
    for (auto& c : cases) {
        AstHarness h;
        StreamBuilder b(0, 0, k444);
        Vq1(b, c.slot);
        b.Bits(9, 4);
        ASSERT_EQ(h.Decode(b.Done(), 64, 64), 1);
        EXPECT_EQ(h.Rgb(64, 0, 0), c.rgb) << c.slot;
        EXPECT_EQ(h.Rgb(64, 7, 7), c.rgb) << c.slot;
    }
}

// Colour extremes through a 1-colour VQ block with a new colour, on both paths. Y = 0 with
// Cb = 0 sums to -277 for blue, below the range-limit table: it must clamp to 0.
TEST(Ast2100Vq, ColourExtremes) {
    struct {
        uint32_t ycc, rgb;
    } cases[] = {{0xFF8080, 0xFFFFFF}, {0x008080, 0x000000}, {0x80FF80, 0x8250FF},
                 {0x000000, 0x008700}, {0xFFFFFF, 0xFF7DFF}, {0x00FF00, 0x0023ED}};
    for (ast2100::Path path : {ast2100::kReference, ast2100::kFast}) {
        for (auto& c : cases) {
            AstHarness h(64 * 64 * 4, path);
            StreamBuilder b(0, 0, k444);
            b.Bits(5, 4).Bits(0b100, 3).Bits(c.ycc, 24).Bits(9, 4);
            ASSERT_EQ(h.Decode(b.Done(), 64, 64), 1);
            EXPECT_EQ(h.Rgb(64, 3, 3), c.rgb) << std::hex << c.ycc << " path " << path;
        }
    }
}

TEST(Ast2100Vq, NewColourPersistsWithinFrameOnly) {
    AstHarness h;
    auto frame = [](bool storeNew) {
        StreamBuilder b(0, 0, k444);
        if (storeNew) {
            // 2 colours: entry 0 slot 0 (black), entry 1 a new colour into slot 3;
            // codes alternate 0, 1 along each row.
            b.Bits(6, 4).Bits(0b000, 3).Bits(0b111, 3).Bits(0x51F05A, 24);  // Y 81 Cb 240 Cr 90
            for (int p = 0; p < 64; p++) b.Bits(uint32_t(p & 1), 1);
        }
        Vq1(b, 3);
        b.Bits(9, 4);
        return b.Done();
    };
    ASSERT_EQ(h.Decode(frame(true), 64, 64), 1);
    // Y 81, Cb 240, Cr 90: blue 76 + 226 -> 255, green 76 - 44 + 31 = 63, red 76 - 61 = 15.
    const uint32_t blueish = 0x0F3FFF;
    EXPECT_EQ(h.Rgb(64, 0, 0), 0u);
    EXPECT_EQ(h.Rgb(64, 1, 0), blueish);
    EXPECT_EQ(h.Rgb(64, 8, 0), blueish);  // later block of the same frame
    ASSERT_EQ(h.Decode(frame(false), 64, 64), 1);
    EXPECT_EQ(h.Rgb(64, 0, 0), 0xCDCDCDu);  // next frame: slot 3 is light grey again
}

TEST(Ast2100Vq, FourColoursAnd420Replication) {
    AstHarness h;
    StreamBuilder b(0, 0, k420);
    b.Bits(7, 4).Bits(0b000, 3).Bits(0b001, 3).Bits(0b010, 3).Bits(0b011, 3);
    for (int p = 0; p < 64; p++) b.Bits(uint32_t(p % 4), 2);
    b.Bits(9, 4);
    ASSERT_EQ(h.Decode(b.Done(), 64, 64), 1);
    ASSERT_EQ(h.blocks.count, 1u);
    EXPECT_EQ(h.rects[0].width, 16);
    // In 4:2:0 each of the 8 x 8 codes paints 2 x 2 pixels.
    const uint32_t col[4] = {0x000000, 0xFFFFFF, 0x828282, 0xCDCDCD};
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) EXPECT_EQ(h.Rgb(64, x, y), col[((y / 2) * 8 + x / 2) % 4]) << x << "," << y;
}

TEST(Ast2100Block, ZrlAtPosition49EndsTheBlock) {
    AstHarness h;
    StreamBuilder b(0, 0, k444);
    b.Bits(0, 4);
    Put(b, DcLum(0));
    for (int i = 0; i < 3; i++) {  // run 15, size 1, value +1: coefficients at k = 16, 32, 48
        Put(b, AcLum(0xF1));
        b.Bits(1, 1);
    }
    Put(b, AcLum(0xF0));  // k = 49 + 16 = 65: no EOB follows
    Put(b, DcChr(0));
    Put(b, AcChr(0x00));
    Put(b, DcChr(0));
    Put(b, AcChr(0x00));
    Vq1(b, 1);
    b.Bits(9, 4);
    ASSERT_EQ(h.Decode(b.Done(), 64, 64), 1);
    ASSERT_EQ(h.blocks.count, 2u);
    EXPECT_EQ(h.Rgb(64, 8, 0), 0xFFFFFFu);  // the stream stayed in step
}

TEST(Ast2100Block, DcOnlyBlockIsFlat) {
    AstHarness h;
    ASSERT_EQ(h.Decode({4, 4, 0x01, 0xBC, 0, 0, 0, 0x90}, 8, 8), 1);
    for (int dc : {-200, -56, -37, -1, 1, 5, 56, 100, 200}) {
        int16_t c[64] = {0};
        c[0] = int16_t(dc);
        uint8_t out[64];
        h.dec->IDCT_transform(c, out, 0);
        int d0 = int((int64_t(dc) * h.dec->Multipliers(0)[0]) >> 16);
        int want = std::min(255, std::max(0, (d0 >> 3) + 128));
        for (int i = 0; i < 64; i++) ASSERT_EQ(out[i], want) << dc;
    }
    // Beyond +-512 levels the value wraps modulo 1024 before the clamp.
    int16_t c[64] = {0};
    c[0] = -1000;  // d0 = -9000, -1125 wraps to -101: sample 27
    uint8_t out[64];
    h.dec->IDCT_transform(c, out, 0);
    EXPECT_EQ(out[0], 27);
}

TEST(Ast2100Block, SelectorsPickQuantisationTables) {
    struct {
        uint8_t luma, chroma;
        int lumTable, chrTable;
    } cases[] = {{11, 5, 11, 5}, {0, 0, 0, 0}, {12, 200, 0, 0}, {254, 11, 0, 11}};
    for (auto& c : cases) {
        AstHarness h;
        ASSERT_EQ(h.Decode({c.luma, c.chroma, 0x01, 0xBC, 0, 0, 0, 0x90}, 8, 8), 1);
        for (int i = 0; i < 64; i++) {
            const float* a = jpegstd::kAanScale;
            auto mul = [&](int v) {
                float m = float(v) * a[i >> 3];
                m = m * a[i & 7];
                return int64_t(m * 65536.0f);
            };
            ASSERT_EQ(h.dec->Multipliers(0)[i], mul(ast2100::kLumaTables[c.lumTable][i])) << i;
            ASSERT_EQ(h.dec->Multipliers(1)[i], mul(ast2100::kChromaTables[c.chrTable][i])) << i;
            ASSERT_EQ(h.dec->Multipliers(2)[i], mul(ast2100::kLumaTables[0][i])) << i;
            ASSERT_EQ(h.dec->Multipliers(3)[i], mul(ast2100::kChromaTables[0][i])) << i;
        }
        EXPECT_EQ(h.dec->get_selector(), uint32_t(c.luma) * 256 + c.chroma);
    }
    // Luminance 11 at position 0 is 1: the multiplier is 65536 exactly.
    AstHarness h;
    ASSERT_EQ(h.Decode({11, 5, 0x01, 0xBC, 0, 0, 0, 0x90}, 8, 8), 1);
    EXPECT_EQ(h.dec->Multipliers(0)[0], 65536);
    EXPECT_EQ(h.dec->Multipliers(1)[0], 9 * 65536);
}

TEST(Ast2100Block, KeptModeKeepsTablesOfSelector) {
    // With a mode that keeps the sub-sampling, a chrominance selector change alone does not
    // rebuild the tables (they depend on the luminance selector's change).
    AstHarness h;
    ASSERT_EQ(h.Decode({3, 3, 0x01, 0xBC, 0, 0, 0, 0x90}, 8, 8), 1);
    int64_t before = h.dec->Multipliers(1)[0];
    ASSERT_EQ(h.Decode({3, 9, 0x00, 0x00, 0, 0, 0, 0x90}, 8, 8), 1);
    EXPECT_EQ(h.dec->Multipliers(1)[0], before);
    ASSERT_EQ(h.Decode({4, 9, 0x00, 0x00, 0, 0, 0, 0x90}, 8, 8), 1);
    EXPECT_NE(h.dec->Multipliers(1)[0], before);
}

// Bounds: the payload length, positions outside the frame, the frame buffer's capacity.
TEST(Ast2100Bounds, PayloadLengthBoundsTheReader) {
    StreamBuilder b(0, 0, k444);
    for (int i = 0; i < 5; i++) Vq1(b, 1);  // 35 bits
    b.Bits(9, 4);
    std::vector<uint8_t> full = b.Done();
    ASSERT_EQ(full.size(), 12u);
    {
        AstHarness h;  // end code in the last word: decodes normally
        EXPECT_EQ(h.Decode(full, 64, 64), 1);
        EXPECT_EQ(h.blocks.count, 5u);
    }
    // Cut after the first word (and in the middle of the second): the fifth block needs
    // bits beyond the end, so the frame fails with the first four blocks kept. Bytes past
    // the payload are never read, and a partial last word counts for nothing.
    for (size_t len : {8u, 9u, 11u}) {
        AstHarness h;
        std::fill(h.stream.begin(), h.stream.end(), 0xFF);
        std::vector<uint8_t> cut(full.begin(), full.begin() + len);
        EXPECT_EQ(h.Decode(cut, 64, 64), 0) << len;
        EXPECT_EQ(h.blocks.count, 4u) << len;
        EXPECT_EQ(h.Rgb(64, 24, 0), 0xFFFFFFu) << len;
        EXPECT_EQ(h.Rgb(64, 32, 0), 0u) << len;
    }
    {
        AstHarness h;
        EXPECT_EQ(h.Decode({0, 0, 0x01}, 64, 64), 0);        // no header
        EXPECT_EQ(h.Decode({0, 0, 0x01, 0xBC}, 64, 64), 0);  // no end code
        EXPECT_EQ(h.blocks.count, 0u);
    }
}

TEST(Ast2100Bounds, OutsidePositionsConsumeDataWriteNothing) {
    AstHarness h(64 * 64 * 4);
    StreamBuilder b(0, 0, k444);
    b.Bits(13, 4).Bits(200, 8).Bits(0, 8).Bits(0, 1).Bits(1, 2);  // column 200 of 8
    b.Bits(8, 4).Bits(0, 8).Bits(9, 8);                           // row 9 of 8, JPEG
    ZeroBlock444(b);
    b.Bits(13, 4).Bits(7, 8).Bits(7, 8).Bits(0, 1).Bits(1, 2);  // last block, inside
    b.Bits(9, 4);
    ASSERT_EQ(h.Decode(b.Done(), 64, 64), 1);
    auto bl = h.Blocks();
    ASSERT_EQ(bl.size(), 1u);
    EXPECT_EQ(bl[0].x, 7);
    EXPECT_EQ(bl[0].y, 7);
    size_t white = 0;
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) white += h.Rgb(64, x, y) == 0xFFFFFF;
    EXPECT_EQ(white, 64u);
}

TEST(Ast2100Bounds, WritesStayInsideCapacityAndKeepByteZero) {
    // 1366 x 768 rounds to a 1368 stride: the rounded frame is larger than 1366 x 768 pixels.
    const size_t cap = 1366 * 768 * 4;
    AstHarness h(cap + 4096);
    std::fill(h.frame.begin(), h.frame.end(), 0xA5);
    bmcsim::Ast2100Options o;
    bmcsim::Ast2100Encoder enc(o);
    bmcsim::Image img(1366, 768, 0x123456);
    ASSERT_EQ(h.Decode(enc.encode(img, nullptr), 1366, 768, cap), 1);
    for (size_t i = cap; i < h.frame.size(); i++) ASSERT_EQ(h.frame[i], 0xA5) << i;
    for (size_t i = 0; i < cap; i += 4) ASSERT_EQ(h.frame[i], 0xA5) << i;
    EXPECT_NE(h.frame[cap - 4 + 1], 0xA5);  // the last pixel inside was written
    // Capacity 0: nothing is written, blocks are still reported.
    std::fill(h.frame.begin(), h.frame.end(), 0xA5);
    ASSERT_EQ(h.Decode(enc.encode(img, nullptr), 1366, 768, 0), 1);
    for (size_t i = 0; i < h.frame.size(); i++) ASSERT_EQ(h.frame[i], 0xA5) << i;
    EXPECT_EQ(h.blocks.count, 171u * 96);
}

// Self-consistency through the encoder: incremental updates land on the same pixels as a
// full frame, and VQ blocks carry their colours exactly.
TEST(Ast2100Encoder, IncrementalUpdateEqualsFullFrame) {
    for (bool yuv420 : {false, true}) {
        bmcsim::Ast2100Options o;
        o.yuv420 = yuv420;
        bmcsim::Ast2100Encoder enc(o);
        bmcsim::Image a = bmcsim::Ast2100TestImage(1, 500, 300, 3);
        bmcsim::Image b = a;
        for (int y = 40; y < 90; y++)
            for (int x = 100; x < 260; x++) b.at(x, y) = 0x00FF00 ^ uint32_t(x * y);
        for (int x = 0; x < 500; x++) b.at(x, 299) = 0xFF0000;  // last row: wraps
        AstHarness inc(512 * 304 * 4), full(512 * 304 * 4);
        ASSERT_EQ(inc.Decode(enc.encode(a, nullptr), 500, 300), 1);
        std::vector<uint8_t> delta = enc.encode(b, &a);
        EXPECT_GT(enc.explicitBlocks, 0);
        ASSERT_EQ(inc.Decode(delta, 500, 300), 1);
        size_t changedBlocks = inc.blocks.count;
        ASSERT_EQ(full.Decode(enc.encode(b, nullptr), 500, 300), 1);
        EXPECT_LT(changedBlocks, full.blocks.count / 2);
        EXPECT_TRUE(inc.frame == full.frame) << "yuv420 " << yuv420;
        EXPECT_TRUE(enc.encode(b, &b).empty());
    }
}

TEST(Ast2100Encoder, VqBlocksAreExact) {
    bmcsim::Ast2100Options o;
    bmcsim::Ast2100Encoder enc(o);
    bmcsim::Image img = bmcsim::Ast2100TestImage(1, 640, 400, 5);
    for (int y = 100; y < 200; y++)
        for (int x = 300; x < 500; x++) img.at(x, y) = uint32_t(x) << 16 | uint32_t(y) << 8 | uint32_t(x + y);
    AstHarness h(640 * 400 * 4);
    ASSERT_EQ(h.Decode(enc.encode(img, nullptr), 640, 400), 1);
    EXPECT_GT(enc.vqBlocks, 1000);
    EXPECT_GT(enc.jpegBlocks, 100);
    int checked = 0;
    for (int by = 0; by < 50; by++)
        for (int bx = 0; bx < 80; bx++) {
            std::vector<uint32_t> cols;
            for (int y = 0; y < 8; y++)
                for (int x = 0; x < 8; x++) {
                    uint32_t p = img.at(bx * 8 + x, by * 8 + y);
                    if (std::find(cols.begin(), cols.end(), p) == cols.end()) cols.push_back(p);
                }
            if (cols.size() > 4) continue;
            for (int y = 0; y < 8; y++)
                for (int x = 0; x < 8; x++) {
                    uint8_t Y, cb, cr;
                    bmcsim::Ast2100RgbToYcc(img.at(bx * 8 + x, by * 8 + y), Y, cb, cr);
                    int yy = (76284 * (Y - 16) + 32768) >> 16;
                    auto c = [](int v) { return uint32_t(v < 0 ? 0 : v > 255 ? 255 : v); };
                    uint32_t want = c(yy + ((409 * (cr - 128) + 128) >> 8)) << 16 |
                                    c(yy + ((-100 * (cb - 128) + 128) >> 8) + ((-208 * (cr - 128) + 128) >> 8)) << 8 |
                                    c(yy + ((516 * (cb - 128) + 128) >> 8));
                    ASSERT_EQ(h.Rgb(640, bx * 8 + x, by * 8 + y), want) << bx << "," << by;
                }
            checked++;
        }
    EXPECT_EQ(checked, enc.vqBlocks);
}

}  // namespace
