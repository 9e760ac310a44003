/*
 * Builds the lookup tables behind entropy decoding: canonical Huffman tables from counts per code
 * length, and a table that resolves two AC symbols in one lookup. The standard tables are filled
 * on the first request and then shared through a const pointer. The pair builder works apart from
 * them, on a finished single-symbol table from its caller.
 */
#include "JpegToolkit.h"

#include <cstring>
#include <mutex>

#include "JpegStdTables.h"

namespace jpegtk {

void BuildHuffman(HuffmanTable& t, const uint8_t* bits, const uint8_t* vals, int nvals) {
    memset(&t, 0, sizeof t);
    memcpy(t.bits, bits, 16);
    uint32_t code = 0;
    int k = 0, longest = 0;
    for (int L = 1; L <= 16; L++) {
        int n = bits[L - 1];
        if (n == 0) {
            t.firstCode[L - 1] = int16_t(0xFFFF);
            t.lastCode[L - 1] = 0;
        } else {
            longest = L;
            t.firstCode[L - 1] = int16_t(code);
            for (int j = 0; j < n && k < nvals; j++, k++, code++) {
                t.values[(j << 8) + L] = vals[k];
                // A code of length L owns the 2^(16 - L) prefixes that start with it: code 010 of
                // length 3 covers 0x4000 to 0x5FFF.
                uint32_t lo = code << (16 - L), hi = (code + 1) << (16 - L);
                for (uint32_t p = lo; p < hi && p < 65536; p++) t.lengths[p] = uint8_t(L);
            }
            t.lastCode[L - 1] = int16_t(code - 1);
        }
        // Canonical step to the next length: after a lone code 00 of length 2, code is 1 and
        // doubles to 2, so length 3 starts at 010.
        code <<= 1;
    }
    // Prefixes that begin no code decode as the longest length.
    for (uint32_t p = 0; p < 65536; p++)
        if (t.lengths[p] == 0) t.lengths[p] = uint8_t(longest);
}

const HuffmanTable* StdTables() {
    // Half a megabyte that never changes: a decoder per session (and per fuzz input) would
    // spend more time building it than decoding a frame.
    static HuffmanTable tables[4];
    static std::once_flag built;
    std::call_once(built, [] {
        BuildHuffman(tables[0], jpegstd::kDcLumBits, jpegstd::kDcLumVals, 12);
        BuildHuffman(tables[1], jpegstd::kDcChrBits, jpegstd::kDcChrVals, 12);
        BuildHuffman(tables[2], jpegstd::kAcLumBits, jpegstd::kAcLumVals, 162);
        BuildHuffman(tables[3], jpegstd::kAcChrBits, jpegstd::kAcChrVals, 162);
    });
    return tables;
}

void PairTableFromSingle(const uint32_t* single, int bits, uint64_t* out) {
    const uint32_t F = uint32_t(bits);
    for (uint32_t p = 0; p < (1u << F); p++) {
        uint32_t e1 = single[p], n1 = e1 & 31, k1 = (e1 >> 6) & 3;
        uint64_t e = e1;
        if (n1 != 0 && k1 == 0) {
            uint32_t both = n1, second = n1;  // nothing follows in the index's bits
            if (n1 < F) {
                // The shift fills the index's low end with zeros, not stream bits, so the second
                // entry counts only if it fits in the F - n1 real bits: with F = 11 and n1 = 7, a
                // 5-bit one is dropped.
                uint32_t e2 = single[(p << n1) & ((1u << F) - 1)], n2 = e2 & 31, k2 = (e2 >> 6) & 3;
                if (n2 != 0 && n2 <= F - n1) {
                    uint32_t r2 = (e2 >> 8) & 15;
                    if (k2 == 0)
                        both = n1 + n2, second = n1 | r2 << 8 | 1u << 12 | (e2 & 0xFFFF0000u);
                    else if (k2 == 1)
                        both = n1 + n2, second = n1 | 1u << 6;
                    else if (k2 == 2)
                        both = n1 + n2, second = n1 | 15u << 8 | 1u << 12;
                }
            }
            e = (e1 & ~31u) | both | uint64_t(second) << 32;
        }
        out[p] = e;
    }
}

}  // namespace jpegtk
