// The decoder against libjpeg-turbo decoding the same quantised coefficients.
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cmath>
#include <cstdio>

#include "AstHarness.h"
#include "encoders/Ast2100Encoder.h"

namespace {

struct Ycc {
    int w = 0, h = 0;
    std::vector<uint8_t> px;  // 3 bytes per pixel
};

Ycc JpegToYcc(const std::vector<uint8_t>& jpg) {
    jpeg_decompress_struct ci;
    jpeg_error_mgr err;
    ci.err = jpeg_std_error(&err);
    jpeg_create_decompress(&ci);
    jpeg_mem_src(&ci, jpg.data(), jpg.size());
    jpeg_read_header(&ci, TRUE);
    ci.out_color_space = JCS_YCbCr;
    ci.do_fancy_upsampling = FALSE;  // 4:2:0 chroma replicated per 2x2, as the stream does
    ci.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&ci);
    Ycc r;
    r.w = int(ci.output_width);
    r.h = int(ci.output_height);
    r.px.resize(size_t(r.w) * r.h * 3);
    while (ci.output_scanline < ci.output_height) {
        JSAMPROW row = &r.px[size_t(ci.output_scanline) * r.w * 3];
        jpeg_read_scanlines(&ci, &row, 1);
    }
    jpeg_finish_decompress(&ci);
    jpeg_destroy_decompress(&ci);
    return r;
}

// The stream's colour conversion (fixed-point BT.601 studio range).
void YccToRgb(int y, int cb, int cr, int out[3]) {
    int yy = (76284 * (y - 16) + 32768) >> 16;
    auto c = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
    out[0] = c(yy + ((409 * (cr - 128) + 128) >> 8));
    out[1] = c(yy + ((-100 * (cb - 128) + 128) >> 8) + ((-208 * (cr - 128) + 128) >> 8));
    out[2] = c(yy + ((516 * (cb - 128) + 128) >> 8));
}

struct OracleCase {
    const char* name;
    int kind;  // 0 photo, 1 desktop
    int width, height;
    bool yuv420;
    int luma, chroma;
    int pair;
};

class Ast2100Oracle : public ::testing::TestWithParam<OracleCase> {};

// Both IDCTs approximate the same transform. The stream's AAN transform has 8-bit constants,
// truncates after every multiplication and at the end (x >> 3), and keeps no extra fraction
// bits between its passes; on blocks with many large coefficients (sharp edges at fine
// quantisation) it strays up to kMaxSampleError levels from the exact transform (checked
// below). A blue value takes 1.164 x the luma error plus 2.016 x the Cb error, red 1.164 x
// luma plus 1.596 x Cr, so a channel may differ by up to 1.164 * 6 + 2.016 * 6 = 19.1.
// On average the truncation costs half a level, which keeps the PSNR above 40 dB.
constexpr int kMaxSampleError = 6;
constexpr int kMaxChannelDiff = 20;
constexpr double kMinPsnr = 40.0;

// The block transform against a floating-point IDCT of the same dequantised coefficients,
// on blocks in the ranges that real content gives (results within the sample range).
TEST(Ast2100Idct, StaysWithinBoundOfExactTransform) {
    AstHarness h(64);
    ASSERT_EQ(h.Decode({9, 11, 0x01, 0xBC, 0, 0, 0, 0x90}, 8, 8), 1);  // builds slots for 9 / 11
    uint32_t st = 12345;
    auto rnd = [&st]() { return st = st * 1103515245u + 12345u, (st >> 8) & 0xFFFF; };
    int worst = 0;
    double sum = 0;
    long n = 0;
    for (int slot = 0; slot < 4; slot++) {
        const uint8_t* q = slot == 0   ? ast2100::kLumaTables[9]
                           : slot == 1 ? ast2100::kChromaTables[11]
                           : slot == 2 ? ast2100::kLumaTables[0]
                                       : ast2100::kChromaTables[0];
        for (int t = 0; t < 3000; t++) {
            int16_t c[64] = {0};
            int k = 1 + int(rnd() % 24);
            for (int i = 0; i < k; i++) c[rnd() % 64] = int16_t(int(rnd() % 121) - 60);
            c[0] = int16_t(int(rnd() % 161) - 80);
            double exact[64];
            bool inRange = true;
            for (int y = 0; y < 8; y++)
                for (int x = 0; x < 8; x++) {
                    double s = 0;
                    for (int v = 0; v < 8; v++)
                        for (int u = 0; u < 8; u++)
                            s += (u ? 1 : M_SQRT1_2) * (v ? 1 : M_SQRT1_2) * c[v * 8 + u] * q[v * 8 + u] *
                                 std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
                    exact[y * 8 + x] = s / 4 + 128;
                    if (exact[y * 8 + x] < 0 || exact[y * 8 + x] > 255) inRange = false;
                }
            if (!inRange) continue;
            uint8_t out[64];
            h.dec->IDCT_transform(c, out, slot);
            for (int i = 0; i < 64; i++) {
                double d = out[i] - exact[i];
                worst = std::max(worst, int(std::lround(std::fabs(d))));
                sum += d;
                n++;
            }
        }
    }
    printf("[ idct     ] max error %d levels, mean %.2f over %ld samples\n", worst, sum / double(n), n);
    EXPECT_LE(worst, kMaxSampleError);
    EXPECT_NEAR(sum / double(n), -0.5, 0.3);  // truncation, not rounding
}

TEST_P(Ast2100Oracle, MatchesLibjpegDecodeOfSameCoefficients) {
    const OracleCase& c = GetParam();
    bmcsim::Ast2100Options o;
    o.yuv420 = c.yuv420;
    o.lumaSel = c.luma;
    o.chromaSel = c.chroma;
    o.vq = false;
    o.pair = c.pair;
    bmcsim::Ast2100Encoder enc(o);
    bmcsim::Image img = bmcsim::Ast2100TestImage(c.kind, c.width, c.height, 7);
    std::vector<uint8_t> payload = enc.encode(img, nullptr);

    const int s = enc.blockSize();
    const size_t stride = size_t(c.width + s - 1) / s * s;
    AstHarness h(stride * ((c.height + s - 1) / s * s) * 4);
    ASSERT_EQ(h.Decode(payload, c.width, c.height), 1);
    ASSERT_EQ(h.blocks.count, uint64_t(stride / s * ((c.height + s - 1) / s)));

    Ycc ref[2];
    for (int p = 0; p < 2; p++)
        if (!enc.jpeg(p * 2).empty()) ref[p] = JpegToYcc(enc.jpeg(p * 2));

    int maxDiff = 0;
    double sq = 0;
    for (int y = 0; y < c.height; y++)
        for (int x = 0; x < c.width; x++) {
            const Ycc& r = ref[bmcsim::Ast2100PairOf(c.pair, x / s, y / s) / 2];
            ASSERT_EQ(size_t(r.w), stride);
            const uint8_t* q = &r.px[(size_t(y) * r.w + x) * 3];
            int want[3];
            YccToRgb(q[0], q[1], q[2], want);
            uint32_t got = h.Rgb(stride, x, y);
            int g[3] = {int(got >> 16) & 255, int(got >> 8) & 255, int(got) & 255};
            for (int k = 0; k < 3; k++) {
                int d = std::abs(g[k] - want[k]);
                maxDiff = std::max(maxDiff, d);
                sq += double(d) * d;
            }
        }
    double mse = sq / (3.0 * c.width * c.height);
    double psnr = mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
    printf("[ oracle   ] %-28s max abs diff %d, PSNR %.1f dB\n", c.name, maxDiff, psnr);
    EXPECT_LE(maxDiff, kMaxChannelDiff);
    EXPECT_GE(psnr, kMinPsnr);
}

const OracleCase kOracleCases[] = {
    {"photo_1366x768_444_4_4", 0, 1366, 768, false, 4, 4, 0},
    {"photo_1366x768_420_4_4", 0, 1366, 768, true, 4, 4, 0},
    {"desktop_1366x768_444_4_4", 1, 1366, 768, false, 4, 4, 0},
    {"desktop_1366x768_420_4_4", 1, 1366, 768, true, 4, 4, 0},
    {"photo_640x480_444_0_0", 0, 640, 480, false, 0, 0, 0},
    {"photo_640x480_420_11_5", 0, 640, 480, true, 11, 5, 0},
    {"desktop_800x600_444_7_2", 1, 800, 600, false, 7, 2, 0},
    {"desktop_1024x768_420_9_11", 1, 1024, 768, true, 9, 11, 0},
    {"photo_333x97_444_pair2", 0, 333, 97, false, 6, 6, 2},
    {"photo_1366x768_444_mixed", 0, 1366, 768, false, 8, 3, -1},
    {"desktop_1366x768_420_mixed", 1, 1366, 768, true, 10, 1, -1},
    {"photo_64x64_444_sel12", 0, 64, 64, false, 12, 200, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, Ast2100Oracle, ::testing::ValuesIn(kOracleCases),
                         [](const ::testing::TestParamInfo<OracleCase>& i) { return std::string(i.param.name); });

}  // namespace
