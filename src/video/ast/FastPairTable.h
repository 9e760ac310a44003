#pragma once
#include <cstdint>

// Both AST fast paths decode two Huffman symbols with one lookup when they fit: from a
// table of single-symbol entries (count in bits 0-4, kind in 6-7, run in 8-11, size in
// 12-15, value in 16-31) indexed by `bits` bits, builds the table whose entry also says
// what follows the first symbol (its upper 32 bits) and how many bits both take.
void PairTableFromSingle(const uint32_t* single, int bits, uint64_t* out);
