#pragma once
// The 8x8 transform pieces both AST fast paths use (included only by the files built for
// AVX2): 32-bit lanes that wrap like the plain code.
#include <immintrin.h>

#include <cstdint>

namespace ast_fast {

// Vector constants as memory operands: built in registers they cost two extra
// instructions each time, and static __m256i objects would need AVX at start-up.
#define AST_V32(name, v) alignas(32) inline constexpr int32_t name[8] = {v, v, v, v, v, v, v, v}
#define AST_V16(name, v) \
    alignas(32) inline constexpr int16_t name[16] = {v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v}
AST_V32(k362, 362);
AST_V32(k473, 473);
AST_V32(k277, 277);
AST_V32(kM669, -669);
AST_V32(kTop8, int32_t(0x80808080));
AST_V16(h128, 128);
AST_V16(h16512, 16512);
AST_V16(h13088, 13088);

inline __m256i Cst(const int32_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
inline __m256i Cst(const int16_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }

inline __m256i Mul8(__m256i a, const int32_t* k) { return _mm256_srai_epi32(_mm256_mullo_epi32(a, Cst(k)), 8); }

inline void Butterfly(const __m256i* d, __m256i* o) {
    __m256i tmp10 = _mm256_add_epi32(d[0], d[4]);
    __m256i tmp11 = _mm256_sub_epi32(d[0], d[4]);
    __m256i tmp13 = _mm256_add_epi32(d[2], d[6]);
    __m256i tmp12 = _mm256_sub_epi32(Mul8(_mm256_sub_epi32(d[2], d[6]), k362), tmp13);
    __m256i tmp0 = _mm256_add_epi32(tmp10, tmp13);
    __m256i tmp3 = _mm256_sub_epi32(tmp10, tmp13);
    __m256i tmp1 = _mm256_add_epi32(tmp11, tmp12);
    __m256i tmp2 = _mm256_sub_epi32(tmp11, tmp12);
    __m256i z13 = _mm256_add_epi32(d[5], d[3]);
    __m256i z10 = _mm256_sub_epi32(d[5], d[3]);
    __m256i z11 = _mm256_add_epi32(d[1], d[7]);
    __m256i z12 = _mm256_sub_epi32(d[1], d[7]);
    __m256i tmp7 = _mm256_add_epi32(z11, z13);
    __m256i t11 = Mul8(_mm256_sub_epi32(z11, z13), k362);
    __m256i z5 = Mul8(_mm256_add_epi32(z10, z12), k473);
    __m256i t10 = _mm256_sub_epi32(Mul8(z12, k277), z5);
    __m256i t12 = _mm256_add_epi32(Mul8(z10, kM669), z5);
    __m256i tmp6 = _mm256_sub_epi32(t12, tmp7);
    __m256i tmp5 = _mm256_sub_epi32(t11, tmp6);
    __m256i tmp4 = _mm256_add_epi32(t10, tmp5);
    o[0] = _mm256_add_epi32(tmp0, tmp7);
    o[1] = _mm256_add_epi32(tmp1, tmp6);
    o[2] = _mm256_add_epi32(tmp2, tmp5);
    o[3] = _mm256_sub_epi32(tmp3, tmp4);
    o[4] = _mm256_add_epi32(tmp3, tmp4);
    o[5] = _mm256_sub_epi32(tmp2, tmp5);
    o[6] = _mm256_sub_epi32(tmp1, tmp6);
    o[7] = _mm256_sub_epi32(tmp0, tmp7);
}

inline void Transpose(__m256i* r) {
    __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
    __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
    __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// Range limit of the plain code: (x >> 3) wrapped to 10 bits, + 128, clamped to 0..255.
// Shifting bits 3..12 of x to the top and back gives (x >> 3) wrapped to 10 bits; the
// clamp and the + 128 come with the packing to bytes.
inline __m256i Wrap10(__m256i x) { return _mm256_srai_epi32(_mm256_slli_epi32(x, 19), 22); }

// The column pass when only coefficient rows 0 and 1 are non-zero: Butterfly with
// d2..d7 = 0 written out (x + 0 = x and (0 * k) >> 8 = 0, so the results are the same).
inline void ButterflyRows01(__m256i d0, __m256i d1, __m256i* o) {
    __m256i t11 = Mul8(d1, k362);
    __m256i z5 = Mul8(d1, k473);
    __m256i t10 = _mm256_sub_epi32(Mul8(d1, k277), z5);
    __m256i tmp6 = _mm256_sub_epi32(z5, d1);
    __m256i tmp5 = _mm256_sub_epi32(t11, tmp6);
    __m256i tmp4 = _mm256_add_epi32(t10, tmp5);
    o[0] = _mm256_add_epi32(d0, d1);
    o[1] = _mm256_add_epi32(d0, tmp6);
    o[2] = _mm256_add_epi32(d0, tmp5);
    o[3] = _mm256_sub_epi32(d0, tmp4);
    o[4] = _mm256_add_epi32(d0, tmp4);
    o[5] = _mm256_sub_epi32(d0, tmp5);
    o[6] = _mm256_sub_epi32(d0, tmp6);
    o[7] = _mm256_sub_epi32(d0, d1);
}

// d[i] holds output column i, one lane per row: the 64 samples to out, row by row.
inline void StoreSamples(const __m256i* d, uint8_t* out) {
    // Pack to bytes (column-major within each half) and transpose the bytes back to rows.
    // Signed saturation to bytes clamps v to -128..127; flipping the top bit adds 128.
    __m256i a = _mm256_xor_si256(_mm256_packs_epi16(_mm256_packs_epi32(Wrap10(d[0]), Wrap10(d[1])),
                                                    _mm256_packs_epi32(Wrap10(d[2]), Wrap10(d[3]))),
                                 Cst(kTop8));
    __m256i b = _mm256_xor_si256(_mm256_packs_epi16(_mm256_packs_epi32(Wrap10(d[4]), Wrap10(d[5])),
                                                    _mm256_packs_epi32(Wrap10(d[6]), Wrap10(d[7]))),
                                 Cst(kTop8));
    const __m256i t4 = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9, 13,
                                        2, 6, 10, 14, 3, 7, 11, 15);
    a = _mm256_shuffle_epi8(a, t4);
    b = _mm256_shuffle_epi8(b, t4);
    __m256i r01 = _mm256_unpacklo_epi32(a, b), r23 = _mm256_unpackhi_epi32(a, b);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(r01, r23, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_permute2x128_si256(r01, r23, 0x31));
}

}  // namespace ast_fast
