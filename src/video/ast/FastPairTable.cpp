/*
 * Extends a single-symbol Huffman table to one that can resolve two symbols per lookup, by looking
 * up the bits left over after the first symbol in the same table.
 */
#include "FastPairTable.h"

void PairTableFromSingle(const uint32_t* single, int bits, uint64_t* out) {
    const uint32_t F = uint32_t(bits);
    for (uint32_t p = 0; p < (1u << F); p++) {
        uint32_t e1 = single[p], n1 = e1 & 31, k1 = (e1 >> 6) & 3;
        uint64_t e = e1;
        if (n1 != 0 && k1 == 0) {
            uint32_t both = n1, second = n1;  // nothing follows in the index's bits
            if (n1 < F) {
                // The shift fills with zeros, so a second match counts only if it fits the F - n1
                // real bits.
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
