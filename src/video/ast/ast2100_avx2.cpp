// Fast path of ast2100: 64-bit bit reader, Huffman lookups that return length, run and
// value at once, AVX2 transform and colour conversion. Built with -mavx2 -mbmi2 (see
// CMakeLists.txt) and entered only after ast2100::FastPathSupported(). Gives the same
// bytes as the plain code in ast2100.cpp, which stays the reference.
#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "FastAcLoop.h"
#include "FastBitReader.h"
#include "FastTransform.h"
#include "FastTransform16.h"
#include "ast2100_fast.h"

namespace {

constexpr int F = kAstFastBits;

using namespace ast_fast;

inline int SlowSymbol(Reader& R, const jpegtk::HuffmanTable& t) {
    uint32_t w = R.Peek32();
    int L = t.lengths[w >> 16];
    uint32_t c = w >> (32 - L);
    R.Skip(L);
    return t.values[(((c - uint32_t(uint16_t(t.firstCode[L - 1]))) & 0xFF) << 8) + L];
}

// The tables of one component's units (a call with few arguments passes them in registers).
struct UnitTables {
    const uint32_t* dct;
    const uint32_t* act;
    const uint64_t* act2;
    const jpegtk::HuffmanTable* dch;
    const jpegtk::HuffmanTable* ach;
    const uint8_t* Z;
};

// One 8x8 data unit into coef (zeroed by the caller); true when an AC term was stored.
inline bool DecodeUnit(Reader& R, const UnitTables& ut, int16_t& pred, int16_t* coef) {
    const uint32_t* const dct = ut.dct;
    const uint32_t* const act = ut.act;
    const uint64_t* const act2 = ut.act2;
    const jpegtk::HuffmanTable& dch = *ut.dch;
    const jpegtk::HuffmanTable& ach = *ut.ach;
    const uint8_t* const Z = ut.Z;
    R.Refill();
    uint32_t e = dct[R.Peek32() >> (32 - kAstDcBits)];
    int diff = 0;
    if (e & 31) {
        R.SkipEntry(e);
        if (((e >> 6) & 3) == 0)
            diff = int16_t(e >> 16);
        else
            diff = GetBits(R, int((e >> 12) & 15));
    } else {
        int s = SlowSymbol(R, dch);
        if (s > 0) diff = GetBits(R, s);
    }
    pred = int16_t(pred + diff);
    coef[0] = pred;

    return DecodeAcTerms<kAstPairBits, F>(R, act, act2, Z, coef, [&](uint32_t, int& k, bool& any) {
        int sym = SlowSymbol(R, ach);
        int r = sym >> 4, s = sym & 15;
        if (s > 0) {
            k += r;
            coef[Z[k]] = GetBits(R, s);
            any = true;
            return ++k <= 63;
        }
        if (r != 15) return false;
        k += 16;
        return k <= 63;
    });
}

// ---- transform: 32-bit lanes, wrapping like the plain code ----

// This format's own vector constants (the shared ones and the reason are in FastTransform.h).
AST_V32(kByte0, 0xFF);
AST_V16(h16, 16);
AST_V16(h5374, 5374);
AST_V16(hM3200, -3200);
AST_V16(hM6656, -6656);

// One unit: coef in storage order (left zeroed for the next block), 64 samples out.
void Idct(int16_t* coef, const Ast2100FastTables& T, int slot, uint8_t* out) {
    __m256i d[8], o[8];
    __m256i* cv = reinterpret_cast<__m256i*>(coef);
    // Groups of two coefficient rows that hold anything: 1 (rows 0-1), 2 (rows 0-3) or 4.
    const __m256i rows47 = _mm256_or_si256(cv[2], cv[3]);
    const int groups = !_mm256_testz_si256(rows47, rows47) ? 4 : _mm256_testz_si256(cv[1], cv[1]) ? 1 : 2;
    for (int j = 0; j < groups; j++) {
        __m256i* cp = cv + j;
        __m256i c = _mm256_load_si256(cp);
        _mm256_store_si256(cp, _mm256_setzero_si256());
        __m256i lo = _mm256_load_si256(reinterpret_cast<const __m256i*>(T.loSigned[slot] + 16 * j));
        __m256i mk = _mm256_load_si256(reinterpret_cast<const __m256i*>(T.loMask[slot] + 16 * j));
        __m256i x = _mm256_add_epi16(_mm256_mulhi_epi16(c, lo), _mm256_and_si256(c, mk));
        d[2 * j] = _mm256_madd_epi16(_mm256_unpacklo_epi16(c, x),
                                     _mm256_load_si256(reinterpret_cast<const __m256i*>(T.pairLo[slot] + 16 * j)));
        d[2 * j + 1] = _mm256_madd_epi16(_mm256_unpackhi_epi16(c, x),
                                         _mm256_load_si256(reinterpret_cast<const __m256i*>(T.pairHi[slot] + 16 * j)));
    }
    // Columns (a column with only its DC term gives d0 throughout, as the shortcut).
    if (groups == 1) {
        ButterflyRows01(d[0], d[1], o);
    } else if (groups == 2) {
        d[4] = d[5] = d[6] = d[7] = _mm256_setzero_si256();  // folded away by the compiler
        Butterfly(d, o);
    } else {
        Butterfly(d, o);
    }
    Transpose(o);
    Butterfly(o, d);  // rows: d[i] holds output column i, one lane per row
    StoreSamples(d, out);
}


// A unit with only its DC term: every sample is the range-limited d0.
inline void FlatUnit(int16_t* coef, const int64_t* m, const uint8_t* rangeLimit, uint8_t* out) {
    int32_t d0 = int32_t((int64_t(coef[0]) * m[0]) >> 16);
    coef[0] = 0;
    memset(out, rangeLimit[256 + 128 + ((d0 >> 3) & 1023)], 64);
}

// ---- colour conversion: the plain tables as 16-bit fixed-point arithmetic ----
// Y:     (76284 (y - 16) + 32768) >> 16 = t + ((t * 5374 * 2 + 32768) >> 16), t = y - 16
// Cr->R: (409 u + 128) >> 8 = (4u * 13088 + 16384) >> 15, u = cr - 128; likewise
// Cb->B with 516 (16512), Cr->G with -208 (-6656), Cb->G with -100 (-3200).
// _mm256_mulhrs_epi16 computes (a * b + 16384) >> 15 exactly.

// Chroma terms of 16 pixels, shared by the two rows of a 4:2:0 chroma row.
struct Chroma16 {
    __m256i b, g, r;
};

inline Chroma16 ChromaOf(__m256i cb, __m256i cr) {
    __m256i u = _mm256_slli_epi16(_mm256_sub_epi16(cb, Cst(h128)), 2);
    __m256i v = _mm256_slli_epi16(_mm256_sub_epi16(cr, Cst(h128)), 2);
    // 16-bit adds wrap, so (y + cbg) + crg and y + (cbg + crg) are the same
    return {_mm256_mulhrs_epi16(u, Cst(h16512)),
            _mm256_add_epi16(_mm256_mulhrs_epi16(u, Cst(hM3200)), _mm256_mulhrs_epi16(v, Cst(hM6656))),
            _mm256_mulhrs_epi16(v, Cst(h13088))};
}

// 16 pixels from 16-bit luma and their chroma terms; *lo holds pixels 0-3 and 8-11, *hi
// 4-7 and 12-15, each as 0, blue, green, red bytes (the unsigned saturation of packus is
// the clamp to 0..255).
inline void Pixels16(__m256i y, const Chroma16& c, __m256i* lo, __m256i* hi) {
    __m256i t = _mm256_sub_epi16(y, Cst(h16));
    __m256i yy = _mm256_add_epi16(t, _mm256_mulhrs_epi16(t, Cst(h5374)));
    __m256i b = _mm256_add_epi16(yy, c.b);
    __m256i g = _mm256_add_epi16(yy, c.g);
    __m256i r = _mm256_add_epi16(yy, c.r);
    __m256i bg = _mm256_packus_epi16(b, g);  // per lane: 8 blue, 8 green bytes
    __m256i rr = _mm256_packus_epi16(r, r);
    __m256i w0 = _mm256_unpacklo_epi8(_mm256_setzero_si256(), bg);    // 0, blue
    __m256i w1 = _mm256_unpacklo_epi8(_mm256_srli_si256(bg, 8), rr);  // green, red
    *lo = _mm256_unpacklo_epi16(w0, w1);
    *hi = _mm256_unpackhi_epi16(w0, w1);
}

// 8 pixels: bytes 1..3 from px, byte 0 as it was.
inline void Blend8(unsigned char* dst, __m256i px) {
    __m256i old = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_or_si256(_mm256_and_si256(old, Cst(kByte0)), px));
}

using Out = Ast2100Fast::Out;

// 8 pixels as the output asks: blended into the frame's layout, or as display words
// (the XBGR word shifted right by 8), whole.
template <Out kOut>
inline void Put8(unsigned char* dst, __m256i px) {
    if constexpr (kOut == Out::kBlend)
        Blend8(dst, px);
    else if constexpr (kOut == Out::kWordsStream)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(dst), _mm256_srli_epi32(px, 8));
    else
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_srli_epi32(px, 8));
}

template <Out kOut>
void Write444(const uint8_t* s, unsigned char* dst, size_t strideBytes) {
    for (int r = 0; r < 8; r += 2) {
        __m256i y = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8 * r)));
        __m256i cb = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 64 + 8 * r)));
        __m256i cr = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 128 + 8 * r)));
        __m256i lo, hi;
        Pixels16(y, ChromaOf(cb, cr), &lo, &hi);
        Put8<kOut>(dst + r * strideBytes, _mm256_permute2x128_si256(lo, hi, 0x20));
        Put8<kOut>(dst + (r + 1) * strideBytes, _mm256_permute2x128_si256(lo, hi, 0x31));
    }
}

template <Out kOut>
void Write420(const uint8_t* s, unsigned char* dst, size_t strideBytes) {
    for (int r = 0; r < 16; r += 2) {
        __m128i cb8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 256 + (r >> 1) * 8));
        __m128i cr8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 320 + (r >> 1) * 8));
        const Chroma16 c = ChromaOf(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(cb8, cb8)),
                                    _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(cr8, cr8)));
        for (int k = 0; k < 2; k++) {
            const uint8_t* y0 = s + ((r + k) >> 3) * 128 + ((r + k) & 7) * 8;
            __m128i y8 = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y0)),
                                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(y0 + 64)));
            __m256i lo, hi;
            Pixels16(_mm256_cvtepu8_epi16(y8), c, &lo, &hi);
            unsigned char* line = dst + (r + k) * strideBytes;
            Put8<kOut>(line, _mm256_permute2x128_si256(lo, hi, 0x20));
            Put8<kOut>(line + 32, _mm256_permute2x128_si256(lo, hi, 0x31));
        }
    }
}

// Pixel value (0, blue, green, red) of one Y, Cb, Cr colour through the plain tables.
inline uint32_t PixelOf(const ast2100& d, uint32_t ycc) {
    auto sat = [](int s) { return uint32_t(s < 0 ? 0 : s > 255 ? 255 : s); };
    int y = d.tabY[(ycc >> 16) & 0xFF], cb = (ycc >> 8) & 0xFF, cr = ycc & 0xFF;
    uint32_t b = sat(y + d.tabCbToB[cb]), g = sat(y + d.tabCbToG[cb] + d.tabCrToG[cr]), r = sat(y + d.tabCrToR[cr]);
    return b << 8 | g << 16 | r << 24;
}

// The sample of a unit with only its DC term (cleared).
inline uint8_t FlatSample(int16_t* coef, const int64_t* m, const uint8_t* rangeLimit) {
    int32_t d0 = int32_t((int64_t(coef[0]) * m[0]) >> 16);
    coef[0] = 0;
    return rangeLimit[256 + 128 + ((d0 >> 3) & 1023)];
}

// A block of flat units: one colour (4:4:4) or one per 8x8 quadrant (4:2:0).
template <Out kOut>
void WriteFlat(const ast2100& d, const uint8_t* v, bool is420, unsigned char* dst, size_t strideBytes) {
    if (!is420) {
        const __m256i px = _mm256_set1_epi32(int32_t(PixelOf(d, uint32_t(v[0]) << 16 | uint32_t(v[1]) << 8 | v[2])));
        for (int r = 0; r < 8; r++) Put8<kOut>(dst + r * strideBytes, px);
        return;
    }
    const uint32_t chroma = uint32_t(v[4]) << 8 | v[5];
    for (int h = 0; h < 2; h++) {
        const __m256i a = _mm256_set1_epi32(int32_t(PixelOf(d, uint32_t(v[2 * h]) << 16 | chroma)));
        const __m256i b = _mm256_set1_epi32(int32_t(PixelOf(d, uint32_t(v[2 * h + 1]) << 16 | chroma)));
        for (int r = 8 * h; r < 8 * h + 8; r++) {
            Put8<kOut>(dst + r * strideBytes, a);
            Put8<kOut>(dst + r * strideBytes + 32, b);
        }
    }
}

// ---- four units at once in 16-bit lanes where the processor has AVX-512 ----
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// The lanes in `lanes` through the 32-bit transform (cw still holds their coefficients).
__attribute__((noinline)) void WideFallback(const int16_t* cw, unsigned lanes, const Ast2100FastTables& T,
                                            const int slots[4], uint8_t* const out[4]) {
    for (int u = 0; u < 4; u++) {
        if (!((lanes >> u) & 1)) continue;
        alignas(32) int16_t one[64];
        for (int n = 0; n < 64; n++) one[Ast2100Fast::StorageIndex(n)] = cw[(n >> 3) * 32 + 8 * u + (n & 7)];
        Idct(one, T, slots[u], out[u]);
    }
}

// Pixels from clamped luma (y = sample - 128) and chroma terms (u, v = 4 (sample - 128)),
// as Pixels16 computes them: per 128-bit lane (8 pixels), *lo pixels 0-3 and *hi 4-7.
AST_512 inline void Pixels32(__m512i y, __m512i u, __m512i v, __m512i* lo, __m512i* hi) {
    const __m512i t = _mm512_add_epi16(y, _mm512_set1_epi16(112));  // sample - 16
    const __m512i yy = _mm512_add_epi16(t, _mm512_mulhrs_epi16(t, _mm512_set1_epi16(5374)));
    const __m512i bl = _mm512_add_epi16(yy, _mm512_mulhrs_epi16(u, _mm512_set1_epi16(16512)));
    const __m512i gr = _mm512_add_epi16(yy, _mm512_add_epi16(_mm512_mulhrs_epi16(u, _mm512_set1_epi16(-3200)),
                                                             _mm512_mulhrs_epi16(v, _mm512_set1_epi16(-6656))));
    const __m512i rd = _mm512_add_epi16(yy, _mm512_mulhrs_epi16(v, _mm512_set1_epi16(13088)));
    const __m512i bg = _mm512_packus_epi16(bl, gr);  // per lane: 8 blue, 8 green bytes
    const __m512i rr = _mm512_packus_epi16(rd, rd);
    const __m512i w0 = _mm512_unpacklo_epi8(_mm512_setzero_si512(), bg);      // 0, blue
    const __m512i w1 = _mm512_unpacklo_epi8(_mm512_bsrli_epi128(bg, 8), rr);  // green, red
    *lo = _mm512_unpacklo_epi16(w0, w1);
    *hi = _mm512_unpackhi_epi16(w0, w1);
}

// 16 pixels as Put8 writes 8.
template <Out kOut>
AST_512 inline void Put16(unsigned char* dst, __m512i px) {
    if constexpr (kOut == Out::kBlend) {
        const __m512i old = _mm512_loadu_si512(dst);
        _mm512_storeu_si512(dst, _mm512_or_si512(_mm512_and_si512(old, _mm512_set1_epi32(0xFF)), px));
    } else {
        Put8<kOut>(dst, _mm512_castsi512_si256(px));  // streaming stores want 32-byte alignment only
        Put8<kOut>(dst + 32, _mm512_extracti64x4_epi64(px, 1));
    }
}

// Or, for the three units of a 4:4:4 block, straight into its pixels (lane 0 luma, 1 Cb,
// 2 Cr), as Write444 would write them from the samples.
template <Out kOut>
struct To444 {
    unsigned char* dst;
    size_t strideBytes;
    const uint8_t* smp;  // where the samples are when the batch could not be taken whole
    AST_512 void operator()(const __m512i* d) const {
        const __m512i rows01 = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);
        const __m512i rows23 = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
        for (int g = 0; g < 8; g += 4) {
            // lane k of each: row g + k of luma, Cb, Cr
            __m512i a = _mm512_shuffle_i64x2(d[g], d[g + 1], 0x44), b = _mm512_shuffle_i64x2(d[g + 2], d[g + 3], 0x44);
            __m512i a2 = _mm512_shuffle_i64x2(d[g], d[g + 1], 0xEE),
                    b2 = _mm512_shuffle_i64x2(d[g + 2], d[g + 3], 0xEE);
            __m512i plo, phi;
            Pixels32(Clamp8(_mm512_shuffle_i64x2(a, b, 0x88)),
                     _mm512_slli_epi16(Clamp8(_mm512_shuffle_i64x2(a, b, 0xDD)), 2),
                     _mm512_slli_epi16(Clamp8(_mm512_shuffle_i64x2(a2, b2, 0x88)), 2), &plo, &phi);
            const __m512i p01 = _mm512_permutex2var_epi64(plo, rows01, phi);
            const __m512i p23 = _mm512_permutex2var_epi64(plo, rows23, phi);
            unsigned char* line = dst + size_t(g) * strideBytes;
            Put8<kOut>(line, _mm512_castsi512_si256(p01));
            Put8<kOut>(line + strideBytes, _mm512_extracti64x4_epi64(p01, 1));
            Put8<kOut>(line + 2 * strideBytes, _mm512_castsi512_si256(p23));
            Put8<kOut>(line + 3 * strideBytes, _mm512_extracti64x4_epi64(p23, 1));
        }
    }
    void FromSamples() const { Write444<kOut>(smp, dst, strideBytes); }
};

// A 4:2:0 block from the results of its batches: y lanes the four luma units (top left,
// top right, bottom left, bottom right), c lanes 0 and 1 Cb and Cr.
template <Out kOut>
AST_512 void Write420Registers(const __m512i* y, const __m512i* c, unsigned char* dst, size_t strideBytes) {
    const __m512i cbLanes = _mm512_setr_epi64(0, 1, 8, 9, 0, 1, 8, 9);
    const __m512i crLanes = _mm512_setr_epi64(2, 3, 10, 11, 2, 3, 10, 11);
    const __m512i row0 = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);
    const __m512i row1 = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
    for (int r = 0; r < 16; r += 2) {
        // rows r and r + 1, 16 pixels each; both take chroma row r / 2, each sample twice
        const __m512i yr = r < 8 ? _mm512_shuffle_i64x2(y[r], y[r + 1], 0x44)
                                 : _mm512_shuffle_i64x2(y[r - 8], y[r - 7], 0xEE);
        const __m512i cj = _mm512_slli_epi16(Clamp8(c[r >> 1]), 2);
        const __m512i lo = _mm512_unpacklo_epi16(cj, cj), hi = _mm512_unpackhi_epi16(cj, cj);
        __m512i plo, phi;
        Pixels32(Clamp8(yr), _mm512_permutex2var_epi64(lo, cbLanes, hi), _mm512_permutex2var_epi64(lo, crLanes, hi),
                 &plo, &phi);
        unsigned char* line = dst + size_t(r) * strideBytes;
        Put16<kOut>(line, _mm512_permutex2var_epi64(plo, row0, phi));
        Put16<kOut>(line + strideBytes, _mm512_permutex2var_epi64(plo, row1, phi));
    }
}

template <int Rows, class Sink>
AST_512 void IdctBatchRows(int16_t* cw, const Ast2100FastTables::WideDequant& W, const Ast2100FastTables& T,
                           const int slots[4], uint8_t* const out[4], const Sink& sink) {
    __m512i* cv = reinterpret_cast<__m512i*>(cw);
    __m512i d[8];
    // d = (c * m) >> 16 with m = hi * 65536 + lo; the bound: sum of |c| (hi + 1)
    __m512i acc = _mm512_setzero_si512();
    for (int r = 0; r < Rows; r++) {
        const __m512i c = _mm512_load_si512(cv + r);
        d[r] = _mm512_add_epi16(_mm512_add_epi16(_mm512_mullo_epi16(c, _mm512_load_si512(W.hi + 32 * r)),
                                                 _mm512_mulhi_epi16(c, _mm512_load_si512(W.lo + 32 * r))),
                                _mm512_and_si512(c, _mm512_load_si512(W.mask + 32 * r)));
        // |c| of an AC term is at most 32767 (15 magnitude bits); a DC term of -32768 has
        // abs -32768 but its factor is 0
        acc = _mm512_add_epi32(acc, _mm512_madd_epi16(_mm512_abs_epi16(c), _mm512_load_si512(W.hi1 + 32 * r)));
    }
    for (int r = Rows; r < 8; r++) d[r] = _mm512_setzero_si512();
    const unsigned over = LanesOverLimit(acc);
    if (__builtin_expect(over != 0, 0)) {
        // Those lanes' samples come from the 32-bit transform; the batch writes the others'.
        WideFallback(cw, over, T, slots, out);
        alignas(64) uint8_t scratch[64];
        uint8_t* redirected[4];
        for (int u = 0; u < 4; u++) redirected[u] = ((over >> u) & 1) ? scratch : out[u];
        for (int r = 0; r < Rows; r++) _mm512_store_si512(cv + r, _mm512_setzero_si512());
        Idct16x4(d, Rows, redirected);
        sink.FromSamples();
        return;
    }
    for (int r = 0; r < Rows; r++) _mm512_store_si512(cv + r, _mm512_setzero_si512());
    Idct16x4Rows(d, Rows);
    sink(d);
}

// cw: row r of the four units at cw + 32 r, unit u in elements 8u..8u+7 (left zeroed for
// the next block); W: the batch's tables (Ast2100FastTables::wide). Units whose
// coefficients could leave 16 bits take the 32-bit transform instead. The samples go to
// out, and the results to the sink.
template <class Sink>
AST_512 void IdctBatch(int16_t* cw, const Ast2100FastTables::WideDequant& W, const Ast2100FastTables& T,
                       const int slots[4], uint8_t* const out[4], const Sink& sink) {
    const __m512i* cv = reinterpret_cast<const __m512i*>(cw);
    const __m512i upper = _mm512_or_si512(_mm512_or_si512(cv[4], cv[5]), _mm512_or_si512(cv[6], cv[7]));
    const __m512i rows23 = _mm512_or_si512(cv[2], cv[3]);
    if (_mm512_test_epi16_mask(upper, upper))
        IdctBatchRows<8>(cw, W, T, slots, out, sink);
    else if (_mm512_test_epi16_mask(rows23, rows23))
        IdctBatchRows<4>(cw, W, T, slots, out, sink);
    else if (_mm512_test_epi16_mask(cv[1], cv[1]))
        IdctBatchRows<2>(cw, W, T, slots, out, sink);
    else
        IdctBatchRows<1>(cw, W, T, slots, out, sink);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace

int Ast2100Fast::Decode(ast2100& d, UpdateBlocks_t& blocks, PayloadFeed* feed) {
    if (!d.displayWords) return DecodeAs<Out::kBlend>(d, blocks, feed);
    if (d.frameCapacity != 0 && (reinterpret_cast<uintptr_t>(d.imageData) & 31) == 0) {
        int r = DecodeAs<Out::kWordsStream>(d, blocks, feed);
        _mm_sfence();  // the words are out before the host hands the frame on
        return r;
    }
    return DecodeAs<Out::kWordsStore>(d, blocks, feed);
}

template <Out kOut>
int Ast2100Fast::DecodeAs(ast2100& d, UpdateBlocks_t& blocks, PayloadFeed* feed) {
    Ast2100FastTables& T = *d.fast;
    for (int s = 0; s < 4; s++) SplitMultipliers(d.qt[s], T, s);
    Reader R;
    uint64_t total = d.totalBits;
    uint64_t inWords = UINT64_MAX;  // words of data in the buffer; all of them without a feed
    // Makes sure that the words up to idx + margin are in, or else that the payload ends
    // before them: then the frame decodes as if it had been sent that long.
    auto pull = [&](uint64_t idx) {
        const uint64_t want = std::min<uint64_t>(4 + 4 * (idx + 2 * kFeedMarginWords), feed->length);
        const uint64_t have = feed->More(uint32_t(want));
        if (have < want) {
            d.StartBits(d.streamPos, have - 4);  // SetOptions made sure the header is in
            R.nw = d.fullWords;
            total = d.totalBits;
        }
        if (have < want || have >= feed->length) {
            inWords = UINT64_MAX;
            feed = nullptr;
        } else {
            inWords = (have - 4) / 4;
        }
    };
    if (feed != nullptr) pull(0);
    R.Start(d.streamPos, d.fullWords);
    unsigned char* frame = d.frameCapacity ? d.imageData : nullptr;
    const bool is420 = d.yuv420 != 0;
    const int bs = is420 ? 16 : 8;
    const uint64_t W = d.frameW, cols = d.frameW / uint64_t(bs), rows = d.frameH / uint64_t(bs);
    const size_t strideBytes = size_t(W) * 4;
    COLOR_CACHE cache;
    d.VQ_Initialize(&cache);
    const bool wide = d.wideTransforms && HasAvx512();
    if (wide) WideMultipliers(d.qt, is420, T);
    // Coefficients: for the 32-bit transforms 64 per unit in storage order; for the 16-bit
    // ones the units of a block in batches of four (a 4:2:0 block's chroma in a second).
    alignas(64) int16_t coef[512];
    memset(coef, 0, sizeof coef);  // the transform zeroes what it reads
    const uint8_t* const Z = wide ? T.zigzagWide : T.zigzag;
    const UnitTables ut[2] = {{T.dc[0], T.ac[0], T.ac2[0], &d.htDC[0], &d.htAC[0], Z},
                              {T.dc[1], T.ac[1], T.ac2[1], &d.htDC[1], &d.htAC[1], Z}};
    auto unitCoef = [&](int u) { return wide ? coef + 256 * (u >> 2) + 8 * (u & 3) : coef + 64 * u; };
    uint8_t* smp = d.samples;
    alignas(64) uint8_t spare[64];  // samples of a batch's unused lanes
    const uint8_t* const rangeLimit = ast2100::RangeLimit();
    const int nUnits = is420 ? 6 : 3;
    // Position, block count and list length live in registers; they are stored back at
    // every return.
    int32_t bcol = d.blockCol, brow = d.blockRow;
    uint64_t bcount = d.blockCount;
    const uint64_t budget = d.blockBudget;
    UpdateBlock* const rects = blocks.rects;
    size_t nrects = blocks.count;
    bool listFull = d.listFull;
    // Whether every block position of the frame lies inside the capacity.
    const bool allFit = frame != nullptr && rows != 0 && cols != 0 &&
                        ((rows * uint64_t(bs) - 1) * W + cols * uint64_t(bs)) * 4 <= d.frameCapacity;
    auto done = [&](int r) {
        d.blockCol = bcol;
        d.blockRow = brow;
        d.blockCount = bcount;
        blocks.count = nrects;
        d.listFull = listFull;
        return r;
    };

    for (;;) {
        if (R.idx + kFeedMarginWords > inWords) pull(R.idx);
        if (R.Used() + 4 > total) return done(0);  // the data ends without an end code
        R.Refill();
        uint32_t win = R.Peek32();
        uint32_t code = win >> 28;
        if ((0x0E0Eu >> code) & 1) return done(1);  // 9, and 1, 2, 3, 10, 11
        if (code & 8) {
            bcol = int32_t((win >> 20) & 0xFF);
            brow = int32_t((win >> 12) & 0xFF);
            R.Skip(20);
        } else {
            R.Skip(4);
        }
        const int col = bcol, row = brow;
        const bool inside = uint64_t(col) < cols && uint64_t(row) < rows;
        const bool inFrame = frame != nullptr && inside;
        const bool fits =
            inFrame && (allFit || (uint64_t(row * bs + bs - 1) * W + uint64_t(col * bs + bs)) * 4 <= d.frameCapacity);
        unsigned char* dst = fits ? frame + (uint64_t(row) * bs * W + uint64_t(col) * bs) * 4 : nullptr;
        // The pixel writes keep byte 0 of the old pixel, so they load the frame; ask for the
        // next block's lines now, or each block waits on memory for its own.
        if (kOut == Out::kBlend && fits && uint64_t(col + 1) < cols) {
            const unsigned char* next = dst + bs * 4;
            for (int r = 0; r < bs; r++) {
                __builtin_prefetch(next + r * strideBytes, 1, 3);
                __builtin_prefetch(next + r * strideBytes + bs * 4 - 1, 1, 3);
            }
        }

        if ((code & 3) == 0) {  // JPEG block: 0, 4, 8, 12
            const int pair = (code & 4) ? 2 : 0;
            bool ac[6];
            for (int u = 0; u < nUnits; u++) {
                int comp = u < nUnits - 2 ? 0 : u - (nUnits - 3);
                int t = comp ? 1 : 0;
                ac[u] = DecodeUnit(R, ut[t], d.dcPred[comp], unitCoef(u));
            }
            if (R.Used() > total) return done(0);  // the block needed bits beyond the payload
            auto slotOf = [&](int u) { return pair + (u < nUnits - 2 ? 0 : 1); };
            bool anyAc = false;
            for (int u = 0; u < nUnits; u++) anyAc |= ac[u];
            bool drawn = false;  // the pixels are written already
            if (!inFrame) {
                memset(coef, 0, wide && is420 ? 1024 : wide ? 512 : size_t(128) * nUnits);
            } else if (fits && !anyAc) {
                // DC terms only: one colour per luma unit, no samples in between
                uint8_t v[6];
                for (int u = 0; u < nUnits; u++) v[u] = FlatSample(unitCoef(u), d.qt[slotOf(u)], rangeLimit);
                WriteFlat<kOut>(d, v, is420, dst, strideBytes);
                drawn = true;
            } else if (wide) {
                // Batches: 4:4:4 units 0-2; 4:2:0 units 0-3, then 4-5. A batch without AC
                // terms is flat units; one with any goes through the transform whole.
                // A 4:2:0 block's batches go to registers (ok: they did) and then to pixels.
                const bool toRegs = is420 && fits;
                alignas(64) int16_t regs[2][256];
                bool ok[2] = {false, false};
                uint8_t* outs[2][4];
                const int nb = is420 ? 2 : 1;
                for (int b = 0; b < nb; b++) {
                    const int u0 = 4 * b, n = is420 ? (b ? 2 : 4) : 3;
                    uint8_t** out = outs[b];
                    for (int l = 0; l < 4; l++) out[l] = l < n ? smp + 64 * (u0 + l) : spare;
                    __m512i* rb = reinterpret_cast<__m512i*>(regs[b]);
                    bool any = false;
                    for (int u = u0; u < u0 + n; u++) any |= ac[u];
                    if (!any) {
                        if (toRegs) {
                            uint8_t v[4];
                            for (int u = u0; u < u0 + n; u++)
                                v[u - u0] = FlatSample(unitCoef(u), d.qt[slotOf(u)], rangeLimit);
                            FlatRegisters(v, n, rb);
                            ok[b] = true;
                        } else {
                            for (int u = u0; u < u0 + n; u++)
                                FlatUnit(unitCoef(u), d.qt[slotOf(u)], rangeLimit, smp + 64 * u);
                        }
                        continue;
                    }
                    int slots[4];
                    for (int l = 0; l < 4; l++) slots[l] = l < n ? slotOf(u0 + l) : pair;
                    const Ast2100FastTables::WideDequant& wd = T.wide[pair >> 1][is420 ? 1 + b : 0];
                    if (!is420 && fits) {
                        IdctBatch(coef, wd, T, slots, out, To444<kOut>{dst, strideBytes, smp});
                        drawn = true;
                    } else if (toRegs) {
                        IdctBatch(coef + 256 * b, wd, T, slots, out, ToRegisters{rb, &ok[b]});
                    } else {
                        IdctBatch(coef + 256 * b, wd, T, slots, out, ToSamples{out});
                    }
                }
                if (toRegs) {
                    if (ok[0] && ok[1]) {
                        Write420Registers<kOut>(reinterpret_cast<const __m512i*>(regs[0]),
                                                reinterpret_cast<const __m512i*>(regs[1]), dst, strideBytes);
                    } else {
                        // a batch went through the samples: the other's join them there
                        for (int b = 0; b < 2; b++)
                            if (ok[b]) SamplesFromRegisters(reinterpret_cast<const __m512i*>(regs[b]), outs[b]);
                        Write420<kOut>(smp, dst, strideBytes);
                    }
                    drawn = true;
                }
            } else {
                for (int u = 0; u < nUnits; u++) {
                    if (!ac[u])
                        FlatUnit(coef + 64 * u, d.qt[slotOf(u)], rangeLimit, smp + 64 * u);
                    else
                        Idct(coef + 64 * u, T, slotOf(u), smp + 64 * u);
                }
            }
            if (inFrame && !drawn) {
                if (!fits) {
                    if constexpr (kOut == Out::kBlend) d.YUVToRGB(col, row, smp, frame);
                } else if (is420) {
                    Write420<kOut>(smp, dst, strideBytes);
                } else {
                    Write444<kOut>(smp, dst, strideBytes);
                }
            }
        } else {  // VQ block: 5, 6, 7, 13, 14, 15
            const int bpc = int(code & 7) - 5;
            const int colours = 1 << bpc;
            for (int i = 0; i < colours; i++) {
                R.Refill();
                uint32_t w = R.Peek32();
                int slot = (w >> 29) & 3;
                cache.index[i] = uint8_t(slot);
                if (w >> 31) {
                    cache.color[slot] = (w >> 5) & 0xFFFFFF;
                    R.Skip(27);
                } else {
                    R.Skip(3);
                }
            }
            uint8_t codes[64];
            if (bpc == 0) {
                memset(codes, 0, 64);
            } else {
                for (int p = 0; p < 64; p += 8) {
                    R.Refill();
                    uint32_t w = R.Peek32();
                    for (int i = 0; i < 8; i++)
                        codes[p + i] = uint8_t(w >> (32 - bpc * (i + 1)) & uint32_t(colours - 1));
                    R.Skip(8 * bpc);
                }
            }
            if (R.Used() > total) return done(0);
            if (inFrame) {
                if (!fits) {
                    if constexpr (kOut == Out::kBlend) {
                        for (int p = 0; p < 64; p++) {
                            uint64_t v = cache.color[cache.index[codes[p]]];
                            smp[p] = uint8_t(v >> 16);
                            smp[64 + p] = uint8_t(v >> 8);
                            smp[128 + p] = uint8_t(v);
                        }
                        d.WriteVq(col, row, frame);
                    }
                } else {
                    alignas(32) uint32_t pal[8] = {0};
                    for (int i = 0; i < colours; i++) pal[i] = PixelOf(d, uint32_t(cache.color[cache.index[i]]));
                    const __m256i palette = _mm256_load_si256(reinterpret_cast<const __m256i*>(pal));
                    for (int r = 0; r < 8; r++) {
                        __m256i idx =
                            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(codes + 8 * r)));
                        __m256i px = _mm256_permutevar8x32_epi32(palette, idx);
                        if (!is420) {
                            Put8<kOut>(dst + r * strideBytes, px);
                        } else {
                            // each code paints 2 x 2 pixels
                            __m256i a = _mm256_permutevar8x32_epi32(px, _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3));
                            __m256i b = _mm256_permutevar8x32_epi32(px, _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7));
                            for (int k = 0; k < 2; k++) {
                                unsigned char* line = dst + (2 * r + k) * strideBytes;
                                Put8<kOut>(line, a);
                                Put8<kOut>(line + 32, b);
                            }
                        }
                    }
                }
            }
        }
        // Record and advance, as MoveBlockIndex does.
        if (inside && rects != nullptr && !listFull) {
            if (nrects < kMaxUpdateBlocks) {
                UpdateBlock& e = rects[nrects++];
                e.x = int16_t(col);
                e.y = int16_t(row);
                e.width = e.height = int16_t(bs);
            } else {
                rects[0] = UpdateBlock{-1, -1, 16, 16};
                nrects = 1;
                listFull = true;
            }
        }
        if (uint64_t(++bcol) >= cols) {
            bcol = 0;
            if (uint64_t(++brow) >= rows) brow = 0;
        }
        if (++bcount > budget) return done(0);
    }
}
