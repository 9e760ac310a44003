#include "ast2100_fast.h"

#include <mutex>
#include <optional>
#include <vector>

#include "video/CpuPaths.h"

// Run-time choice of the fast path and its tables (this file has no CPU-specific code).

bool ast2100::FastPathSupported() {
    static const bool ok = !cpupaths::PlainForced() && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
    return ok;
}

size_t ast2100::FastTablesBytes() { return sizeof(Ast2100FastTables); }

void ast2100::InitFast() {
    // The symbol tables depend only on the standard Huffman tables: built once, copied into
    // each decoder's own tables (which also hold its per-frame dequantisation).
    static Ast2100FastTables built;
    static std::once_flag once;
    const ast2100& self = *this;
    std::call_once(once, [&self] {
        for (int t = 0; t < 2; t++) {
            Ast2100Fast::BuildTable(self.htDC[t], true, built.dc[t], kAstDcBits);
            Ast2100Fast::BuildTable(self.htAC[t], false, built.ac[t], kAstFastBits);
            Ast2100Fast::BuildPairTable(self.htAC[t], built.ac2[t]);
        }
        for (int k = 0; k < 80; k++) {
            const int n = kZigzag[k < 79 ? k : 78];
            built.zigzag[k] = uint8_t(Ast2100Fast::StorageIndex(n));
            built.zigzagWide[k] = uint8_t((n >> 3) * 32 + (n & 7));
        }
    });
    fast = new Ast2100FastTables(built);
}

void Ast2100Fast::BuildPairTable(const jpegtk::HuffmanTable& t, uint64_t* out) {
    std::vector<uint32_t> single(1u << kAstPairBits);
    BuildTable(t, false, single.data(), kAstPairBits);
    jpegtk::PairTableFromSingle(single.data(), kAstPairBits, out);
}

int Ast2100Fast::StorageIndex(int natural) {
    int r = natural >> 3, c = natural & 7;
    // Example: position 22 is row 2, column 6, so it is stored at 16 + 8 + 0 + 2 = 26.
    return 16 * (r >> 1) + ((c & 4) ? 8 : 0) + ((r & 1) ? 4 : 0) + (c & 3);
}

void Ast2100Fast::SplitMultipliers(const int64_t* m, Ast2100FastTables& t, int slot) {
    for (int n = 0; n < 64; n++) {
        int i = StorageIndex(n);
        // The shift rounds down and lo is never negative, so hi * 65536 + lo equals m for negative
        // multipliers too.
        int64_t hi = m[n] >> 16, lo = m[n] & 0xFFFF;
        t.loSigned[slot][i] = int16_t(uint16_t(lo));
        t.loMask[slot][i] = lo >= 32768 ? int16_t(-1) : int16_t(0);
        // madd pairs: unpacklo takes lanes 0-3 and 8-11 of each 16, unpackhi 4-7 and 12-15
        int g = i & ~15, l = i & 15;
        int16_t* dst = (l & 4) ? t.pairHi[slot] : t.pairLo[slot];
        // Example: i = 13 goes to pairHi at 8 + 2 = 10, with its constant 1 at 11.
        int pos = g + ((l & 8) ? 8 : 0) + 2 * (l & 3);
        dst[pos] = int16_t(hi);
        dst[pos + 1] = 1;
    }
}

void Ast2100Fast::WideMultipliers(const int64_t (*m)[64], bool is420, Ast2100FastTables& t) {
    for (int pair = 0; pair < 2; pair++) {
        for (int b = is420 ? 1 : 0; b < (is420 ? 3 : 1); b++) {
            Ast2100FastTables::WideDequant& w = t.wide[pair][b];
            for (int u = 0; u < 4; u++) {
                const int slot = 2 * pair + (b == 0 ? (u ? 1 : 0) : b - 1);
                for (int n = 0; n < 64; n++) {
                    const int i = (n >> 3) * 32 + 8 * u + (n & 7);
                    const int64_t hi = m[slot][n] >> 16, lo = m[slot][n] & 0xFFFF;
                    w.hi[i] = int16_t(hi);
                    w.lo[i] = int16_t(uint16_t(lo));
                    w.mask[i] = lo >= 32768 ? int16_t(-1) : int16_t(0);
                    w.hi1[i] = n == 0 ? int16_t(0) : int16_t(hi + 1);  // the DC term is no multiplier's input
                }
            }
        }
    }
}

void ast2100::FreeFast() {
    delete fast;
    fast = nullptr;
}

int ast2100::DecodeFast(UpdateBlocks_t& blocks, PayloadFeed* feed) { return Ast2100Fast::Decode(*this, blocks, feed); }

namespace {

// A prefix decides a code when every 16-bit lookup it begins gives the same length.
auto Finder(const jpegtk::HuffmanTable& t, int F) {
    return [&t, F](uint32_t p) {
        uint32_t lo = p << (16 - F), hi = lo + (1u << (16 - F));
        int L = t.lengths[lo];
        for (uint32_t q = lo; q < hi; q++)
            if (t.lengths[q] != L) return jpegtk::PrefixCode{0, 0};
        if (L > F || L == 0) return jpegtk::PrefixCode{0, 0};
        uint32_t c = p >> (F - L);
        return jpegtk::PrefixCode{L, t.values[(((c - uint32_t(uint16_t(t.firstCode[L - 1]))) & 0xFF) << 8) + L]};
    };
}

}  // namespace

// This format's slow path leaves a DC symbol outside the tables to itself.
void Ast2100Fast::BuildTable(const jpegtk::HuffmanTable& t, bool dc, uint32_t* out, int F) {
    jpegtk::BuildFastTable(dc, out, F, Finder(t, F), [dc](int, int s) -> std::optional<uint32_t> {
        if (dc && s > 15) return 0u;
        return std::nullopt;
    });
}
