#pragma once
// The AC terms of one 8x8 unit in the AST fast paths (included only by the files built for
// AVX2). Both formats' tables have the same entries (see ast2100_fast.h and ast_jpeg_fast.h);
// only a symbol longer than the single-symbol table's bits is read their own way.
#include <cstdint>

#include "FastBitReader.h"

namespace ast_fast {

// Terms k = 1..63 into coef at Z[k] (Z: uint8_t or uint16_t); true when one was stored.
// slow(e1, k, any) reads a symbol neither table holds (e1: its empty single-symbol entry)
// and returns false when the unit ends there.
template <int PairBits, int AcBits, typename Index, typename Slow>
inline bool DecodeAcTerms(Reader& R, const uint32_t* act, const uint64_t* act2, const Index* Z, int16_t* coef,
                          Slow&& slow) {
    bool any = false;
    int k = 1;
    for (;;) {
        R.Refill();
        uint64_t e2 = act2[R.acc >> (64 - PairBits)];
        uint32_t e1 = uint32_t(e2);
        if (__builtin_expect((e1 & 31) != 0, 1)) {
            uint32_t kind = (e1 >> 6) & 3;
            if (__builtin_expect(kind == 0, 1)) {
                k += int((e1 >> 8) & 15);
                coef[Z[k]] = int16_t(e1 >> 16);
                any = true;
                uint32_t f = uint32_t(e2 >> 32);
                if (++k > 63) {
                    R.SkipEntry(f);  // the first symbol alone
                    break;
                }
                // What follows in the same bits, applied without asking what it is.
                R.SkipEntry(e1);
                k += int((f >> 8) & 15);
                coef[Z[k]] = int16_t(f >> 16);
                k += int((f >> 12) & 15);
                if ((f & 0x40) || k > 63) break;
                continue;
            }
            R.SkipEntry(e1);
            if (kind == 1) break;
            if (kind == 2) {
                k += 16;
                if (k > 63) break;
                continue;
            }
            k += int((e1 >> 8) & 15);
            coef[Z[k]] = GetBits(R, int((e1 >> 12) & 15));
            any = true;
            if (++k > 63) break;
        } else {
            // Longer than the pair table's bits: the single-symbol table. Its handling repeats
            // the lines above on purpose; one shared tail for both measured 3-10% slower.
            e1 = act[R.Peek32() >> (32 - AcBits)];
            if (e1 & 31) {
                R.SkipEntry(e1);
                uint32_t kind = (e1 >> 6) & 3;
                if (kind == 1) break;
                if (kind == 2) {
                    k += 16;
                    if (k > 63) break;
                    continue;
                }
                k += int((e1 >> 8) & 15);
                coef[Z[k]] = kind == 0 ? int16_t(e1 >> 16) : GetBits(R, int((e1 >> 12) & 15));
                any = true;
                if (++k > 63) break;
                continue;
            }
            if (!slow(e1, k, any)) break;
        }
    }
    return any;
}

}  // namespace ast_fast
