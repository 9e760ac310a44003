// Encoding 88: the older ASPEED JPEG stream and its toolkit.
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cmath>

#include "AstHarness.h"
#include "encoders/Ast2100Encoder.h"
#include "video/ast/JpegStdTables.h"
#include "video/ast/ast_jpeg.h"
#include "video/ast/decoder_fun.h"

namespace {

// Checks the plain decoding path for encoding 88 with hand-built bit streams, direct calls on the
// bit reader, and encoder frames compared with libjpeg. A stream starts as two header words, grows
// by 2-bit commands and entropy-coded units, and is copied by the harness into the buffer the
// decoder was built on. Tests then read pixels back from the frame, where the 0xEE fill marks
// bytes nothing wrote. The quantisation tables and Huffman tables are static in decoder_fun, so a
// test that reads them must first decode a frame or call init_jpg_table.
struct JpegHarness {
    std::vector<uint8_t> stream = std::vector<uint8_t>(kPayloadBufferSize);
    std::vector<uint8_t> frame;
    std::vector<UpdateBlock> rects = std::vector<UpdateBlock>(8);
    ast_jpeg dec;
    // The count is preset to 3 so that tests can see that decode leaves the caller's block list
    // alone.
    UpdateBlocks_t blocks{3, nullptr};
    // The decoder gets raw pointers into stream and frame, so both are declared before dec and
    // must not be resized afterwards.
    explicit JpegHarness(size_t frameBytes) : frame(frameBytes, 0xEE), dec(stream.data(), frame.data()) {
        blocks.rects = rects.data();
        dec.SetPath(ast_jpeg::kReference);  // the fast path is held to it by ast_jpeg_diff_test
    }
    // A cap of SIZE_MAX stands for the whole frame. The payload must fit in kPayloadBufferSize,
    // and bytes of an earlier, longer payload stay behind it, so only payloadLength marks the end.
    int Decode(const std::vector<uint8_t>& payload, int w, int h, size_t cap = SIZE_MAX) {
        memcpy(stream.data(), payload.data(), payload.size());
        ASTDecodeInfo info{};
        info.encoding = 88;
        info.width = uint16_t(w);
        info.height = uint16_t(h);
        info.payloadLength = uint32_t(payload.size());
        info.frameCapacity = cap == SIZE_MAX ? frame.size() : cap;
        int r = dec.decode(info, blocks);
        EXPECT_EQ(info.lumaSelector, 0u);  // nothing written into the record
        EXPECT_EQ(info.mode, 0u);
        return r;
    }
    const uint8_t* Px(size_t stride, int x, int y) const { return &frame[(size_t(y) * stride + x) * 4]; }
};

// Frame header words and a bit stream of 2-bit commands.
struct JpegStream : StreamBuilder {
    // Replaces whatever header the base constructor put in out with two big-endian words. An
    // options word of 0x00080300, for example, becomes the bytes 00 08 03 00.
    JpegStream(uint32_t blocks, uint32_t options) : StreamBuilder(0, 0, 0) {
        out = {uint8_t(blocks >> 24),  uint8_t(blocks >> 16),  uint8_t(blocks >> 8),  uint8_t(blocks),
               uint8_t(options >> 24), uint8_t(options >> 16), uint8_t(options >> 8), uint8_t(options)};
    }
};

// Rebuilds the canonical Huffman code of a symbol: codes count up within a length and are doubled
// when the length grows by one. With no code of length 1 and two of length 2, those two get 00 and
// 01, and length 3 starts at 100. An absent symbol leaves *len as the caller set it.
uint32_t CodeOf(const uint8_t* counts, const uint8_t* vals, int sym, int* len) {
    uint32_t c = 0;
    int k = 0;
    for (int L = 1; L <= 16; L++) {
        for (int j = 0; j < counts[L - 1]; j++, k++, c++)
            if (vals[k] == sym) {
                *len = L;
                return c;
            }
        c <<= 1;
    }
    return 0;
}
// Writes a DC difference as its size category followed by that many magnitude bits. The category
// is the bit length of the absolute value, so 0 has no magnitude bits.
void Dc(StreamBuilder& b, bool chroma, int diff) {
    int s = 0;
    for (int a = diff < 0 ? -diff : diff; a; a >>= 1) s++;
    int len = 0;  // stays 0 for a symbol the table lacks
    uint32_t c = chroma ? CodeOf(jpegstd::kDcChrBits, jpegstd::kDcChrVals, s, &len)
                        : CodeOf(jpegstd::kDcLumBits, jpegstd::kDcLumVals, s, &len);
    b.Bits(c, len);
    // A negative value is sent as the low s bits of diff - 1. For -52, s is 6 and -53 & 63 gives
    // 11, or 001011, which is 52 with its six bits inverted.
    if (s) b.Bits(uint32_t(diff < 0 ? diff - 1 : diff) & ((1u << s) - 1), s);
}
// Symbol 0 of the AC table ends the unit, leaving the remaining coefficients at zero.
void Eob(StreamBuilder& b, bool chroma) {
    int len = 0;  // stays 0 for a symbol the table lacks
    uint32_t c = chroma ? CodeOf(jpegstd::kAcChrBits, jpegstd::kAcChrVals, 0, &len)
                        : CodeOf(jpegstd::kAcLumBits, jpegstd::kAcLumVals, 0, &len);
    b.Bits(c, len);
}
// A block of DC-only units: luma difference dy on Y0, chroma differences on Cb, Cr.
void FlatBlock(StreamBuilder& b, int dy, int dcb, int dcr) {
    // Y1 to Y3 send a difference of 0 and so inherit the luma predictor that Y0 has just moved,
    // which gives the whole 16x16 block one luma value.
    for (int i = 0; i < 4; i++) {
        Dc(b, false, i == 0 ? dy : 0);
        Eob(b, false);
    }
    Dc(b, true, dcb);
    Eob(b, true);
    Dc(b, true, dcr);
    Eob(b, true);
}

TEST(AstJpeg, EmptyFrameAndBlockListUntouched) {
    JpegHarness h(64 * 64 * 4);
    EXPECT_EQ(h.Decode({0, 0, 0, 0, 0, 0, 0, 0}, 64, 64), 1);
    EXPECT_EQ(h.blocks.count, 3u);
    for (uint8_t v : h.frame) ASSERT_EQ(v, 0xEE);
    EXPECT_EQ(h.dec.get_decoderID(), 88);
}

TEST(AstJpeg, ExplicitThenNextPositionAndFinalLayout) {
    JpegHarness h(1024 * 64 * 4);
    JpegStream b(2, 0);
    // In the 2-bit command, the high bit says that a 7-bit column and a 7-bit row follow, and the
    // low bit picks the normal pair. Positions count 16-pixel blocks, so this one starts at pixel
    // 32, 16.
    b.Bits(3, 2).Bits(2, 7).Bits(1, 7);  // normal pair, column 2, row 1
    FlatBlock(b, 0, 0, 0);
    b.Bits(1, 2);  // next position
    FlatBlock(b, 0, 0, 0);
    ASSERT_EQ(h.Decode(b.Done(), 1024, 64), 1);
    EXPECT_EQ(h.blocks.count, 3u);
    // Samples 128: blue = red = 128, green = 128 + (32768 >> 16) = 128; laid out B, G, R, 0.
    for (int x : {32, 47, 48, 63})
        for (int y : {16, 31}) {
            const uint8_t* p = h.Px(1024, x, y);
            EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{128, 128, 128, 0}))
                << x << "," << y;
        }
    // The two blocks cover x 32 to 63 and y 16 to 31. These probes sit one pixel to the left, to
    // the right and above, and must still hold the fill.
    EXPECT_EQ(h.Px(1024, 31, 16)[1], 0xEE);
    EXPECT_EQ(h.Px(1024, 64, 16)[1], 0xEE);
    EXPECT_EQ(h.Px(1024, 32, 15)[1], 0xEE);
}

TEST(AstJpeg, ColourExtremesClampNegativeSums) {
    // DC -52 on Y0 (table 0: 20 -> d0 = -1040) and -34 on Cb and Cr (31 -> -1054): samples 0.
    // Blue: 0 - 258 -> 0; green: (3309568 + 6815744) >> 16 = 154; red: 0 - 205 -> 0.
    JpegHarness h(64 * 64 * 4);
    JpegStream b(1, 0);
    b.Bits(1, 2);
    // A DC term alone adds an eighth of itself to every sample: -1040 / 8 + 128 is -2 and -1054 /
    // 8 + 128 is about -4, so all three components clamp to 0 before the colour step.
    FlatBlock(b, -52, -34, -34);
    ASSERT_EQ(h.Decode(b.Done(), 64, 64), 1);
    const uint8_t* p = h.Px(64, 0, 0);
    EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{0, 154, 0, 0}));
    p = h.Px(64, 8, 8);  // Y3: its own DC difference 0 keeps the predictor -52
    EXPECT_EQ(p[1], 154);
}

TEST(AstJpeg, OptionsPickQuantisation) {
    // The cases show the option fields: bits 8-10 select the normal table and bits 16-20 its
    // divisor, bits 21-23 and 24-28 do the same for the alternate pair, and bit 31 makes chroma
    // use the luma tables. A divisor field of 0 acts as 16. Slots 0 and 1 are normal luma and
    // chroma, 2 and 3 the alternate ones.
    struct {
        uint32_t options;
        int slot;
        bool luma;
        int table, div;
    } cases[] = {
        {0x00000000, 0, true, 0, 16}, {0x00000000, 1, false, 0, 16}, {0x00000000, 3, false, 0, 16},
        {0x80000000, 1, true, 0, 16}, {0x80000000, 3, true, 0, 16},  {0x80000300, 1, true, 3, 16},
        {0x00080300, 0, true, 3, 8},  {0x1FE00000, 2, true, 7, 31},  {0x1FE00000, 3, false, 7, 31},
    };
    for (auto& c : cases) {
        // With a block count of 0 no pixel is written, so 64 bytes are enough for a 16x16 frame;
        // decode still has to build the tables from the options.
        JpegHarness h(64);
        JpegStream b(0, c.options);
        ASSERT_EQ(h.Decode(b.Done(), 16, 16), 1);
        const uint8_t* t = c.luma ? ast2100::kLumaTables[c.table] : ast2100::kChromaTables[c.table];
        for (int i = 0; i < 64; i++) {
            // Integer division truncates before the clamp to 1..255: an entry of 20 becomes 40
            // with divisor 8 and 10 with divisor 31.
            int q = t[i] * 16 / c.div;
            q = q < 1 ? 1 : q > 255 ? 255 : q;
            // The comparison below is exact, so the two scale factors are multiplied first and the
            // quantiser last; another order could round differently.
            float m = jpegstd::kAanScale[i >> 3] * jpegstd::kAanScale[i & 7];
            m = m * float(q);
            ASSERT_EQ(decoder_fun::QT[c.slot][i], m) << std::hex << c.options << " slot " << c.slot << " i " << i;
        }
        EXPECT_EQ(h.dec.get_selector(), (c.options >> 8) & 7);
    }
    EXPECT_EQ(ast_jpeg::get_flag(), 0u);
}

TEST(AstJpegToolkit, ExtendTableAndGetKbits) {
    decoder_fun f;
    // Entry k - 1 holds 1 - 2^k, the offset that turns k raw bits with a leading 0 into a negative
    // value. Below, the bits 01 read as 1 - 3 = -2.
    EXPECT_EQ((std::vector<int>{f.extend[0], f.extend[1], f.extend[2], f.extend[3]}),
              (std::vector<int>{-1, -3, -7, -15}));
    unsigned char data[8] = {0};
    f.Set_bufferCondiction(0x40000000u, 0, 0, data, 0, 32, 2);  // bits 01
    EXPECT_EQ(f.getKbits(2), -2);
    EXPECT_EQ(f.get_codebuf(), 0u);
}

TEST(AstJpegToolkit, SixteenOnesMatchNoAcCode) {
    // No frame is decoded in this test, so the shared Huffman tables must be filled here before a
    // unit is read.
    decoder_fun::init_jpg_table();
    decoder_fun f;
    unsigned char data[8] = {0};
    // DC category 0 ('00'), then all ones: no AC code matches, so the unit ends with its
    // AC terms 0 and the ones stay in the window.
    f.Set_bufferCondiction(0x3FFFFFFFu, 0xFFFFFFFFu, 0, data, 0, 32, 0);
    int16_t pred = 7;
    f.process_Huffman_data_unit(0, 0, &pred);
    EXPECT_EQ(pred, 7);
    EXPECT_EQ(f.get_DCT()[0], 7);
    for (int i = 1; i < 64; i++) EXPECT_EQ(f.get_DCT()[i], 0);
    // Only the two DC bits were consumed: the window moved left by two and took two ones from the
    // next word, so it is all ones again.
    EXPECT_EQ(f.get_codebuf(), 0xFFFFFFFFu);
    EXPECT_EQ(f.bitsUsed, 2u);
}

TEST(AstJpegBounds, CountBeyondDataStopsAndOutsideBlocksWriteNothing) {
    {
        JpegHarness h(64 * 64 * 4);
        JpegStream b(1000000000u, 0);  // far more blocks than the data holds
        b.Bits(1, 2);
        FlatBlock(b, 0, 0, 0);
        EXPECT_EQ(h.Decode(b.Done(), 64, 64), 0);
        EXPECT_EQ(h.Px(64, 0, 0)[0], 128);  // the first block was decoded
    }
    {
        JpegHarness h(64 * 64 * 4);
        JpegStream b(2, 0);
        // A 64x64 frame has columns and rows 0 to 3. Blocks outside it must still be parsed, or
        // the second command would be read from the wrong bit, and they do not make decode fail.
        b.Bits(3, 2).Bits(100, 7).Bits(0, 7);  // column 100 of 4
        FlatBlock(b, 0, 0, 0);
        b.Bits(3, 2).Bits(0, 7).Bits(9, 7);  // row 9 of 4
        FlatBlock(b, 0, 0, 0);
        EXPECT_EQ(h.Decode(b.Done(), 64, 64), 1);
        for (uint8_t v : h.frame) ASSERT_EQ(v, 0xEE);
    }
    {
        // 1920 x 1088: the last block row lies past 1920 x 1080 pixels; there the pixels keep
        // blue, green, red in bytes 1-3. A capacity below the frame bounds every write.
        const size_t cap = 1920 * 1084 * 4;
        // Block row 67 covers pixel rows 1072 to 1087, so this single block crosses both the
        // layout change at row 1080 and the capacity end at row 1084.
        JpegHarness h(1920 * 1088 * 4);
        JpegStream b(1, 0);
        b.Bits(3, 2).Bits(5, 7).Bits(67, 7);
        FlatBlock(b, 0, 0, 0);
        ASSERT_EQ(h.Decode(b.Done(), 1920, 1088, cap), 1);
        const uint8_t* p = h.Px(1920, 80, 1079);
        EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{128, 128, 128, 0}));
        p = h.Px(1920, 80, 1080);
        EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{0xEE, 128, 128, 128}));
        for (size_t i = cap; i < h.frame.size(); i++) ASSERT_EQ(h.frame[i], 0xEE);
    }
}

// Oracle: the encoder's frames against libjpeg's YCbCr decode of the same coefficients.
struct Case {
    const char* name;
    int kind, w, h;
    bmcsim::AstJpegOptions o;
};

class AstJpegOracle : public ::testing::TestWithParam<Case> {};

TEST_P(AstJpegOracle, MatchesLibjpeg) {
    const Case& c = GetParam();
    bmcsim::AstJpegEncoder enc(c.o);
    bmcsim::Image img = bmcsim::Ast2100TestImage(c.kind, c.w, c.h, 4);
    std::vector<uint8_t> payload = enc.encode(img, nullptr);
    // Frame rows are padded to whole blocks: a width of 333 gives a stride of 336 pixels.
    const size_t stride = size_t(c.w + 15) / 16 * 16;
    JpegHarness h(stride * ((c.h + 15) / 16 * 16) * 4);
    ASSERT_EQ(h.Decode(payload, c.w, c.h), 1);
    std::vector<uint8_t> ycc[2];
    for (int p = 0; p < 2; p++) {
        // The encoder keeps one JPEG per table pair, at index 0 and 2, and a pair no block used
        // has none.
        if (enc.jpeg(2 * p).empty()) continue;
        jpeg_decompress_struct ci;
        jpeg_error_mgr err;
        ci.err = jpeg_std_error(&err);
        jpeg_create_decompress(&ci);
        jpeg_mem_src(&ci, enc.jpeg(2 * p).data(), enc.jpeg(2 * p).size());
        jpeg_read_header(&ci, TRUE);
        ci.out_color_space = JCS_YCbCr;
        // Plain chroma replication, without smoothing across neighbouring samples, keeps each
        // block independent of the ones around it.
        ci.do_fancy_upsampling = FALSE;
        ci.dct_method = JDCT_ISLOW;
        jpeg_start_decompress(&ci);
        ycc[p].resize(size_t(ci.output_width) * ci.output_height * 3);
        while (ci.output_scanline < ci.output_height) {
            JSAMPROW row = &ycc[p][size_t(ci.output_scanline) * ci.output_width * 3];
            jpeg_read_scanlines(&ci, &row, 1);
        }
        jpeg_finish_decompress(&ci);
        jpeg_destroy_decompress(&ci);
    }
    int maxDiff = 0;
    double sq = 0;
    auto L = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
    for (int y = 0; y < c.h; y++)
        for (int x = 0; x < c.w; x++) {
            // Each block is looked up in the JPEG of the pair it was coded with, since the two
            // pairs are quantised differently.
            const uint8_t* q = &ycc[bmcsim::Ast2100PairOf(c.o.pair, x / 16, y / 16) / 2][(size_t(y) * stride + x) * 3];
            int want[3] = {L(q[0] + ((516 * (q[1] - 128) + 128) >> 8)),
                           L(q[0] + ((3309568 - 25600 * q[1] + 6815744 - 53248 * q[2]) >> 16)),
                           L(q[0] + ((409 * (q[2] - 128) + 128) >> 8))};
            const uint8_t* p = h.Px(stride, x, y);
            for (int k = 0; k < 3; k++) {
                int d = std::abs(p[k] - want[k]);
                maxDiff = std::max(maxDiff, d);
                sq += double(d) * d;
            }
            // Every size in the cases stays below 1920 x 1080 pixels, so the final layout with a
            // zero fourth byte applies throughout.
            ASSERT_EQ(p[3], 0);
        }
    double mse = sq / (3.0 * c.w * c.h);
    // Identical pictures have no finite PSNR, so 99 stands in. The 40 dB floor below means a mean
    // squared error of at most about 6.5, while the maximum catches a single bad pixel that the
    // mean would hide.
    double psnr = mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
    printf("[ oracle88 ] %-26s max abs diff %d, PSNR %.1f dB\n", c.name, maxDiff, psnr);
    EXPECT_LE(maxDiff, 20);  // the bound of the AST2100 oracle: the same transform
    EXPECT_GE(psnr, 40.0);
}

bmcsim::AstJpegOptions Opt(int n, int a, int nd, int ad, bool lc, int pair) {
    bmcsim::AstJpegOptions o;
    o.normalSel = n;
    o.altSel = a;
    o.normalDiv = nd;
    o.altDiv = ad;
    o.chromaUsesLuma = lc;
    o.pair = pair;
    return o;
}

// Pair 0 uses only the normal tables, 2 only the alternate ones, and -1 mixes both in one frame.
// The names become test names, so they must be unique and hold only letters, digits and
// underscores.
const Case kCases[] = {
    {"photo_640x480_n4", 0, 640, 480, Opt(4, 0, 16, 16, false, 0)},
    {"desktop_1366x768_n7", 1, 1366, 768, Opt(7, 2, 16, 16, false, 0)},
    {"photo_1366x768_mixed_div", 0, 1366, 768, Opt(3, 6, 8, 31, false, -1)},
    {"desktop_800x600_lumachroma", 1, 800, 600, Opt(5, 1, 20, 12, true, -1)},
    {"photo_333x97_alt", 0, 333, 97, Opt(0, 7, 16, 16, false, 2)},
};
INSTANTIATE_TEST_SUITE_P(Cases, AstJpegOracle, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
