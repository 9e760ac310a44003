// Fast path of ast_jpeg: 64-bit bit reader, Huffman lookups that return length, run and
// value at once, AVX2 dequantisation, transform and colour conversion straight into the
// final pixel layout. Built with -mavx2 -mbmi2 (see CMakeLists.txt) and entered only after
// ast_jpeg::FastPathSupported(). Gives the same bytes as the plain code in ast_jpeg.cpp and
// decoder_fun.cpp, which stays the reference.
#include <immintrin.h>

#include <cstring>

#include "FastAcLoop.h"
#include "FastBitReader.h"
#include "FastTransform.h"
#include "FastTransform16.h"
#include "ast2100.h"
#include "ast_jpeg_fast.h"

namespace {

using namespace ast_fast;

// One 8x8 data unit into coef (natural order, zeroed by the caller); true when an AC
// term was stored.
template <typename Index>
inline bool DecodeUnit(Reader& R, const uint32_t* dct, const uint32_t* act, const uint64_t* act2,
                       const uint32_t* acLong, const jpegtk::HuffmanTable& dch, const jpegtk::HuffmanTable& ach,
                       const Index* Z, int16_t& pred, int16_t* coef) {
    R.Refill();
    uint32_t e = dct[R.Peek32() >> (32 - kJpegDcBits)];
    if (e & 31) {
        R.SkipEntry(e);
        int diff = ((e >> 6) & 3) == 0 ? int16_t(e >> 16) : GetBits(R, int((e >> 12) & 15));
        pred = int16_t(pred + diff);
        coef[0] = pred;
    } else {
        int L = 0;
        int s = AstJpegFast::Search(dch, R.Peek32(), &L, (e >> 31) ? 1 : kJpegDcBits + 1);
        if (s >= 0) {  // no code: nothing consumed, entry 0 stays 0
            R.Skip(L);
            if (s > 0) pred = int16_t(pred + GetBits(R, s));
            coef[0] = pred;
        }
    }

    return DecodeAcTerms<kJpegPairBits, kJpegAcBits>(R, act, act2, Z, coef, [&](uint32_t e1, int& k, bool& any) {
        int L = 0, sym;
        if (const uint32_t slot = (e1 >> 16) & 0xFF) {
            const uint32_t le = acLong[(slot - 1) * 32 + ((R.Peek32() >> (32 - kJpegAcBits - 5)) & 31)];
            L = int(le & 31);
            sym = L ? int(le >> 8) : -1;
        } else {
            sym = AstJpegFast::Search(ach, R.Peek32(), &L, (e1 >> 31) ? 1 : kJpegAcBits + 1);
        }
        // No code consumes nothing, so every later step would find none either: the
        // rest of the unit stays zero.
        if (sym < 0) return false;
        R.Skip(L);
        int r = sym >> 4, s = sym & 15;
        if (s > 0) {
            k += r;
            coef[Z[k]] = GetBits(R, s);
            any = true;
            k++;
        } else if (sym == 0x00) {
            return false;
        } else if (r == 15) {
            k += 16;
        } else {
            k++;
        }
        return k <= 63;
    });
}

// ---- transform: 32-bit lanes, wrapping like the plain code ----

// This format's own vector constants (the shared ones and the reason are in FastTransform.h).
AST_V16(h104, 104);
AST_V16(h50, 50);
AST_V16(h19776, 19776);

// Dequantised row r: the coefficient times the multiplier in single precision, truncated
// toward zero, as the plain code does it.
inline __m256i Dequant(const int16_t* coef, const float* m, int r) {
    __m256i c = _mm256_cvtepi16_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(coef + 8 * r)));
    return _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(c), _mm256_loadu_ps(m + 8 * r)));
}

// One unit: coef in natural order (left zeroed for the next block), 64 samples out.
void Idct(int16_t* coef, const float* m, uint8_t* out) {
    __m256i d[8], o[8];
    __m256i* cv = reinterpret_cast<__m256i*>(coef);
    const __m256i upper = _mm256_or_si256(cv[1], _mm256_or_si256(cv[2], cv[3]));
    if (_mm256_testz_si256(upper, upper)) {  // rows 2-7 all zero
        const __m128i row1 = _mm256_extracti128_si256(cv[0], 1);
        d[0] = Dequant(coef, m, 0);
        if (_mm_testz_si128(row1, row1)) {
            // Row 0 alone: every column gives its d0 throughout, so each row of the second
            // pass is row 0 of d, and each output column is one value.
            _mm256_store_si256(cv, _mm256_setzero_si256());
            for (int i = 0; i < 8; i++) o[i] = _mm256_permutevar8x32_epi32(d[0], _mm256_set1_epi32(i));
            Butterfly(o, d);
        } else {
            d[1] = Dequant(coef, m, 1);
            _mm256_store_si256(cv, _mm256_setzero_si256());
            ButterflyRows01(d[0], d[1], o);
            Transpose(o);
            Butterfly(o, d);
        }
    } else {
        for (int r = 0; r < 8; r++) d[r] = Dequant(coef, m, r);
        for (int j = 0; j < 4; j++) _mm256_store_si256(cv + j, _mm256_setzero_si256());
        Butterfly(d, o);  // columns (a column with only its DC term gives d0 throughout, as the shortcut)
        Transpose(o);
        Butterfly(o, d);  // rows: d[i] holds output column i, one lane per row
    }
    StoreSamples(d, out);
}

// ---- four units at once in 16-bit lanes where the processor has AVX-512 ----
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// The multipliers of a batch: row r's 32 at 32 r (unit u at 8u).
struct WideMultipliers {
    alignas(64) float m[256];
};

// The lanes in `lanes` through the 32-bit transform (cw still holds their coefficients).
__attribute__((noinline)) void WideFallback(const int16_t* cw, unsigned lanes, const float* const m[4],
                                            uint8_t* const out[4]) {
    for (int u = 0; u < 4; u++) {
        if (!((lanes >> u) & 1)) continue;
        alignas(32) int16_t one[64];
        for (int n = 0; n < 64; n++) one[n] = cw[(n >> 3) * 32 + 8 * u + (n & 7)];
        Idct(one, m[u], out[u]);
    }
}

// cw: row r of four units at cw + 32 r, unit u in elements 8u..8u+7 (left zeroed for the
// next block); rows from Rows on are zero. Dequantised as the plain code does, in single
// precision truncated toward zero; units above the 16-bit limit take the 32-bit transform.
template <int Rows, class Sink>
AST_512 void IdctBatchRows(int16_t* cw, const WideMultipliers& W, const float* const m[4], uint8_t* const out[4],
                           const Sink& sink) {
    __m512i* cv = reinterpret_cast<__m512i*>(cw);
    __m512i d[8];
    // The bound per pair of units: half 0 holds units 0 and 1, half 1 units 2 and 3.
    __m512i acc[2] = {_mm512_setzero_si512(), _mm512_setzero_si512()};
    for (int r = 0; r < Rows; r++) {
        const __m512i c = _mm512_load_si512(cv + r);
        __m512i half[2];
        for (int h = 0; h < 2; h++) {
            const __m512i c32 = _mm512_cvtepi16_epi32(h ? _mm512_extracti64x4_epi64(c, 1) : _mm512_castsi512_si256(c));
            half[h] =
                _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_cvtepi32_ps(c32), _mm512_load_ps(W.m + 32 * r + 16 * h)));
            // the DC terms (elements 0 and 8 of row 0) are no multiplication's input
            acc[h] =
                _mm512_add_epi32(acc[h], r == 0 ? _mm512_maskz_abs_epi32(0xFEFE, half[h]) : _mm512_abs_epi32(half[h]));
        }
        d[r] = _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi32_epi16(half[0])),
                                  _mm512_cvtepi32_epi16(half[1]), 1);
    }
    for (int r = Rows; r < 8; r++) d[r] = _mm512_setzero_si512();
    // 128-bit lane u of the sum: unit u's two quarters
    const unsigned over = LanesOverLimit(
        _mm512_add_epi32(_mm512_shuffle_i64x2(acc[0], acc[1], 0x88), _mm512_shuffle_i64x2(acc[0], acc[1], 0xDD)));
    if (__builtin_expect(over != 0, 0)) {
        // Those lanes' samples come from the 32-bit transform; the batch writes the others'.
        WideFallback(cw, over, m, out);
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

template <class Sink>
AST_512 void IdctBatch(int16_t* cw, const WideMultipliers& W, const float* const m[4], uint8_t* const out[4],
                       const Sink& sink) {
    const __m512i* cv = reinterpret_cast<const __m512i*>(cw);
    const __m512i upper = _mm512_or_si512(_mm512_or_si512(cv[4], cv[5]), _mm512_or_si512(cv[6], cv[7]));
    const __m512i rows23 = _mm512_or_si512(cv[2], cv[3]);
    if (_mm512_test_epi16_mask(upper, upper))
        IdctBatchRows<8>(cw, W, m, out, sink);
    else if (_mm512_test_epi16_mask(rows23, rows23))
        IdctBatchRows<4>(cw, W, m, out, sink);
    else if (_mm512_test_epi16_mask(cv[1], cv[1]))
        IdctBatchRows<2>(cw, W, m, out, sink);
    else
        IdctBatchRows<1>(cw, W, m, out, sink);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The sample of a unit with only its DC term: the range-limited d0 (coef[0] is cleared).
inline uint8_t FlatSample(int16_t* coef, const float* m, const uint8_t* rl) {
    int32_t d0 = int32_t(float(coef[0]) * m[0]);
    coef[0] = 0;
    return rl[256 + 128 + ((d0 >> 3) & 1023)];
}

// One pixel in the final layout (blue, green, red, 0) through the toolkit's tables.
inline uint32_t PixelOf(int y, int cb, int cr) {
    auto limit = [](int v) { return uint32_t(v < 0 ? 0 : v > 255 ? 255 : v); };
    const int yy = decoder_fun::m_Y[y];
    return limit(yy + decoder_fun::m_CbToB[cb]) |
           limit(yy + ((decoder_fun::m_CbToG[cb] + decoder_fun::m_CrToG[cr]) >> 16)) << 8 |
           limit(yy + decoder_fun::m_CrToR[cr]) << 16;
}

// A block of six flat units: four quadrants of one colour each.
void WriteFlat420(const uint8_t* v, unsigned char* dst, size_t strideBytes) {
    for (int h = 0; h < 2; h++) {
        const __m256i a = _mm256_set1_epi32(int32_t(PixelOf(v[2 * h], v[4], v[5])));
        const __m256i b = _mm256_set1_epi32(int32_t(PixelOf(v[2 * h + 1], v[4], v[5])));
        for (int r = 8 * h; r < 8 * h + 8; r++) {
            unsigned char* p = dst + r * strideBytes;
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), a);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32), b);
        }
    }
}

// ---- colour conversion: the toolkit's tables as 16-bit arithmetic ----
// Cb->B: (516 u + 128) >> 8 = (4u * 16512 + 16384) >> 15 with u = cb - 128, and Cr->R with
// 409 (13088); _mm256_mulhrs_epi16 computes (a * b + 16384) >> 15 exactly. Green:
// (CbToG + CrToG) >> 16 = (10125312 - 53248 cr - 25600 cb) >> 16, all terms multiples of
// 512, so it is (19776 - 104 cr - 50 cb) >> 7, which fits in 16 bits.
struct Chroma {
    __m256i b, g, r;
};

inline Chroma ChromaOf(__m256i cb, __m256i cr) {
    Chroma c;
    __m256i u = _mm256_slli_epi16(_mm256_sub_epi16(cb, Cst(h128)), 2);
    __m256i v = _mm256_slli_epi16(_mm256_sub_epi16(cr, Cst(h128)), 2);
    c.b = _mm256_mulhrs_epi16(u, Cst(h16512));
    c.r = _mm256_mulhrs_epi16(v, Cst(h13088));
    c.g = _mm256_srai_epi16(_mm256_sub_epi16(_mm256_sub_epi16(Cst(h19776), _mm256_mullo_epi16(cr, Cst(h104))),
                                             _mm256_mullo_epi16(cb, Cst(h50))),
                            7);
    return c;
}

// 16 pixels of one row as blue, green, red, 0 (the unsigned saturation of packus is the
// clamp to 0..255): pixels 0-7 in *a, 8-15 in *b.
inline void Row16(__m256i y, const Chroma& c, __m256i* a, __m256i* b) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i bg = _mm256_packus_epi16(_mm256_add_epi16(y, c.b), _mm256_add_epi16(y, c.g));  // 8 blue, 8 green
    __m256i rz = _mm256_packus_epi16(_mm256_add_epi16(y, c.r), zero);                      // 8 red, 8 zero
    __m256i w0 = _mm256_unpacklo_epi8(bg, _mm256_srli_si256(bg, 8));                       // blue, green
    __m256i w1 = _mm256_unpacklo_epi8(rz, zero);                                           // red, 0
    __m256i lo = _mm256_unpacklo_epi16(w0, w1), hi = _mm256_unpackhi_epi16(w0, w1);
    *a = _mm256_permute2x128_si256(lo, hi, 0x20);
    *b = _mm256_permute2x128_si256(lo, hi, 0x31);
}

// Calls put(row, pixels 0-7, pixels 8-15) for the 16 rows of the block made of the six
// sample blocks.
template <class Put>
inline void Block420(const uint8_t* s, Put put) {
    for (int r = 0; r < 16; r += 2) {
        __m128i cb8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 256 + (r >> 1) * 8));
        __m128i cr8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 320 + (r >> 1) * 8));
        Chroma c = ChromaOf(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(cb8, cb8)),
                            _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(cr8, cr8)));
        for (int k = 0; k < 2; k++) {
            const uint8_t* y0 = s + ((r + k) >> 3) * 128 + ((r + k) & 7) * 8;
            __m128i y8 = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y0)),
                                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(y0 + 64)));
            __m256i a, b;
            Row16(_mm256_cvtepu8_epi16(y8), c, &a, &b);
            put(r + k, a, b);
        }
    }
}

// The block in the final layout, all of it inside the capacity and the layout limit.
void Write420(const uint8_t* s, unsigned char* dst, size_t strideBytes) {
    Block420(s, [&](int r, __m256i a, __m256i b) {
        unsigned char* p = dst + r * strideBytes;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), a);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32), b);
    });
}

// A block near the limits, row by row. The plain steps give pixel idx (inside the
// capacity): blue, green, red, 0 below the layout limit; from there to the last pixel index
// its old byte 0, then blue, green, red; nothing beyond.
void WriteEdge420(const uint8_t* s, unsigned char* frame, uint64_t first, uint64_t W, size_t cap) {
    const uint64_t layout = ast_jpeg::kLayoutBytes / 4;
    Block420(s, [&](int r, __m256i a, __m256i b) {
        const uint64_t i0 = first + uint64_t(r) * W, i15 = i0 + 15;
        unsigned char* p = frame + i0 * 4;
        if (i15 < layout && i15 * 4 + 4 <= cap) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), a);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32), b);
            return;
        }
        if (i0 >= layout && i15 <= ast_jpeg::kMaxPixelIndex && i15 * 4 + 4 <= cap) {
            const __m256i low = _mm256_set1_epi32(0xFF);
            for (int h = 0; h < 2; h++) {
                __m256i* q = reinterpret_cast<__m256i*>(p + 32 * h);
                __m256i old = _mm256_loadu_si256(q);
                _mm256_storeu_si256(q, _mm256_or_si256(_mm256_slli_epi32(h ? b : a, 8), _mm256_and_si256(old, low)));
            }
            return;
        }
        alignas(32) uint32_t px[16];
        _mm256_store_si256(reinterpret_cast<__m256i*>(px), a);
        _mm256_store_si256(reinterpret_cast<__m256i*>(px + 8), b);
        for (int c = 0; c < 16; c++) {
            const uint64_t idx = i0 + uint64_t(c);
            if (idx > ast_jpeg::kMaxPixelIndex || idx * 4 + 4 > cap) continue;
            uint32_t v = idx < layout ? px[c] : (px[c] << 8) | frame[idx * 4];
            memcpy(frame + idx * 4, &v, 4);
        }
    });
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// A block from the results of its batches (y lanes the four luma units, c lanes 0 and 1 Cb
// and Cr), as Write420 writes it from the samples: sample - 128 is the clamped result.
AST_512 void Write420Registers(const __m512i* y, const __m512i* c, unsigned char* dst, size_t strideBytes) {
    const __m512i cbLanes = _mm512_setr_epi64(0, 1, 8, 9, 0, 1, 8, 9);
    const __m512i crLanes = _mm512_setr_epi64(2, 3, 10, 11, 2, 3, 10, 11);
    const __m512i row0 = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);
    const __m512i row1 = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
    const __m512i zero = _mm512_setzero_si512();
    for (int r = 0; r < 16; r += 2) {
        // rows r and r + 1, 16 pixels each; both take chroma row r / 2, each sample twice
        const __m512i yr = r < 8 ? _mm512_shuffle_i64x2(y[r], y[r + 1], 0x44)
                                 : _mm512_shuffle_i64x2(y[r - 8], y[r - 7], 0xEE);
        const __m512i cj = Clamp8(c[r >> 1]);  // cb, cr - 128
        const __m512i lo = _mm512_unpacklo_epi16(cj, cj), hi = _mm512_unpackhi_epi16(cj, cj);
        const __m512i cb = _mm512_permutex2var_epi64(lo, cbLanes, hi), cr = _mm512_permutex2var_epi64(lo, crLanes, hi);
        const __m512i ys = _mm512_add_epi16(Clamp8(yr), _mm512_set1_epi16(128));
        // as ChromaOf: 19776 - 104 cr - 50 cb = 64 - 104 (cr - 128) - 50 (cb - 128)
        const __m512i cbB = _mm512_mulhrs_epi16(_mm512_slli_epi16(cb, 2), _mm512_set1_epi16(16512));
        const __m512i crR = _mm512_mulhrs_epi16(_mm512_slli_epi16(cr, 2), _mm512_set1_epi16(13088));
        const __m512i g =
            _mm512_srai_epi16(_mm512_sub_epi16(_mm512_sub_epi16(_mm512_set1_epi16(64),
                                                                _mm512_mullo_epi16(cr, _mm512_set1_epi16(104))),
                                               _mm512_mullo_epi16(cb, _mm512_set1_epi16(50))),
                              7);
        const __m512i bg = _mm512_packus_epi16(_mm512_add_epi16(ys, cbB), _mm512_add_epi16(ys, g));
        const __m512i rz = _mm512_packus_epi16(_mm512_add_epi16(ys, crR), zero);
        const __m512i w0 = _mm512_unpacklo_epi8(bg, _mm512_bsrli_epi128(bg, 8));  // blue, green
        const __m512i w1 = _mm512_unpacklo_epi8(rz, zero);                        // red, 0
        const __m512i plo = _mm512_unpacklo_epi16(w0, w1), phi = _mm512_unpackhi_epi16(w0, w1);
        unsigned char* line = dst + size_t(r) * strideBytes;
        _mm512_storeu_si512(line, _mm512_permutex2var_epi64(plo, row0, phi));
        _mm512_storeu_si512(line + strideBytes, _mm512_permutex2var_epi64(plo, row1, phi));
    }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace

int AstJpegFast::Decode(ast_jpeg& d, unsigned char* frame) {
    return d.wideTransforms && HasAvx512() ? DecodeAs<true>(d, frame) : DecodeAs<false>(d, frame);
}

template <bool kWide>
int AstJpegFast::DecodeAs(ast_jpeg& d, unsigned char* frame) {
    const AstJpegFastTables& T = Tables();
    const uint32_t n = uint32_t(d.buffer[0]) << 24 | uint32_t(d.buffer[1]) << 16 | uint32_t(d.buffer[2]) << 8 |
                       d.buffer[3];
    Reader R;
    R.Start(d.data, d.dataWords);
    const uint64_t total = d.dataWords * 32;
    const uint64_t W = d.frameW, cols = d.frameW / 16, rows = d.frameH / 16;
    const size_t strideBytes = size_t(W) * 4, cap = d.frameCapacity;
    const uint64_t layoutPixels = ast_jpeg::kLayoutBytes / 4;
    const uint8_t* const rl = ast2100::RangeLimit();
    // Coefficients: 80 per unit in natural order (64 on: scratch), or with the AVX-512
    // transforms the luma units as one batch of four and the chroma units as a second.
    alignas(64) int16_t coef[6][80];
    alignas(64) int16_t cw[2][kWideBatch];
    memset(coef, 0, sizeof coef);  // the transform zeroes what it reads
    memset(cw, 0, sizeof cw);
    auto unitCoef = [&](int u) { return kWide ? cw[u >> 2] + 8 * (u & 3) : coef[u]; };
    const auto* const Z = [&] {
        if constexpr (kWide)
            return T.zigzagWide;
        else
            return T.zigzag;
    }();
    // multipliers of the batches per pair: luma (slot p), chroma (slot p + 1)
    WideMultipliers wm[2][2];
    if constexpr (kWide) {
        for (int p = 0; p < 2; p++)
            for (int b = 0; b < 2; b++)
                for (int i = 0; i < 256; i++) wm[p][b].m[i] = decoder_fun::QT[2 * p + b][(i >> 5) * 8 + (i & 7)];
    }
    alignas(32) uint8_t smp[384];
    int32_t bcol = 0, brow = 0;
    auto done = [&](int r) {
        d.blockCol = bcol;
        d.blockRow = brow;
        return r;
    };
    for (uint32_t i = 0; i < n; i++) {
        if (R.Used() + 2 > total) return done(0);  // as the plain loop: no command left
        R.Refill();
        const uint32_t win = R.Peek32(), code = win >> 30;
        if (code >= 2) {
            bcol = int32_t((win >> 23) & 0x7F);
            brow = int32_t((win >> 16) & 0x7F);
            R.Skip(16);
        } else {
            R.Skip(2);
        }
        const int col = bcol, row = brow;
        const int pair = (code & 1) ? 0 : 2;
        bool ac[6];
        for (int u = 0; u < 6; u++) {
            int comp = u < 4 ? 0 : u - 3, t = comp ? 1 : 0;
            ac[u] = DecodeUnit(R, T.dc[t], T.ac[t], T.ac2[t], T.acLong[t], decoder_fun::HTDC[t], decoder_fun::HTAC[t],
                               Z, d.dcPred[comp], unitCoef(u));
        }
        if (R.Used() > total) return done(0);  // needed bits beyond the payload: not drawn
        if (frame == nullptr || !d.InFrame(col, row)) {
            if constexpr (kWide)
                memset(cw, 0, sizeof cw);
            else
                for (int u = 0; u < 6; u++) memset(coef[u], 0, 128);
        } else {
            const uint64_t first = uint64_t(16 * row) * W + uint64_t(16 * col), last = first + 15 * W + 15;
            const bool fits = last < layoutPixels && last * 4 + 4 <= cap;
            if (fits && !(ac[0] | ac[1] | ac[2] | ac[3] | ac[4] | ac[5])) {
                uint8_t v[6];
                for (int u = 0; u < 6; u++) v[u] = FlatSample(unitCoef(u), decoder_fun::QT[pair + (u < 4 ? 0 : 1)], rl);
                WriteFlat420(v, frame + first * 4, strideBytes);
            } else {
                bool drawn = false;
                if constexpr (kWide) {
                    // Where the block fits, both batches go to registers (ok: they did; flat
                    // batches too) and from there to pixels.
                    alignas(64) uint8_t spare[64];  // samples of the chroma batch's unused lanes
                    alignas(64) int16_t regs[2][256];
                    bool ok[2] = {false, false};
                    uint8_t* outs[2][4];
                    for (int b = 0; b < 2; b++) {
                        const int u0 = 4 * b, nu = b ? 2 : 4;
                        const float* m = decoder_fun::QT[pair + b];
                        uint8_t** out = outs[b];
                        for (int l = 0; l < 4; l++) out[l] = l < nu ? smp + 64 * (u0 + l) : spare;
                        __m512i* rb = reinterpret_cast<__m512i*>(regs[b]);
                        bool any = false;
                        for (int u = u0; u < u0 + nu; u++) any |= ac[u];
                        if (!any) {
                            uint8_t v[4];
                            for (int u = u0; u < u0 + nu; u++) v[u - u0] = FlatSample(unitCoef(u), m, rl);
                            if (fits) {
                                FlatRegisters(v, nu, rb);
                                ok[b] = true;
                            } else {
                                for (int u = 0; u < nu; u++) memset(out[u], v[u], 64);
                            }
                            continue;
                        }
                        const float* ms[4] = {m, m, m, m};
                        if (fits)
                            IdctBatch(cw[b], wm[pair >> 1][b], ms, out, ToRegisters{rb, &ok[b]});
                        else
                            IdctBatch(cw[b], wm[pair >> 1][b], ms, out, ToSamples{out});
                    }
                    if (fits) {
                        if (ok[0] && ok[1]) {
                            Write420Registers(reinterpret_cast<const __m512i*>(regs[0]),
                                              reinterpret_cast<const __m512i*>(regs[1]), frame + first * 4,
                                              strideBytes);
                            drawn = true;
                        } else {
                            // a batch went through the samples: the other's join them there
                            for (int b = 0; b < 2; b++)
                                if (ok[b]) SamplesFromRegisters(reinterpret_cast<const __m512i*>(regs[b]), outs[b]);
                        }
                    }
                } else {
                    for (int u = 0; u < 6; u++) {
                        const float* m = decoder_fun::QT[pair + (u < 4 ? 0 : 1)];
                        if (ac[u])
                            Idct(coef[u], m, smp + 64 * u);
                        else
                            memset(smp + 64 * u, FlatSample(coef[u], m, rl), 64);
                    }
                }
                if (drawn) {
                } else if (fits) {
                    Write420(smp, frame + first * 4, strideBytes);
                } else {
                    WriteEdge420(smp, frame, first, W, cap);
                }
            }
        }
        if (uint64_t(++bcol) >= cols) {
            bcol = 0;
            if (uint64_t(++brow) >= rows) brow = 0;
        }
    }
    return done(1);
}
