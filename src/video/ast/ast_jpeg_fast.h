#pragma once
#include <cstdint>

#include "ast_jpeg.h"
#include "decoder_fun.h"

// Lookup tables of the encoding 88 fast path, built from the toolkit's Huffman tables. An
// entry, indexed by the next kJpegAcBits (AC) or kJpegDcBits (DC) bits of the stream:
//   bits 0-4   bits to consume (0: the code is longer or matches nothing, search as the
//              toolkit does: from the length after the index's bits when the entry is 0,
//              from length 1 when it is 1 << 31); bit 5 is 0, so that the entry itself can
//              be the shift count
//   bits 6-7   kind: 0 coefficient with its value, 1 end of block, 2 sixteen zeros,
//              3 code only (the s magnitude bits follow)
//   bits 8-11  run r, bits 12-15 magnitude size s, bits 16-31 value (signed); in an AC
//              entry of a longer code, bits 16-23 are 1 + its prefix's slot in acLong
// The AC pair entry holds such an entry in bits 0-31; when its first symbol is a coefficient
// whose magnitude is in the entry, bits 0-4 count the bits of both symbols and bits 32-63
// say what follows, so that no branch asks whether a second symbol fits:
//   bits 32-36 bits of the first symbol alone (for a unit that ends with it)
//   bit 38     the second symbol is the end of block
//   bits 40-43 zeros before the second value, bits 44-47 positions it takes (0 or 1),
//   bits 48-63 its value: a coefficient, sixteen zeros (15 zeros, a 0 value, 1 position),
//              an end of block or nothing (a 0 value stored at the next, still zero position)
constexpr int kJpegAcBits = 11;
constexpr int kJpegDcBits = 9;
constexpr int kJpegPairBits = 10;
// Codes longer than kJpegAcBits: the next 5 bits after such a prefix give length (bits 0-4,
// 0 when nothing matches) and symbol (bits 8-15).
constexpr int kJpegLongSlots = 16;

struct AstJpegFastTables {
    uint32_t dc[2][1 << kJpegDcBits];
    uint32_t ac[2][1 << kJpegAcBits];
    uint64_t ac2[2][1 << kJpegPairBits];
    uint32_t acLong[2][kJpegLongSlots * 32];
    // Coefficient index of zig-zag position k: natural order, positions 64 on go to a
    // scratch entry 64 that the transform never reads.
    uint8_t zigzag[80];
    // The same for the AVX-512 transform's batches of four units (row r at 32 r, unit u at
    // 8u); positions 64 on go to a scratch element past the batch (kWideScratch).
    uint16_t zigzagWide[80];
};
constexpr int kWideScratch = 288;
constexpr int kWideBatch = 320;  // elements of a batch with its scratch

struct AstJpegFast {
    // The toolkit's tables and the four multiplier slots must be built (ast_jpeg::decode
    // does it first). AVX2 + BMI2.
    static int Decode(ast_jpeg& d, unsigned char* frame);
    template <bool kWide>
    static int DecodeAs(ast_jpeg& d, unsigned char* frame);
    static const AstJpegFastTables& Tables();
    // The toolkit's symbol search on the top bits of w, from code length `from` on (the
    // shorter ones known not to match): the symbol, and its code length in *len, or -1
    // when no code matches.
    static int Search(const jpegtk::HuffmanTable& t, uint32_t w, int* len, int from = 1);
    static void BuildTable(const jpegtk::HuffmanTable& t, bool dc, uint32_t* out, int bits);
    static void BuildPairTable(const jpegtk::HuffmanTable& t, uint64_t* out);
    static void BuildLongTable(const jpegtk::HuffmanTable& t, uint32_t* single, uint32_t* out);
};
