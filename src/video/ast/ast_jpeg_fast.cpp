#include "ast_jpeg_fast.h"

#include <optional>
#include <vector>

#include "ast2100.h"
#include "video/CpuPaths.h"

// Run-time choice of the encoding 88 fast path and its tables (no CPU-specific code here).

bool ast_jpeg::FastPathSupported() {
    static const bool ok = !cpupaths::PlainForced() && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
    return ok;
}

int AstJpegFast::Search(const jpegtk::HuffmanTable& t, uint32_t w, int* len, int from) {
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

// A prefix decides the code the toolkit's search finds within the index's bits; a symbol
// outside the tables is searched from length 1, as the plain path does.
void AstJpegFast::BuildTable(const jpegtk::HuffmanTable& t, bool dc, uint32_t* out, int F) {
    jpegtk::BuildFastTable(
        dc, out, F,
        [&t, F](uint32_t p) {
            int L = 0;
            int sym = Search(t, p << (32 - F), &L);
            return sym < 0 ? jpegtk::PrefixCode{0, 0} : jpegtk::PrefixCode{L, sym};
        },
        [dc](int r, int s) -> std::optional<uint32_t> {
            if (s > 15 || (!dc && s == 0 && r != 0 && r != 15)) return 1u << 31;
            return std::nullopt;
        });
}

void AstJpegFast::BuildPairTable(const jpegtk::HuffmanTable& t, uint64_t* out) {
    std::vector<uint32_t> single(1u << kJpegPairBits);
    BuildTable(t, false, single.data(), kJpegPairBits);
    jpegtk::PairTableFromSingle(single.data(), kJpegPairBits, out);
}

void AstJpegFast::BuildLongTable(const jpegtk::HuffmanTable& t, uint32_t* single, uint32_t* out) {
    const int F = kJpegAcBits;
    uint32_t slots = 0;
    for (uint32_t p = 0; p < (1u << F); p++) {
        if (single[p] != 0 || slots == kJpegLongSlots) continue;  // decided, or searched from length 1
        for (uint32_t j = 0; j < 32; j++) {
            int L = 0;
            int sym = Search(t, p << (32 - F) | j << (32 - F - 5), &L, F + 1);
            out[slots * 32 + j] = sym < 0 ? 0 : uint32_t(L) | uint32_t(sym) << 8;
        }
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
        for (int k = 0; k < 80; k++) {
            t->zigzag[k] = uint8_t(k < 64 ? ast2100::kZigzag[k] : 64);
            const int n = ast2100::kZigzag[k < 64 ? k : 0];
            t->zigzagWide[k] = uint16_t(k < 64 ? (n >> 3) * 32 + (n & 7) : kWideScratch);
        }
        return t;
    }();
    return *tables;
}
