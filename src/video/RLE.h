#pragma once
#include <cstddef>

// Run-length block: a marker byte M, then items until the block ends. A byte other than M
// stands for itself; M c (c <= 2) gives c + 1 copies of M; M c v (3 <= c <= 127) gives c + 1
// copies of v; M c d v (c >= 128) gives (c - 128) * 256 + d + 1 copies of v.

// Expands the block of insize bytes at in into out, writing at most outsize bytes. An item
// cut off by the end of the block, or a run that does not fit, ends the expansion there.
// Returns the number of bytes written.
unsigned int RLE_Uncompress(unsigned char* in, unsigned char* out, unsigned int insize, unsigned int outsize);

// Compresses insize bytes at in into out and returns the block's size. The marker is the
// least frequent byte value of the input (the lowest such value on a tie), so markers that
// occur as data cost little; runs of 4 or more become run items. An empty input gives the
// marker alone. out must hold RLE_MaxCompressed(insize) bytes.
unsigned int RLE_Compress(unsigned char* in, unsigned char* out, unsigned int insize);

// The marker occurs at most insize / 256 times, and each occurrence costs one extra byte.
constexpr size_t RLE_MaxCompressed(size_t insize) { return insize + insize / 256 + 2; }
