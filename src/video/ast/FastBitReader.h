#pragma once
// The bit reader of the AST fast paths (included only by the files built for AVX2): the
// stream's bits, most significant first, left-aligned in a 64-bit accumulator; 32-bit words
// past the data read as zero, as in the plain readers.
#include <cstdint>
#include <cstring>

namespace ast_fast {

inline uint32_t LoadLE32(const unsigned char* p) {
    uint32_t v;
    memcpy(&v, p, 4);  // x86: little-endian
    return v;
}

struct Reader {
    uint64_t acc = 0;
    int bits = 0;
    uint64_t idx = 0, nw = 0;
    const unsigned char* p = nullptr;

    void Start(const unsigned char* data, uint64_t words) {
        p = data;
        nw = words;
        Refill();
        Refill();
    }
    // Afterwards at least 32 bits are available.
    inline void Refill() {
        if (bits <= 32) {
            uint64_t w = idx < nw ? LoadLE32(p + 4 * idx) : 0;
            idx++;
            acc |= w << (32 - bits);
            bits += 32;
        }
    }
    inline uint32_t Peek32() const { return uint32_t(acc >> 32); }
    inline void Skip(int n) {
        acc <<= n;
        bits -= n;
    }
    // Skips the bits a table entry names: its low 6 bits are the count (bit 5 is 0), so
    // the shift needs no mask.
    inline void SkipEntry(uint64_t e) {
        acc <<= (e & 63);
        bits -= int(e & 31);
    }
    inline uint64_t Used() const { return idx * 32 - uint64_t(bits); }
};

// s bits as a signed magnitude (the JPEG "receive and extend" step).
inline int16_t GetBits(Reader& R, int s) {
    uint32_t v = R.Peek32() >> (32 - s);
    if ((v >> (s - 1)) == 0) v += uint32_t(1 - (1 << s));
    R.Skip(s);
    return int16_t(v);
}

}  // namespace ast_fast
