#pragma once
#include <cstddef>

// Static Huffman block, a bit stream read most significant bit first: the code tree in
// pre-order (bit 1 then an 8-bit symbol for a leaf; bit 0 then both subtrees for an inner
// node; at most 511 nodes), then the codes of the output bytes (0 selects the first subtree,
// 1 the second). A tree that is a single leaf codes every byte with no bits.

// Expands the block of insize bytes at in into at most outsize bytes at out. insize 0 means
// there is no block. The bit stream is never read past insize bytes: a tree that is cut
// short or has more than 511 nodes gives no output, and codes that end early stop the
// expansion. Returns the number of bytes written.
unsigned int Huffman_Uncompress(unsigned char* in, unsigned char* out, unsigned int insize, unsigned int outsize);

// Compresses insize bytes at in into out and returns the block's size (0 for an empty
// input). The tree is the optimal one for the input's byte counts, merging the two
// lightest nodes first and, among equal weights, the one made earliest (leaves in byte
// order before inner nodes); the first subtree of each inner node is the lighter one.
// out must hold Huffman_MaxCompressed(insize) bytes.
unsigned int Huffman_Compress(unsigned char* in, unsigned char* out, unsigned int insize);

// An optimal code is never longer than 8 bits a byte on average; the tree takes at most
// 256 * 9 + 255 bits.
constexpr size_t Huffman_MaxCompressed(size_t insize) { return insize + 321; }
