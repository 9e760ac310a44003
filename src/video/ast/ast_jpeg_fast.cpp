/*
 * Expands the toolkit's Huffman tables into arrays indexed by the next bits of the stream, so that
 * one load can yield a code's length, run and value. Tables does this once, on its first call, and
 * the result stays shared for the life of the process. The toolkit's tables must be filled by
 * then, as later changes to them are not picked up. For each AC table the short entries come
 * first, because the long-code step fills in entries they left at zero.
 */
#include "ast_jpeg_fast.h"

#include "ast2100.h"
#include "FastPairTable.h"

// Run-time choice of the encoding 88 fast path and its tables (no CPU-specific code here).

bool ast_jpeg::FastPathSupported() {
    static const bool ok = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
    return ok;
}

int AstJpegFast::Search(const Huffman_table& t, uint32_t w, int* len, int from) {
    for (int L = from; L <= 16; L++) {
        uint32_t c = w >> (32 - L);
        int32_t first = uint16_t(t.firstCode[L - 1]), last = uint16_t(t.lastCode[L - 1]);
        if (t.bits[L - 1] != 0 && int32_t(c) >= first && int32_t(c) <= last) {
            *len = L;
            return t.values[(((c - uint32_t(first)) & 0xFF) << 8) + L];
        }
    }
    return -1;
}

void AstJpegFast::BuildTable(const Huffman_table& t, bool dc, uint32_t* out, int F) {
    for (uint32_t p = 0; p < (1u << F); p++) {
        out[p] = 0;
        int L = 0;
        int sym = Search(t, p << (32 - F), &L);
        if (sym < 0 || L > F) continue;  // decided by bits beyond the index: searched
        int r = dc ? 0 : sym >> 4;
        int s = dc ? sym : sym & 15;
        // A symbol such as 0x50 has a run but no magnitude. The marker is nonzero, so
        // BuildLongTable does not spend a slot on it.
        if (s > 15 || (!dc && s == 0 && r != 0 && r != 15)) {  // not in the tables: searched from length 1
            out[p] = 1u << 31;
            continue;
        }
        uint32_t kind, n = uint32_t(L), value = 0;
        if (s == 0) {
            kind = dc ? 0 : (r == 15 ? 2 : 1);
        } else if (L + s <= F) {
            uint32_t v = (p >> (F - L - s)) & ((1u << s) - 1);
            // A clear top bit means a negative value: for s = 3 the bits 010 give 2 + 1 - 8 = -5,
            // stored as 0xFFFB.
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

void AstJpegFast::BuildPairTable(const Huffman_table& t, uint64_t* out) {
    const int F = kJpegPairBits;
    // Static scratch space, so two calls must not overlap; Tables makes its calls in turn inside a
    // once-only initializer.
    static uint32_t single[1 << kJpegPairBits];
    BuildTable(t, false, single, F);
    PairTableFromSingle(single, F, out);
}

void AstJpegFast::BuildLongTable(const Huffman_table& t, uint32_t* single, uint32_t* out) {
    const int F = kJpegAcBits;
    uint32_t slots = 0;
    for (uint32_t p = 0; p < (1u << F); p++) {
        if (single[p] != 0 || slots == kJpegLongSlots) continue;  // decided, or searched from length 1
        for (uint32_t j = 0; j < 32; j++) {
            int L = 0;
            int sym = Search(t, p << (32 - F) | j << (32 - F - 5), &L, F + 1);
            out[slots * 32 + j] = sym < 0 ? 0 : uint32_t(L) | uint32_t(sym) << 8;
        }
        // Slot numbers are stored plus one, so zero still means no slot. Prefixes left over once
        // the 16 slots are used keep a zero entry and are searched.
        single[p] = ++slots << 16;
    }
}

const AstJpegFastTables& AstJpegFast::Tables() {
    // Built from the toolkit's tables, which exist once the first frame has set them up.
    static const AstJpegFastTables* const tables = [] {
        auto* t = new AstJpegFastTables();
        for (int i = 0; i < 2; i++) {
            BuildTable(decoder_fun::HTDC[i], true, t->dc[i], kJpegDcBits);
            BuildTable(decoder_fun::HTAC[i], false, t->ac[i], kJpegAcBits);
            BuildPairTable(decoder_fun::HTAC[i], t->ac2[i]);
            BuildLongTable(decoder_fun::HTAC[i], t->ac[i], t->acLong[i]);
        }
        for (int k = 0; k < 80; k++) t->zigzag[k] = uint8_t(k < 64 ? ast2100::kZigzag[k] : 64);
        return t;
    }();
    return *tables;
}
