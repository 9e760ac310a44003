// Arbitrary Huffman blocks expand within an output area of exact size (the first two input
// bytes choose it); the same bytes compressed by Huffman_Compress must come back unchanged.
#include <cstdint>
#include <cstring>
#include <vector>

#include "video/Huffman.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > (1u << 20)) return 0;
    const unsigned room = unsigned(data[0] | data[1] << 8) * 4;
    std::vector<unsigned char> in(data + 2, data + size);
    std::vector<unsigned char> out(room);
    unsigned n = Huffman_Uncompress(in.data(), out.data(), unsigned(in.size()), room);
    if (n > room) __builtin_trap();

    std::vector<unsigned char> block(Huffman_MaxCompressed(in.size()));
    unsigned c = Huffman_Compress(in.data(), block.data(), unsigned(in.size()));
    if (c > block.size()) __builtin_trap();
    block.resize(c);
    std::vector<unsigned char> back(in.size());
    if (Huffman_Uncompress(block.data(), back.data(), c, unsigned(back.size())) != in.size() || back != in)
        __builtin_trap();
    return 0;
}
