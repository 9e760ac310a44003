#pragma once
#include <cstdint>
#include <optional>
#include <vector>

// What both ASPEED formats take from baseline JPEG: the standard Huffman tables, the scalar
// inverse transform, and the builder of the fast paths' symbol tables. Each format keeps
// only its own reading of the stream (how it finds a code, what it does with one that is
// not in the tables, how it dequantises).
namespace jpegtk {

// A Huffman table: codes by length (firstCode/lastCode of length L at L - 1, 0xFFFF / 0 for
// a length without codes; the symbol of the j-th code of length L at values[(j << 8) + L])
// and, for a lookup on the next 16 bits, the length of the code each prefix starts
// (prefixes that start no code: the longest length).
struct HuffmanTable {
    uint8_t unused;
    uint8_t bits[16];
    int16_t firstCode[16];
    int16_t lastCode[16];
    uint8_t values[65536];
    uint8_t lengths[65536];
};

void BuildHuffman(HuffmanTable& t, const uint8_t* bits, const uint8_t* vals, int nvals);

// The four standard tables, built once per process: DC luminance, DC chrominance, AC
// luminance, AC chrominance.
const HuffmanTable* StdTables();

// The transform runs in 32-bit two's complement arithmetic; corrupt streams overflow it,
// so it wraps instead of relying on undefined signed overflow.
inline int32_t Add(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
inline int32_t Sub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
inline int32_t MulShift8(int32_t a, int32_t k) { return int32_t(uint32_t(a) * uint32_t(k)) >> 8; }

// One 8-point AAN pass, results in natural order.
inline void Butterfly(const int32_t d[8], int32_t o[8]) {
    int32_t tmp10 = Add(d[0], d[4]);
    int32_t tmp11 = Sub(d[0], d[4]);
    int32_t tmp13 = Add(d[2], d[6]);
    int32_t tmp12 = Sub(MulShift8(Sub(d[2], d[6]), 362), tmp13);
    int32_t tmp0 = Add(tmp10, tmp13);
    int32_t tmp3 = Sub(tmp10, tmp13);
    int32_t tmp1 = Add(tmp11, tmp12);
    int32_t tmp2 = Sub(tmp11, tmp12);
    int32_t z13 = Add(d[5], d[3]);
    int32_t z10 = Sub(d[5], d[3]);
    int32_t z11 = Add(d[1], d[7]);
    int32_t z12 = Sub(d[1], d[7]);
    int32_t tmp7 = Add(z11, z13);
    int32_t t11 = MulShift8(Sub(z11, z13), 362);
    int32_t z5 = MulShift8(Add(z10, z12), 473);
    int32_t t10 = Sub(MulShift8(z12, 277), z5);
    int32_t t12 = Add(MulShift8(z10, -669), z5);
    int32_t tmp6 = Sub(t12, tmp7);
    int32_t tmp5 = Sub(t11, tmp6);
    int32_t tmp4 = Add(t10, tmp5);
    o[0] = Add(tmp0, tmp7);
    o[1] = Add(tmp1, tmp6);
    o[2] = Add(tmp2, tmp5);
    o[3] = Sub(tmp3, tmp4);
    o[4] = Add(tmp3, tmp4);
    o[5] = Sub(tmp2, tmp5);
    o[6] = Sub(tmp1, tmp6);
    o[7] = Sub(tmp0, tmp7);
}

// The scalar 8x8 inverse transform of both formats (the plain paths, the reference of the
// fast ones): coefficients c in natural order, dequantised by dq(c[i], i); samples through
// rangeLimit (1408 bytes). A column without AC terms is its dequantised DC throughout.
template <class Dequant>
inline void Idct8x8(const int16_t* c, uint8_t* out, const uint8_t* rangeLimit, Dequant dq) {
    int32_t ws[64];
    for (int col = 0; col < 8; col++) {
        int32_t d[8], o[8];
        for (int r = 0; r < 8; r++) d[r] = dq(c[8 * r + col], 8 * r + col);
        bool acZero = true;
        for (int r = 1; r < 8; r++)
            if (c[8 * r + col] != 0) acZero = false;
        if (acZero) {
            for (int r = 0; r < 8; r++) ws[8 * r + col] = d[0];
            continue;
        }
        Butterfly(d, o);
        for (int r = 0; r < 8; r++) ws[8 * r + col] = o[r];
    }
    for (int row = 0; row < 8; row++) {
        int32_t o[8];
        Butterfly(ws + 8 * row, o);
        for (int i = 0; i < 8; i++) out[8 * row + i] = rangeLimit[256 + 128 + ((o[i] >> 3) & 1023)];
    }
}

// ---- the fast paths' symbol tables ----
//
// A single-symbol entry, indexed by the next `bits` bits of the stream (FastAcLoop.h reads
// them): bits 0-4 bits to consume (0: the code is longer, the format's slow path decides);
// bits 6-7 kind (0 coefficient with its value, 1 end of block, 2 sixteen zeros, 3 code only:
// the s magnitude bits follow); bits 8-11 run r, 12-15 magnitude size s, 16-31 value.
//
// How a format reads a prefix: the code it starts and that code's symbol, or a length of 0
// when the index's bits do not decide it.
struct PrefixCode {
    int length;
    int symbol;
};

// Fills out[0 .. 2^bits) for a DC or AC table. find(p) says what prefix p starts; for a
// symbol the format does not take (run r, size s), unusable(r, s) gives the entry to store
// instead, or nothing when the symbol is usable.
template <class Find, class Unusable>
void BuildFastTable(bool dc, uint32_t* out, int bits, Find find, Unusable unusable) {
    const int F = bits;
    for (uint32_t p = 0; p < (1u << F); p++) {
        out[p] = 0;
        PrefixCode code = find(p);
        const int L = code.length, sym = code.symbol;
        if (L == 0 || L > F) continue;
        int r = dc ? 0 : sym >> 4;
        int s = dc ? sym : sym & 15;
        if (std::optional<uint32_t> instead = unusable(r, s)) {
            out[p] = *instead;
            continue;
        }
        uint32_t kind, n = uint32_t(L), value = 0;
        if (s == 0) {
            kind = dc ? 0 : (r == 15 ? 2 : 1);
        } else if (L + s <= F) {
            uint32_t v = (p >> (F - L - s)) & ((1u << s) - 1);
            if ((v & (1u << (s - 1))) == 0) v += uint32_t(1 - (1 << s));
            value = uint16_t(v);
            kind = 0;
            n = uint32_t(L + s);
        } else {
            kind = 3;
        }
        out[p] = n | kind << 6 | uint32_t(r) << 8 | uint32_t(s) << 12 | value << 16;
    }
}

// Both fast paths decode two AC symbols with one lookup when they fit: from a table of
// single-symbol entries indexed by `bits` bits, builds the table whose entry also says what
// follows the first symbol (its upper 32 bits) and how many bits both take.
void PairTableFromSingle(const uint32_t* single, int bits, uint64_t* out);

// The pair table of an AC table, built from its single-symbol table of `bits` bits.
template <class Find, class Unusable>
void BuildFastPairTable(uint64_t* out, int bits, Find find, Unusable unusable) {
    std::vector<uint32_t> single(size_t(1) << bits);
    BuildFastTable(false, single.data(), bits, find, unusable);
    PairTableFromSingle(single.data(), bits, out);
}

}  // namespace jpegtk
