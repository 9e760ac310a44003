#pragma once
#include <cstdint>

#include "ast2100.h"

// Lookup tables of the fast path. A Huffman entry, indexed by the next kAstFastBits bits:
//   bits 0-4   bits to consume (0: the code is longer, decode through the 16-bit tables);
//              bit 5 is 0, so that the entry itself can be the shift count
//   bits 6-7   kind: 0 coefficient with its value, 1 end of block, 2 sixteen zeros,
//              3 code only (the s magnitude bits follow)
//   bits 8-11  run r, bits 12-15 magnitude size s, bits 16-31 value (signed)
constexpr int kAstFastBits = 12;
constexpr int kAstDcBits = 9;  // DC tables: small, so that they stay in L1
// AC pair table: entry bits 0-31 as above for the first symbol. When that is a coefficient,
// bits 0-4 count the bits of both symbols (of the first alone when no second fits) and
// bits 32-63 say what follows it, so that no branch asks whether a second symbol fits:
//   bits 32-36 bits of the first symbol alone (for a block that ends with it)
//   bit 38     the second symbol is the end of block
//   bits 40-43 zeros before the second value, bits 44-47 positions it takes (0 or 1),
//   bits 48-63 its value: a coefficient, sixteen zeros (15 zeros, a 0 value, 1 position),
//              an end of block or nothing (a 0 value stored at the next, still zero position)
constexpr int kAstPairBits = 10;
// More words than one block can take: 6 units of at most 64 symbols of 16 code and 15
// magnitude bits (372 words), a 20-bit block header, and the reader's two words ahead.
constexpr uint64_t kFeedMarginWords = 512;

struct Ast2100FastTables {
    uint32_t dc[2][1 << kAstDcBits];
    uint32_t ac[2][1 << kAstFastBits];
    uint64_t ac2[2][1 << kAstPairBits];
    // Coefficients of a unit are stored in the order the vector transform loads them:
    // each group of 16 holds rows 2j and 2j+1 as r0 c0-3, r1 c0-3, r0 c4-7, r1 c4-7.
    // zigzag[k] is that storage index of zig-zag position k (runs past 63 land on 63).
    uint8_t zigzag[80];
    // Dequantisation per slot in the same order, split so that 16-bit lanes compute
    // (c * m) >> 16 exactly: with m = hi * 65536 + lo, (c * m) >> 16 = c * hi + x and
    // x = mulhi(c, lo as signed) + (lo >= 32768 ? c : 0); pairLo / pairHi interleave
    // (hi, 1) for _mm256_madd_epi16 on (c, x) pairs.
    alignas(32) int16_t loSigned[4][64];
    alignas(32) int16_t loMask[4][64];
    alignas(32) int16_t pairLo[4][64];
    alignas(32) int16_t pairHi[4][64];
    // The same for the 16-bit transform of four units at once (FastTransform16.h), row r of
    // the four at 32 r, unit u at 8u: per multiplier pair (slots 0-1, 2-3) and batch, the
    // high part, the low part as signed, its mask, and hi + 1 (for the bound). Batches: 0 a
    // 4:4:4 block (slots p, p + 1, p + 1, p + 1), 1 the luma units of a 4:2:0 block, 2 its
    // chroma units.
    struct WideDequant {
        alignas(64) int16_t hi[256];
        alignas(64) int16_t lo[256];
        alignas(64) int16_t mask[256];
        alignas(64) int16_t hi1[256];
    };
    WideDequant wide[2][3];
    // zig-zag position k to its element in that layout (unit 0)
    uint8_t zigzagWide[80];
};

struct Ast2100Fast {
    // AVX2 + BMI2. With a feed, the payload may still be arriving: before each block the
    // decoder makes sure kFeedMarginWords words past the reader's position are in.
    static int Decode(ast2100& d, UpdateBlocks_t& blocks, PayloadFeed* feed);
    // How pixels are written: blending into the frame's layout, or as display words (see
    // ast2100::displayWords) with streaming stores, or with plain stores where the frame is
    // not 32-byte aligned.
    enum class Out { kBlend, kWordsStream, kWordsStore };
    template <Out kOut>
    static int DecodeAs(ast2100& d, UpdateBlocks_t& blocks, PayloadFeed* feed);
    static void BuildTable(const jpegtk::HuffmanTable& t, bool dc, uint32_t* out, int bits);
    static void BuildPairTable(const jpegtk::HuffmanTable& t, uint64_t* out);
    static int StorageIndex(int natural);
    static void SplitMultipliers(const int64_t* m, Ast2100FastTables& t, int slot);
    // The wide tables of both multiplier pairs for the frame's sub-sampling.
    static void WideMultipliers(const int64_t (*m)[64], bool is420, Ast2100FastTables& t);
};
