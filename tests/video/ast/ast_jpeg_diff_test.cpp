// Encoding 88: the fast path against the plain reference, same result and frame bytes on
// the encoder's streams and on random, mutated, cut and hand-made ones.
#include <gtest/gtest.h>

#include <memory>

#include "AstHarness.h"
#include "encoders/Ast2100Encoder.h"
#include "video/ast/JpegToolkit.h"
#include "video/ast/ast_jpeg.h"

namespace {

struct Side {
    std::vector<uint8_t> stream = std::vector<uint8_t>(kPayloadBufferSize);
    std::vector<uint8_t> frame;
    std::vector<UpdateBlock> rects = std::vector<UpdateBlock>(4);
    std::unique_ptr<ast_jpeg> dec;
    Side(size_t frameBytes, ast_jpeg::Path p)
        : frame(frameBytes, 0x3C), dec(new ast_jpeg(stream.data(), frame.data())) {
        dec->SetPath(p);
    }
    int Decode(const std::vector<uint8_t>& payload, int w, int h, size_t cap, size_t* count) {
        if (!payload.empty()) memcpy(stream.data(), payload.data(), payload.size());
        ASTDecodeInfo info{};
        info.encoding = 88;
        info.width = uint16_t(w);
        info.height = uint16_t(h);
        info.payloadLength = uint32_t(payload.size());
        info.frameCapacity = cap;
        UpdateBlocks_t blocks{2, rects.data()};
        int r = dec->decode(info, blocks);
        *count = blocks.count;
        return r;
    }
};

// The plain path against the fast one, and (a second pair with the same history) against
// the fast one without its AVX-512 transforms, which is what a processor with AVX2 alone runs.
struct Pair {
    Side ref, fast, ref2, narrow;
    explicit Pair(size_t frameBytes)
        : ref(frameBytes, ast_jpeg::kReference),
          fast(frameBytes, ast_jpeg::kFast),
          ref2(frameBytes, ast_jpeg::kReference),
          narrow(frameBytes, ast_jpeg::kFast) {
        narrow.dec->wideTransforms = false;
    }

    void Check(const std::vector<uint8_t>& payload, int w, int h, size_t cap, const std::string& what) {
        CheckOne(ref, fast, payload, w, h, cap, what);
        if (!::testing::Test::HasFatalFailure() && !::testing::Test::HasFailure())
            CheckOne(ref2, narrow, payload, w, h, cap, what + " (AVX2 transforms)");
    }

    // Both frames start from the same contents (kept from the previous check).
    static void CheckOne(Side& ref, Side& fast, const std::vector<uint8_t>& payload, int w, int h, size_t cap,
                         const std::string& what) {
        size_t ca = 0, cb = 0;
        int a = ref.Decode(payload, w, h, cap, &ca);
        int b = fast.Decode(payload, w, h, cap, &cb);
        ASSERT_EQ(a, b) << what;
        ASSERT_EQ(ca, 2u) << what;
        ASSERT_EQ(cb, 2u) << what;
        if (ref.frame != fast.frame) {
            size_t i = 0;
            while (ref.frame[i] == fast.frame[i]) i++;
            FAIL() << what << ": first difference at byte " << i << " (pixel " << i / 4 << "): " << int(ref.frame[i])
                   << " plain, " << int(fast.frame[i]) << " fast";
        }
    }
};

uint32_t Rnd(uint32_t& s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

// Frame header (block count, options) and then the bit stream.
struct JpegBits : StreamBuilder {
    JpegBits(uint32_t blocks, uint32_t options) : StreamBuilder(0, 0, 0) {
        out = {uint8_t(blocks >> 24),  uint8_t(blocks >> 16),  uint8_t(blocks >> 8),  uint8_t(blocks),
               uint8_t(options >> 24), uint8_t(options >> 16), uint8_t(options >> 8), uint8_t(options)};
    }
};

bool Skip() { return !ast_jpeg::FastPathSupported(); }
#define SKIP_WITHOUT_FAST_PATH() \
    if (Skip()) GTEST_SKIP() << "CPU lacks AVX2/BMI2: only the plain path runs"

TEST(AstJpegDiff, FastPathChosenWhereSupported) {
    SKIP_WITHOUT_FAST_PATH();
    ast_jpeg d(nullptr, nullptr);
    EXPECT_EQ(d.GetPath(), ast_jpeg::kFast);
}

TEST(AstJpegDiff, EncoderStreams) {
    SKIP_WITHOUT_FAST_PATH();
    struct C {
        int kind, w, h;
        int normal, alt, div, altDiv;
        bool chromaLuma;
        int pair;
    } cases[] = {
        {0, 1920, 1080, 4, 0, 16, 16, false, 0},   // rows past 1080 keep their own layout
        {1, 1920, 1080, 7, 7, 16, 16, false, -1},  // high quality, both pairs
        {0, 1366, 768, 0, 5, 8, 31, false, 2},     // coarse tables, divisors that clamp
        {1, 1024, 768, 3, 6, 1, 3, true, -1},      // chroma from luma tables, tiny divisors
        {0, 333, 97, 5, 2, 16, 24, false, -1},     // size not a multiple of 16
        {1, 2048, 1200, 6, 1, 16, 16, false, 0},   // layout limit inside a block row
    };
    for (auto& c : cases) {
        bmcsim::AstJpegOptions o;
        o.normalSel = c.normal;
        o.altSel = c.alt;
        o.normalDiv = c.div;
        o.altDiv = c.altDiv;
        o.chromaUsesLuma = c.chromaLuma;
        o.pair = c.pair;
        bmcsim::AstJpegEncoder enc(o);
        bmcsim::Image a = bmcsim::Ast2100TestImage(c.kind, c.w, c.h, 3), b = a;
        for (int y = c.h / 3; y < c.h / 2; y++)
            for (int x = c.w / 4; x < c.w / 2; x++) b.at(x, y) = uint32_t(x * 0x10101 + y);
        const size_t bytes = size_t(c.w + 15) / 16 * 16 * ((c.h + 15) / 16 * 16) * 4;
        Pair p(bytes);
        std::string name = std::to_string(c.w) + "x" + std::to_string(c.h) + " selectors " + std::to_string(c.normal) +
                           "/" + std::to_string(c.alt);
        p.Check(enc.encode(a, nullptr), c.w, c.h, bytes, name + " full frame");
        p.Check(enc.encode(b, &a), c.w, c.h, bytes, name + " update (explicit positions)");
        // Capacity that cuts through a pixel of the last block row, and none at all.
        p.Check(enc.encode(a, nullptr), c.w, c.h, size_t(c.w) * c.h * 4 - 4 * 3 - 2, name + " short capacity");
        p.Check(enc.encode(b, nullptr), c.w, c.h, 0, name + " no capacity");
    }
}

// Random streams: random words after a random header, and real streams with flipped bits,
// cut ends or a block count beyond the data.
TEST(AstJpegDiff, RandomAndMutatedStreams) {
    SKIP_WITHOUT_FAST_PATH();
    uint32_t state = 0x2545F491;
    Pair p(256 * 256 * 4);
    bmcsim::AstJpegOptions o;
    o.pair = -1;
    bmcsim::AstJpegEncoder enc(o);
    const std::vector<uint8_t> bases[2] = {enc.encode(bmcsim::Ast2100TestImage(0, 200, 120, 9), nullptr),
                                           enc.encode(bmcsim::Ast2100TestImage(1, 240, 160, 9), nullptr)};
    for (int iter = 0; iter < 3000; iter++) {
        std::vector<uint8_t> s;
        const int kind = iter % 4;
        if (kind == 0) {
            size_t n = Rnd(state) % 900;
            for (size_t i = 0; i < n; i++) s.push_back(uint8_t(Rnd(state)));
        } else {
            s = bases[iter & 1];
            int flips = 1 + int(Rnd(state) % 8);
            for (int f = 0; f < flips; f++) {
                size_t at = 8 + Rnd(state) % (s.size() - 8);
                s[at] ^= uint8_t(1u << (Rnd(state) % 8));
            }
            if (kind == 2) s.resize(Rnd(state) % s.size());
            if (kind == 3) s[0] = uint8_t(Rnd(state)), s[3] = uint8_t(Rnd(state));  // count
            if (Rnd(state) % 3 == 0 && s.size() >= 8) {
                uint32_t opt = Rnd(state);
                for (int k = 0; k < 4; k++) s[4 + k] = uint8_t(opt >> (24 - 8 * k));
            }
        }
        int w = 1 + int(Rnd(state) % 256), h = 1 + int(Rnd(state) % 256);
        size_t cap = Rnd(state) % 3 == 0 ? size_t(w) * h * 4 - Rnd(state) % 4 : p.ref.frame.size();
        p.Check(s, w, h, cap, "iteration " + std::to_string(iter));
        if (HasFatalFailure()) return;
    }
}

// Hand-made blocks: fills that match no DC or AC code (the unit keeps the bits), runs that
// end at the last position, positions outside the frame, past the last pixel index and
// through the final-layout limit.
TEST(AstJpegDiff, HandMadeBlocks) {
    SKIP_WITHOUT_FAST_PATH();
    struct C {
        const char* what;
        uint32_t fill;
        int w, h;
        int col, row;  // explicit position of the first block
        size_t cap;    // 0: the whole frame
    } cases[] = {
        {"all ones", 0xFFFFFFFFu, 64, 64, 1, 1, 0},
        {"ones then zeros", 0xFFFF0000u, 64, 64, 0, 0, 0},
        {"ones with breaks", 0xFFE0FFE0u, 64, 64, 3, 3, 0},
        {"zeros (coefficients -1)", 0x0u, 64, 64, 2, 0, 0},
        {"alternating", 0x55555555u, 64, 48, 0, 2, 0},
        {"column outside", 0x12345678u, 64, 64, 100, 0, 0},
        {"row outside", 0x9ABCDEF0u, 64, 64, 0, 9, 0},
        {"past the last pixel index", 0x0F0F0F0Fu, 8192, 1136, 0, 70, 0},
        {"across the layout limit", 0x33CC33CCu, 1920, 1088, 5, 67, 0},
        // The first pixel past the layout limit is the last one written whole.
        {"capacity just past the layout limit", 0xC3C3C3C3u, 1920, 1088, 0, 67, 1920 * 1080 * 4 + 4 * 7 + 2},
    };
    for (auto& c : cases) {
        const size_t bytes = size_t(c.w + 15) / 16 * 16 * ((c.h + 15) / 16 * 16) * 4;
        Pair p(bytes);
        JpegBits b(4, 0x00000400u);
        b.Bits(3, 2).Bits(uint32_t(c.col), 7).Bits(uint32_t(c.row), 7);
        for (int i = 0; i < 30; i++) b.Bits(c.fill, 32);
        b.Bits(0, 2);  // next position, alternate pair
        for (int i = 0; i < 30; i++) b.Bits(c.fill ^ 0x0F0F0F0Fu, 32);
        b.Bits(2, 2).Bits(127, 7).Bits(uint32_t(c.row), 7);
        for (int i = 0; i < 30; i++) b.Bits(~c.fill, 32);
        p.Check(b.Done(), c.w, c.h, c.cap ? c.cap : bytes, c.what);
    }
}

// Units of 63 coefficients of +1 or -1 with more bits behind the last one: the two-symbol
// lookup must stop after the coefficient at position 63.
TEST(AstJpegDiff, UnitsThatEndAtTheLastPosition) {
    SKIP_WITHOUT_FAST_PATH();
    Pair p(64 * 64 * 4);
    for (uint32_t tail : {0x0u, 0x5555u, 0xAAAAu, 0xFFFFu}) {
        JpegBits b(3, 0x00100700u);
        for (int blk = 0; blk < 3; blk++) {
            b.Bits(1, 2);
            for (int u = 0; u < 6; u++) {
                b.Bits(0, 2);  // DC: no change
                // luma "00" is 0x01, chroma "01" is 0x01: one magnitude bit each
                for (int k = 1; k < 64; k++) b.Bits(u < 4 ? 0u : 1u, 2).Bits((tail >> (k & 15)) & 1, 1);
            }
        }
        p.Check(b.Done(), 48, 16, p.ref.frame.size(), "tail " + std::to_string(tail));
    }
}

// The code of an AC symbol in the standard table of a component (0 luma, 1 chroma).
std::pair<uint32_t, int> AcCode(int comp, int sym) {
    const jpegtk::HuffmanTable& t = jpegtk::StdTables()[2 + comp];
    for (int L = 1; L <= 16; L++) {
        if (t.bits[L - 1] == 0) continue;
        for (int j = 0; j <= t.lastCode[L - 1] - t.firstCode[L - 1]; j++)
            if (t.values[(j << 8) + L] == sym) return {uint32_t(t.firstCode[L - 1] + j), L};
    }
    return {0, 0};
}

// AC terms of growing size (1 to 10 bits, the largest magnitudes included) in units of
// every transform shape: the AVX-512 transform runs in 16 bits only while a unit's
// coefficients keep it there and hands the others to the 32-bit one, unit by unit, so the
// sizes cross that limit in each unit, alone and together, at coarse and fine quantisation.
TEST(AstJpegDiff, UnitsAcrossTheSixteenBitLimit) {
    SKIP_WITHOUT_FAST_PATH();
    Pair p(64 * 64 * 4);
    uint32_t state = 77;
    for (uint32_t sel : {0u, 4u, 7u}) {
        for (int last : {1, 5, 63}) {
            for (bool oneUnit : {false, true}) {
                JpegBits b(30, sel << 8 | sel << 21);
                for (int blk = 0; blk < 30; blk++) {
                    b.Bits(blk & 1 ? 1u : 0u, 2);  // next position, both multiplier pairs
                    for (int u = 0; u < 6; u++) {
                        const int comp = u < 4 ? 0 : 1;
                        b.Bits(0, 2);  // DC: no change
                        const int size = !oneUnit || u == blk % 6 ? 1 + blk % 10 : 1;
                        const auto code = AcCode(comp, size);
                        for (int k = 1; k <= last; k++) {
                            uint32_t v = Rnd(state) % 3 ? (1u << size) - 1 : Rnd(state) & ((1u << size) - 1);
                            if (Rnd(state) & 1) v = ~v & ((1u << size) - 1);
                            b.Bits(code.first, code.second).Bits(v, size);
                        }
                        if (last < 63) b.Bits(comp ? 0u : 0xAu, comp ? 2 : 4);  // end of block
                    }
                }
                p.Check(b.Done(), 64, 64, p.ref.frame.size(),
                        "selector " + std::to_string(sel) + ", last position " + std::to_string(last) +
                            (oneUnit ? ", one unit grows" : ", all grow"));
                if (HasFatalFailure() || HasFailure()) return;
            }
        }
    }
}

}  // namespace
