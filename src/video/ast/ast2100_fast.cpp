#include "ast2100_fast.h"

// Run-time choice of the fast path and its tables (this file has no CPU-specific code).

bool ast2100::FastPathSupported() {
    static const bool ok = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
    return ok;
}

size_t ast2100::FastTablesBytes() { return sizeof(Ast2100FastTables); }

void ast2100::InitFast() {
    fast = new Ast2100FastTables();
    for (int t = 0; t < 2; t++) {
        Ast2100Fast::BuildTable(htDC[t], true, fast->dc[t]);
        Ast2100Fast::BuildTable(htAC[t], false, fast->ac[t]);
    }
}

void ast2100::FreeFast() {
    delete fast;
    fast = nullptr;
}

int ast2100::DecodeFast(UpdateBlocks_t& blocks) { return Ast2100Fast::Decode(*this, blocks); }

void Ast2100Fast::BuildTable(const Huffman_table_AST2100& t, bool dc, uint32_t* out) {
    const int F = kAstFastBits;
    for (uint32_t p = 0; p < (1u << F); p++) {
        out[p] = 0;
        uint32_t lo = p << (16 - F), hi = lo + (1u << (16 - F));
        int L = t.lengths[lo];
        bool same = true;
        for (uint32_t q = lo; q < hi; q++)
            if (t.lengths[q] != L) same = false;
        if (!same || L > F || L == 0) continue;  // slow path
        uint32_t c = p >> (F - L);
        int sym = t.values[(((c - uint32_t(uint16_t(t.firstCode[L - 1]))) & 0xFF) << 8) + L];
        int r = dc ? 0 : sym >> 4;
        int s = dc ? sym : sym & 15;
        if (dc && s > 15) continue;  // not in any table; leave it to the slow path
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
        out[p] = n | kind << 5 | uint32_t(r) << 8 | uint32_t(s) << 12 | value << 16;
    }
}
