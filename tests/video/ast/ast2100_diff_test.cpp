// The fast path against the plain reference: same result, frame bytes and block list on
// the encoder's streams and on random, mutated and cut ones.
#include <gtest/gtest.h>

#include <iterator>

#include "AstHarness.h"
#include "video/ast/JpegToolkit.h"
#include "encoders/Ast2100Encoder.h"

namespace {

// The plain path against the fast one, and (a second pair with the same history) against
// the fast one without its AVX-512 transforms, which is what a processor with AVX2 alone runs.
struct Pair {
    AstHarness ref, fast, ref2, narrow;
    explicit Pair(size_t frameBytes)
        : ref(frameBytes, ast2100::kReference),
          fast(frameBytes, ast2100::kFast),
          ref2(frameBytes, ast2100::kReference),
          narrow(frameBytes, ast2100::kFast) {
        narrow.dec->wideTransforms = false;
    }

    void Fill(uint8_t v) {
        for (AstHarness* h : {&ref, &fast, &ref2, &narrow}) std::fill(h->frame.begin(), h->frame.end(), v);
    }

    void Check(const std::vector<uint8_t>& payload, int w, int h, size_t cap, const char* what) {
        CheckOne(ref, fast, payload, w, h, cap, what);
        if (!::testing::Test::HasFatalFailure()) CheckOne(ref2, narrow, payload, w, h, cap, what);
    }

    // Decodes the payload with both; frames start from the same (non-zero) contents.
    static void CheckOne(AstHarness& ref, AstHarness& fast, const std::vector<uint8_t>& payload, int w, int h,
                         size_t cap, const char* what) {
        int a = ref.Decode(payload, w, h, cap);
        int b = fast.Decode(payload, w, h, cap);
        ASSERT_EQ(a, b) << what;
        ASSERT_EQ(ref.blocks.count, fast.blocks.count) << what;
        for (size_t i = 0; i < ref.blocks.count; i++) {
            const UpdateBlock &x = ref.rects[i], &y = fast.rects[i];
            ASSERT_TRUE(x.x == y.x && x.y == y.y && x.width == y.width && x.height == y.height)
                << what << " entry " << i;
        }
        ASSERT_TRUE(ref.frame == fast.frame) << what;
        ASSERT_EQ(ref.info.mode, fast.info.mode);
    }
};

uint32_t Rnd(uint32_t& s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

TEST(Ast2100Diff, FastPathAvailableHere) {
    if (!ast2100::FastPathSupported()) GTEST_SKIP() << "CPU lacks AVX2/BMI2: only the plain path runs";
    AstHarness h(64, ast2100::kFast);
    EXPECT_EQ(h.dec->GetPath(), ast2100::kFast);
}

TEST(Ast2100Diff, EncoderStreams) {
    struct C {
        int kind, w, h;
        bool yuv420, vq;
        int luma, chroma, pair;
    } cases[] = {
        {0, 1366, 768, false, false, 4, 4, 0}, {0, 1366, 768, true, false, 11, 5, 0},
        {1, 1366, 768, false, true, 7, 2, -1}, {1, 1024, 768, true, true, 0, 11, -1},
        {0, 333, 97, false, true, 12, 200, 2}, {1, 1920, 1080, false, true, 4, 4, 0},
    };
    for (auto& c : cases) {
        bmcsim::Ast2100Options o;
        o.yuv420 = c.yuv420;
        o.vq = c.vq;
        o.lumaSel = c.luma;
        o.chromaSel = c.chroma;
        o.pair = c.pair;
        bmcsim::Ast2100Encoder enc(o);
        bmcsim::Image a = bmcsim::Ast2100TestImage(c.kind, c.w, c.h, 2), b = a;
        for (int y = c.h / 3; y < c.h / 2; y++)
            for (int x = c.w / 4; x < c.w / 2; x++) b.at(x, y) = uint32_t(x * 0x10101 + y);
        size_t bytes = size_t(c.w + 16) * (c.h + 16) * 4;
        Pair p(bytes);
        p.Fill(0x3C);
        p.Check(enc.encode(a, nullptr), c.w, c.h, bytes, "full frame");
        p.Check(enc.encode(b, &a), c.w, c.h, bytes, "update");
        // Capacity that cuts through the last block row.
        p.Check(enc.encode(a, nullptr), c.w, c.h, size_t(c.w) * c.h * 4 - 4 * 3, "short capacity");
    }
}

// Display words (the viewer's images) are the fast path's frame words shifted right by 8:
// through streaming stores into 32-byte aligned images and through plain stores otherwise.
TEST(Ast2100Diff, DisplayWordsAreTheFrameWordsShiftedRight) {
    if (!ast2100::FastPathSupported()) GTEST_SKIP() << "CPU lacks AVX2/BMI2: only the plain path runs";
    struct C {
        int kind, w, h;
        bool yuv420, vq;
        size_t misalign;
    } cases[] = {
        {0, 333, 97, false, true, 0},  {1, 640, 480, true, true, 0}, {0, 640, 480, true, false, 0},
        {1, 333, 97, false, false, 4}, {1, 200, 120, true, true, 4},
    };
    for (int n = 0; n < 2 * int(std::size(cases)); n++) {
        // each case with the AVX-512 transforms and without (the words written by the AVX2 ones)
        const C& c = cases[n / 2];
        const bool wide = n % 2 == 0;
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << (c.yuv420 ? " 4:2:0" : " 4:4:4") << " misaligned by "
                                        << c.misalign << (wide ? "" : ", AVX2 transforms"));
        bmcsim::Ast2100Options o;
        o.yuv420 = c.yuv420;
        o.vq = c.vq;
        bmcsim::Ast2100Encoder enc(o);
        bmcsim::Image a = bmcsim::Ast2100TestImage(c.kind, c.w, c.h, 3), b = a;
        for (int y = c.h / 3; y < c.h / 2; y++)
            for (int x = c.w / 4; x < c.w / 2; x++) b.at(x, y) = uint32_t(x * 0x10101 + y);
        const size_t bytes = size_t(c.w + 16) * (c.h + 16) * 4;
        AstHarness blend(bytes, ast2100::kFast), words(bytes + 64, ast2100::kFast);
        std::fill(blend.frame.begin(), blend.frame.end(), 0x3C);
        uintptr_t p = reinterpret_cast<uintptr_t>(words.frame.data());
        unsigned char* image = words.frame.data() + (32 - p % 32) % 32 + c.misalign;
        for (size_t i = 0; i < bytes; i += 4) std::memcpy(image + i, "\x3C\x3C\x3C\x00", 4);
        words.dec->imageData = image;
        words.dec->displayWords = true;
        words.dec->wideTransforms = wide;
        ASSERT_TRUE(words.dec->WritesDisplayWords());
        for (const auto& payload : {enc.encode(a, nullptr), enc.encode(b, &a)}) {
            ASSERT_EQ(blend.Decode(payload, c.w, c.h, bytes), words.Decode(payload, c.w, c.h, bytes));
            ASSERT_EQ(blend.Blocks().size(), words.Blocks().size());
            long bad = -1;
            for (size_t i = 0; i < bytes && bad < 0; i += 4) {
                uint32_t want, got;
                std::memcpy(&want, &blend.frame[i], 4);
                std::memcpy(&got, image + i, 4);
                if (got != want >> 8) bad = long(i);
            }
            ASSERT_EQ(bad, -1) << "first differing pixel at byte " << bad;
        }
    }
}

// Random command streams: random words, with a bias toward valid-looking commands, and
// streams of real blocks with flipped bits and cut ends.
TEST(Ast2100Diff, RandomAndMutatedStreams) {
    uint32_t state = 0x9E3779B9;
    Pair p(256 * 256 * 4);
    bmcsim::Ast2100Options o;
    o.pair = -1;
    bmcsim::Ast2100Encoder enc444(o);
    o.yuv420 = true;
    bmcsim::Ast2100Encoder enc420(o);
    std::vector<uint8_t> base444 = enc444.encode(bmcsim::Ast2100TestImage(1, 200, 120, 9), nullptr);
    std::vector<uint8_t> base420 = enc420.encode(bmcsim::Ast2100TestImage(0, 200, 120, 9), nullptr);
    for (int iter = 0; iter < 3000; iter++) {
        std::vector<uint8_t> s;
        int kind = iter % 4;
        if (kind == 0) {  // random bytes after a random header
            size_t n = 4 + Rnd(state) % 600;
            for (size_t i = 0; i < n; i++) s.push_back(uint8_t(Rnd(state)));
            uint16_t modes[4] = {422, 444, 0, uint16_t(Rnd(state))};
            uint16_t m = modes[Rnd(state) % 4];
            s[2] = uint8_t(m >> 8);
            s[3] = uint8_t(m);
        } else {  // a real stream, mutated and maybe cut
            s = (kind == 1) ? base444 : base420;
            int flips = 1 + int(Rnd(state) % 8);
            for (int f = 0; f < flips; f++) {
                size_t at = 4 + Rnd(state) % (s.size() - 4);
                s[at] ^= uint8_t(1u << (Rnd(state) % 8));
            }
            if (kind == 3) s.resize(4 + Rnd(state) % (s.size() - 3));
            if (Rnd(state) % 4 == 0) s[0] = uint8_t(Rnd(state) % 14), s[1] = uint8_t(Rnd(state) % 14);
        }
        int w = 8 + int(Rnd(state) % 240), h = 8 + int(Rnd(state) % 240);
        size_t cap = Rnd(state) % 3 == 0 ? size_t(w) * h * 4 : p.ref.frame.size();
        char what[64];
        snprintf(what, sizeof what, "iteration %d", iter);
        p.Check(s, w, h, cap, what);
        if (HasFatalFailure()) return;
    }
}

// Invalid Huffman prefixes: units made of all-ones bits, and explicit positions outside.
TEST(Ast2100Diff, InvalidPrefixesAndOutsidePositions) {
    Pair p(128 * 128 * 4);
    for (int mode : {444, 422}) {
        for (uint32_t fill : {0xFFFFFFFFu, 0xFFFF0000u, 0xFFE0FFE0u, 0x0u}) {
            StreamBuilder b(3, 7, uint16_t(mode));
            b.Bits(8, 4).Bits(250, 8).Bits(3, 8);  // column outside
            for (int i = 0; i < 40; i++) b.Bits(fill, 32);
            b.Bits(0xC, 4).Bits(1, 8).Bits(200, 8);  // row outside, pair 2
            for (int i = 0; i < 40; i++) b.Bits(fill ^ 0x0F0F0F0F, 32);
            b.Bits(9, 4);
            p.Check(b.Done(), 100, 100, p.ref.frame.size(), "invalid prefixes");
        }
    }
}

}  // namespace

namespace {

// Units filled to the last position, so that the two-symbol lookup meets a coefficient at
// position 63 with more bits behind it: the block must end after that coefficient alone.
TEST(Ast2100Diff, UnitsThatEndAtTheLastPosition) {
    Pair p(64 * 64 * 4);
    for (int mode : {444, 422}) {
        for (uint32_t tail : {0x0u, 0x5555u, 0xAAAAu, 0xFFFFu}) {
            StreamBuilder b(4, 4, uint16_t(mode));
            int units = mode == 422 ? 6 : 3;
            for (int blk = 0; blk < 3; blk++) {
                b.Bits(0, 4);
                for (int u = 0; u < units; u++) {
                    b.Bits(0, 2);  // DC: no change
                    bool luma = u < units - 2;
                    // 63 coefficients of +1 or -1: luma "00" + 1 bit, chroma "01" + 1 bit
                    for (int k = 1; k < 64; k++) b.Bits(luma ? 0u : 1u, 2).Bits((tail >> (k & 15)) & 1, 1);
                }
            }
            b.Bits(9, 4);
            p.Check(b.Done(), 48, 48, p.ref.frame.size(), "last position");
            if (HasFatalFailure()) return;
        }
    }
}

}  // namespace

namespace {

// Units of every shape the transform tells apart (DC only; coefficients in rows 0-1, rows
// 0-3, reaching row 4 and beyond), with DC steps of the largest size so that the pixel
// writers meet clamped samples in both sub-samplings.
TEST(Ast2100Diff, UnitShapesAndExtremeDc) {
    Pair p(64 * 64 * 4);
    // Last zig-zag position filled with +1/-1: 0 DC only, 2 ends in row 1, 5 and 9 end in
    // row 3, 10 is the first in row 4, 27 and 63 spread over the unit.
    const int lastPositions[] = {0, 2, 5, 9, 10, 27, 63};
    for (int mode : {444, 422}) {
        for (int last : lastPositions) {
            for (bool bigDc : {false, true}) {
                StreamBuilder b(7, 5, uint16_t(mode));
                const int units = mode == 422 ? 6 : 3;
                for (int blk = 0; blk < 6; blk++) {
                    b.Bits(0, 4);
                    for (int u = 0; u < units; u++) {
                        const bool luma = u < units - 2;
                        if (bigDc) {
                            // size 11: luma 111111110, chroma 11111111110; all ones +2047, zeros -2047
                            if (luma)
                                b.Bits(0x1FE, 9);
                            else
                                b.Bits(0x7FE, 11);
                            b.Bits((blk + u) % 3 ? 0x7FFu : 0u, 11);
                        } else {
                            b.Bits(0, 2);  // no change
                        }
                        for (int k = 1; k <= last; k++) b.Bits(luma ? 0u : 1u, 2).Bits(uint32_t((k + blk) & 1), 1);
                        if (last < 63) {
                            if (luma)
                                b.Bits(0xA, 4);  // end of block
                            else
                                b.Bits(0, 2);
                        }
                    }
                }
                b.Bits(9, 4);
                char what[64];
                snprintf(what, sizeof what, "mode %d, last position %d, %s DC", mode, last, bigDc ? "extreme" : "flat");
                p.Check(b.Done(), 48, 32, p.ref.frame.size(), what);
                if (HasFatalFailure()) return;
            }
        }
    }
}

}  // namespace

namespace {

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
// sizes cross that limit in each unit of the block, alone (one unit grows) and together,
// at coarse and fine quantisation.
TEST(Ast2100Diff, UnitsAcrossTheSixteenBitLimit) {
    Pair p(64 * 64 * 4);
    uint32_t state = 99;
    for (int mode : {444, 422}) {
        for (uint8_t sel : {0, 7, 11}) {
            for (int last : {1, 5, 63}) {
                for (bool oneUnit : {false, true}) {
                    StreamBuilder b(sel, sel, uint16_t(mode));
                    const int units = mode == 422 ? 6 : 3;
                    for (int blk = 0; blk < 30; blk++) {
                        b.Bits(0, 4);
                        for (int u = 0; u < units; u++) {
                            const int comp = u < units - 2 ? 0 : 1;
                            b.Bits(0, 2);  // DC: no change
                            const int size = !oneUnit || u == blk % units ? 1 + blk % 10 : 1;
                            const auto code = AcCode(comp, size);
                            for (int k = 1; k <= last; k++) {
                                // the largest magnitude of the size, or a random one, either sign
                                uint32_t v = Rnd(state) % 3 ? (1u << size) - 1 : Rnd(state) & ((1u << size) - 1);
                                if (Rnd(state) & 1) v = ~v & ((1u << size) - 1);
                                b.Bits(code.first, code.second).Bits(v, size);
                            }
                            if (last < 63) b.Bits(comp ? 0u : 0xAu, comp ? 2 : 4);  // end of block
                        }
                    }
                    b.Bits(9, 4);
                    char what[96];
                    snprintf(what, sizeof what, "mode %d, selector %d, last position %d, %s", mode, sel, last,
                             oneUnit ? "one unit grows" : "all grow");
                    p.Check(b.Done(), 64, 64, p.ref.frame.size(), what);
                    if (HasFatalFailure()) return;
                }
            }
        }
    }
}

}  // namespace

namespace {

// A payload that arrives in pieces of `chunk` bytes and, when `arrives` is less than its
// declared length, stops there. The buffer past what has arrived holds other bytes, so a
// decoder that reads ahead of the feed gives another picture.
struct ChunkFeed final : PayloadFeed {
    const std::vector<uint8_t>& src;
    unsigned char* buf;
    size_t chunk, arrives;
    uint32_t firstAsk = 0;
    ChunkFeed(const std::vector<uint8_t>& s, unsigned char* b, uint32_t declared, size_t c, size_t a)
        : src(s), buf(b), chunk(c), arrives(a) {
        length = declared;
        memset(buf, 0xC3, declared);
    }
    uint32_t More(uint32_t n) override {
        if (firstAsk == 0) firstAsk = n;
        if (n > length) n = length;
        while (have < n && have < arrives) {
            size_t k = std::min(chunk, arrives - have);
            memcpy(buf + have, src.data() + have, k);
            have += uint32_t(k);
        }
        return have;
    }
};

// Decoding while the payload arrives gives what the plain path gives on the payload that
// arrived, whatever the pieces, also when the payload ends short of its declared length
// or carries bytes after the end code.
TEST(Ast2100Diff, DecodesWhileThePayloadArrives) {
    if (!ast2100::FastPathSupported()) GTEST_SKIP() << "CPU lacks AVX2/BMI2: only the plain path runs";
    struct Source {
        bool yuv420, vq;
        int luma, chroma;
    } sources[] = {{true, false, 7, 5}, {false, true, 4, 4}};
    const int w = 640, h = 480;
    const size_t bytes = size_t(w + 16) * (h + 16) * 4;
    for (const Source& src : sources) {
        bmcsim::Ast2100Options o;
        o.yuv420 = src.yuv420;
        o.vq = src.vq;
        o.lumaSel = src.luma;
        o.chromaSel = src.chroma;
        bmcsim::Ast2100Encoder enc(o);
        const std::vector<uint8_t> whole = enc.encode(bmcsim::Ast2100TestImage(0, w, h, 5), nullptr);
        ASSERT_GT(whole.size(), 3 * 4096u);
        std::vector<uint8_t> padded = whole;
        padded.resize(whole.size() + 3000, 0x77);  // after the end code
        struct C {
            const char* what;
            const std::vector<uint8_t>* payload;
            size_t chunk, arrives;
        } cases[] = {
            {"one byte at a time", &whole, 1, SIZE_MAX},
            {"odd pieces", &whole, 1531, SIZE_MAX},
            {"socket-sized pieces", &padded, 65536, SIZE_MAX},
            {"ends inside the header", &whole, 1000, 3},
            {"ends after the header", &whole, 1000, 4},
            {"ends mid-word", &whole, 700, whole.size() / 2 + 1},
            {"ends one byte short", &whole, 4096, whole.size() - 1},
        };
        for (const C& c : cases) {
            const std::vector<uint8_t>& p = *c.payload;
            const size_t arrived = std::min(c.arrives, p.size());
            AstHarness ref(bytes, ast2100::kReference), fed(bytes, ast2100::kFast);
            std::fill(ref.frame.begin(), ref.frame.end(), 0x3C);
            std::fill(fed.frame.begin(), fed.frame.end(), 0x3C);
            const int want = ref.Decode(std::vector<uint8_t>(p.begin(), p.begin() + arrived), w, h);

            ChunkFeed feed(p, fed.stream.data(), uint32_t(p.size()), c.chunk, arrived);
            fed.info = ASTDecodeInfo{};
            fed.info.width = w;
            fed.info.height = h;
            fed.info.payloadLength = uint32_t(p.size());
            fed.info.frameCapacity = fed.frame.size();
            fed.info.feed = &feed;
            fed.blocks.count = 0;
            const int got = fed.dec->decode(fed.info, fed.blocks);

            EXPECT_EQ(got, want) << c.what;
            ASSERT_EQ(ref.blocks.count, fed.blocks.count) << c.what;
            EXPECT_EQ(memcmp(ref.rects.data(), fed.rects.data(), ref.blocks.count * sizeof(UpdateBlock)), 0) << c.what;
            EXPECT_TRUE(ref.frame == fed.frame) << c.what;
            if (arrived > 4 * 4096) {
                EXPECT_LT(feed.firstAsk, 4 * 4096u) << c.what << ": waited for the whole payload";
            }
        }
    }
}

}  // namespace
