#pragma once
#include <cstdint>

#include "ast2100.h"

// Lookup tables of the fast path. A Huffman entry, indexed by the next kAstFastBits bits:
//   bits 0-4   bits to consume (0: the code is longer, decode through the 16-bit tables)
//   bits 5-7   kind: 0 coefficient with its value, 1 end of block, 2 sixteen zeros,
//              3 code only (the s magnitude bits follow)
//   bits 8-11  run r, bits 12-15 magnitude size s, bits 16-31 value (signed)
constexpr int kAstFastBits = 11;

struct Ast2100FastTables {
    uint32_t dc[2][1 << kAstFastBits];
    uint32_t ac[2][1 << kAstFastBits];
    // Dequantisation multipliers split so that (c * m) >> 16 == c * hi + ((c * lo) >> 16)
    // fits 32-bit lanes: hi = m >> 16, lo = m & 0xFFFF.
    int32_t mhi[4][64];
    int32_t mlo[4][64];
};

struct Ast2100Fast {
    static int Decode(ast2100& d, UpdateBlocks_t& blocks);  // AVX2 + BMI2
    static void BuildTable(const Huffman_table_AST2100& t, bool dc, uint32_t* out);
};
