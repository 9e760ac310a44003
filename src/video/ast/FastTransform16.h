#pragma once
// The 8x8 transform of both AST fast paths in 16-bit lanes, four units at once (one per
// 128-bit lane of a 512-bit register), for processors with AVX-512 F and BW (functions
// with a target attribute; included only by the files built for AVX2).
//
// The plain transform runs in 32 bits. 16-bit lanes give its bytes whenever every value
// that a multiplication reads fits in 16 bits: adds and subtracts are exact modulo 2^16,
// the output needs only bits 3..12 of each result, and (x * k) >> 8 is computed from x
// exactly (x * 362 >> 8 = x + mulhi(x, 106 << 8), and likewise for 473, 277 and -669).
// Every value a multiplication reads is a sum of at most four inputs of its pass, signs
// aside, and never the DC term nor (in the second pass) the first pass's column 0. The first
// pass's results are at most 5.03 times the sum of the magnitudes of their column's inputs
// plus 5 (the butterfly's weights with its rounding), so a unit whose dequantised AC
// coefficients have magnitudes summing to at most kSumLimit16 stays in range:
// 5.03 * 6400 + 8 * 5 < 32768. A unit above it takes the 32-bit transform.
#include <immintrin.h>

#include <cstdint>

#define AST_512 __attribute__((target("avx512f,avx512bw")))

namespace ast_fast {

constexpr int32_t kSumLimit16 = 6400;

// Whether the processor has AVX-512 F and BW (checked once).
inline bool HasAvx512() {
    static const bool ok = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return ok;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

AST_512 inline __m512i Set16(int16_t v) { return _mm512_set1_epi16(v); }

// (x * k) >> 8 for the butterfly's four multipliers, from x alone.
AST_512 inline __m512i M362(__m512i x) { return _mm512_add_epi16(x, _mm512_mulhi_epi16(x, Set16(27136))); }
AST_512 inline __m512i M473(__m512i x) {
    return _mm512_add_epi16(_mm512_add_epi16(x, x), _mm512_mulhi_epi16(x, Set16(-9984)));
}
AST_512 inline __m512i M277(__m512i x) { return _mm512_add_epi16(x, _mm512_mulhi_epi16(x, Set16(5376))); }
AST_512 inline __m512i M669(__m512i x) {
    return _mm512_sub_epi16(_mm512_mulhi_epi16(x, Set16(25344)), _mm512_add_epi16(_mm512_add_epi16(x, x), x));
}

AST_512 inline void Butterfly16(const __m512i* d, __m512i* o) {
    __m512i tmp10 = _mm512_add_epi16(d[0], d[4]);
    __m512i tmp11 = _mm512_sub_epi16(d[0], d[4]);
    __m512i tmp13 = _mm512_add_epi16(d[2], d[6]);
    __m512i tmp12 = _mm512_sub_epi16(M362(_mm512_sub_epi16(d[2], d[6])), tmp13);
    __m512i tmp0 = _mm512_add_epi16(tmp10, tmp13);
    __m512i tmp3 = _mm512_sub_epi16(tmp10, tmp13);
    __m512i tmp1 = _mm512_add_epi16(tmp11, tmp12);
    __m512i tmp2 = _mm512_sub_epi16(tmp11, tmp12);
    __m512i z13 = _mm512_add_epi16(d[5], d[3]);
    __m512i z10 = _mm512_sub_epi16(d[5], d[3]);
    __m512i z11 = _mm512_add_epi16(d[1], d[7]);
    __m512i z12 = _mm512_sub_epi16(d[1], d[7]);
    __m512i tmp7 = _mm512_add_epi16(z11, z13);
    __m512i t11 = M362(_mm512_sub_epi16(z11, z13));
    __m512i z5 = M473(_mm512_add_epi16(z10, z12));
    __m512i t10 = _mm512_sub_epi16(M277(z12), z5);
    __m512i t12 = _mm512_add_epi16(M669(z10), z5);
    __m512i tmp6 = _mm512_sub_epi16(t12, tmp7);
    __m512i tmp5 = _mm512_sub_epi16(t11, tmp6);
    __m512i tmp4 = _mm512_add_epi16(t10, tmp5);
    o[0] = _mm512_add_epi16(tmp0, tmp7);
    o[1] = _mm512_add_epi16(tmp1, tmp6);
    o[2] = _mm512_add_epi16(tmp2, tmp5);
    o[3] = _mm512_sub_epi16(tmp3, tmp4);
    o[4] = _mm512_add_epi16(tmp3, tmp4);
    o[5] = _mm512_sub_epi16(tmp2, tmp5);
    o[6] = _mm512_sub_epi16(tmp1, tmp6);
    o[7] = _mm512_sub_epi16(tmp0, tmp7);
}

// 8x8 transpose of 16-bit values within each 128-bit lane: r[i] element j becomes r[j]
// element i.
AST_512 inline void Transpose16(__m512i* r) {
    __m512i t0 = _mm512_unpacklo_epi16(r[0], r[1]), t1 = _mm512_unpackhi_epi16(r[0], r[1]);
    __m512i t2 = _mm512_unpacklo_epi16(r[2], r[3]), t3 = _mm512_unpackhi_epi16(r[2], r[3]);
    __m512i t4 = _mm512_unpacklo_epi16(r[4], r[5]), t5 = _mm512_unpackhi_epi16(r[4], r[5]);
    __m512i t6 = _mm512_unpacklo_epi16(r[6], r[7]), t7 = _mm512_unpackhi_epi16(r[6], r[7]);
    __m512i u0 = _mm512_unpacklo_epi32(t0, t2), u1 = _mm512_unpackhi_epi32(t0, t2);
    __m512i u2 = _mm512_unpacklo_epi32(t1, t3), u3 = _mm512_unpackhi_epi32(t1, t3);
    __m512i u4 = _mm512_unpacklo_epi32(t4, t6), u5 = _mm512_unpackhi_epi32(t4, t6);
    __m512i u6 = _mm512_unpacklo_epi32(t5, t7), u7 = _mm512_unpackhi_epi32(t5, t7);
    r[0] = _mm512_unpacklo_epi64(u0, u4);
    r[1] = _mm512_unpackhi_epi64(u0, u4);
    r[2] = _mm512_unpacklo_epi64(u1, u5);
    r[3] = _mm512_unpackhi_epi64(u1, u5);
    r[4] = _mm512_unpacklo_epi64(u2, u6);
    r[5] = _mm512_unpackhi_epi64(u2, u6);
    r[6] = _mm512_unpacklo_epi64(u3, u7);
    r[7] = _mm512_unpackhi_epi64(u3, u7);
}

// Butterfly16 with d2..d7 = 0 written out (x + 0 = x, 0 * k = 0: the same results).
AST_512 inline void Butterfly16Rows01(__m512i d0, __m512i d1, __m512i* o) {
    __m512i z5 = M473(d1);
    __m512i t10 = _mm512_sub_epi16(M277(d1), z5);
    __m512i tmp6 = _mm512_sub_epi16(z5, d1);
    __m512i tmp5 = _mm512_sub_epi16(M362(d1), tmp6);
    __m512i tmp4 = _mm512_add_epi16(t10, tmp5);
    o[0] = _mm512_add_epi16(d0, d1);
    o[1] = _mm512_add_epi16(d0, tmp6);
    o[2] = _mm512_add_epi16(d0, tmp5);
    o[3] = _mm512_sub_epi16(d0, tmp4);
    o[4] = _mm512_add_epi16(d0, tmp4);
    o[5] = _mm512_sub_epi16(d0, tmp5);
    o[6] = _mm512_sub_epi16(d0, tmp6);
    o[7] = _mm512_sub_epi16(d0, d1);
}

// d[i]: dequantised row i of four units (lane u: unit u, columns 0..7), modulo 2^16; rows
// from `rows` on (1, 2, 4 or 8) are zero in all four. Afterwards d[i] holds row i of the
// units' results before the range limit: (x >> 3) wrapped to 10 bits, signed.
AST_512 inline void Idct16x4Rows(__m512i* d, int rows) {
    __m512i o[8];
    if (rows == 1) {
        // Every column has only its DC term and gives it throughout: after the transpose
        // register c holds element c of row 0 eight times.
        for (int c = 0; c < 8; c++)
            o[c] = _mm512_shuffle_epi8(d[0], _mm512_set1_epi16(int16_t((2 * c + 1) << 8 | 2 * c)));
    } else {
        if (rows == 2)
            Butterfly16Rows01(d[0], d[1], o);
        else
            Butterfly16(d, o);  // columns
        Transpose16(o);
    }
    Butterfly16(o, d);  // rows: d[i] holds output column i, one element per row
    for (int i = 0; i < 8; i++) d[i] = _mm512_srai_epi16(_mm512_slli_epi16(d[i], 3), 6);
    Transpose16(d);  // back to rows
}

// Rows from Idct16x4Rows as samples: unit u's 64 bytes to out[u], row by row. The range
// limit's clamp and + 128 come with the signed packing to bytes and the flip of the top bit.
AST_512 inline void StoreSamples16(const __m512i* d, uint8_t* const out[4]) {
    const __m512i top = _mm512_set1_epi8(int8_t(0x80));
    __m512i p0 = _mm512_xor_si512(_mm512_packs_epi16(d[0], d[1]), top);  // lane u: rows 0-1 of unit u
    __m512i p1 = _mm512_xor_si512(_mm512_packs_epi16(d[2], d[3]), top);
    __m512i p2 = _mm512_xor_si512(_mm512_packs_epi16(d[4], d[5]), top);
    __m512i p3 = _mm512_xor_si512(_mm512_packs_epi16(d[6], d[7]), top);
    // 4x4 transpose of 128-bit lanes: q_u = lane u of p0..p3
    __m512i a = _mm512_shuffle_i64x2(p0, p1, 0x44), b = _mm512_shuffle_i64x2(p0, p1, 0xEE);  // p0.0 p0.1 p1.0 p1.1
    __m512i c = _mm512_shuffle_i64x2(p2, p3, 0x44), e = _mm512_shuffle_i64x2(p2, p3, 0xEE);
    _mm512_storeu_si512(out[0], _mm512_shuffle_i64x2(a, c, 0x88));
    _mm512_storeu_si512(out[1], _mm512_shuffle_i64x2(a, c, 0xDD));
    _mm512_storeu_si512(out[2], _mm512_shuffle_i64x2(b, e, 0x88));
    _mm512_storeu_si512(out[3], _mm512_shuffle_i64x2(b, e, 0xDD));
}

AST_512 inline void Idct16x4(__m512i* d, int rows, uint8_t* const out[4]) {
    Idct16x4Rows(d, rows);
    StoreSamples16(d, out);
}

// sample - 128 from a result of Idct16x4Rows: the range limit's clamp.
AST_512 inline __m512i Clamp8(__m512i x) {
    return _mm512_min_epi16(_mm512_max_epi16(x, _mm512_set1_epi16(-128)), _mm512_set1_epi16(127));
}

// Where a batch's results go: its units' samples.
struct ToSamples {
    uint8_t* const* out;
    AST_512 void operator()(const __m512i* d) const { StoreSamples16(d, out); }
    void FromSamples() const {}
};

// Or into registers (d of the batch), for a 4:2:0 block's pixels once both batches are
// done; *ok false when the batch went through the samples instead.
struct ToRegisters {
    __m512i* d;
    bool* ok;
    AST_512 void operator()(const __m512i* r) const {
        for (int i = 0; i < 8; i++) d[i] = r[i];
        *ok = true;
    }
    void FromSamples() const { *ok = false; }
};

// The results of a batch of flat units: each unit's sample - 128 throughout.
AST_512 inline void FlatRegisters(const uint8_t* v, int n, __m512i* d) {
    alignas(64) int16_t t[32] = {};
    for (int u = 0; u < n; u++)
        for (int c = 0; c < 8; c++) t[8 * u + c] = int16_t(v[u] - 128);
    const __m512i x = _mm512_load_si512(t);
    for (int i = 0; i < 8; i++) d[i] = x;
}

AST_512 inline void SamplesFromRegisters(const __m512i* d, uint8_t* const out[4]) { StoreSamples16(d, out); }

// Per 128-bit lane, whether the sum of the four 32-bit elements exceeds kSumLimit16: bit u
// for lane u.
AST_512 inline unsigned LanesOverLimit(__m512i acc) {
    __m512i s = _mm512_add_epi32(acc, _mm512_shuffle_epi32(acc, _MM_PERM_BADC));
    s = _mm512_add_epi32(s, _mm512_shuffle_epi32(s, _MM_PERM_CDAB));
    unsigned m = _mm512_cmpgt_epi32_mask(s, _mm512_set1_epi32(kSumLimit16));
    return (m & 1) | ((m >> 3) & 2) | ((m >> 6) & 4) | ((m >> 9) & 8);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace ast_fast
