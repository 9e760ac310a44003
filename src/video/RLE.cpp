/*
 * Packs and expands run-length blocks between caller-owned buffers, with no state kept from call
 * to call. The packer counts byte values to pick its marker, then writes literals, short marker
 * items and run items; the expander takes the marker from byte 0 and reverses them, stopping early
 * when input or output runs out.
 */
#include "RLE.h"

#include <cstring>

unsigned int RLE_Uncompress(unsigned char* in, unsigned char* out, unsigned int insize, unsigned int outsize) {
    if (insize == 0) return 0;
    const unsigned char marker = in[0];
    unsigned int i = 1, o = 0;
    while (i < insize) {
        unsigned char s = in[i++];
        if (s != marker) {
            if (o == outsize) break;
            out[o++] = s;
            continue;
        }
        if (i >= insize) break;
        unsigned int c = in[i++];
        unsigned char v = marker;
        if (c >= 3) {
            if (c & 0x80) {
                if (i >= insize) break;
                // Long count: the bytes 0x81 0x2B give 0x12B = 299, so 300 copies.
                c = ((c & 0x7F) << 8) | in[i++];
            }
            if (i >= insize) break;
            v = in[i++];
        }
        unsigned int n = c + 1;
        // o never passes outsize, so this subtraction cannot wrap.
        if (n > outsize - o) {
            std::memset(out + o, v, outsize - o);
            o = outsize;
            break;
        }
        std::memset(out + o, v, n);
        o += n;
    }
    return o;
}

unsigned int RLE_Compress(unsigned char* in, unsigned char* out, unsigned int insize) {
    unsigned int freq[256] = {};
    for (unsigned int i = 0; i < insize; i++) freq[in[i]]++;
    unsigned int marker = 0;
    for (unsigned int b = 1; b < 256; b++)
        if (freq[b] < freq[marker]) marker = b;

    const unsigned char m = static_cast<unsigned char>(marker);
    unsigned int o = 0;
    out[o++] = m;
    unsigned int i = 0;
    while (i < insize) {
        const unsigned char v = in[i];
        unsigned int run = 1;
        while (i + run < insize && in[i + run] == v && run < 32768) run++;
        if (run >= 4) {
            // n is at least 3, which keeps run items apart from the short marker form, and at most
            // 32767, which fits the 15-bit count.
            unsigned int n = run - 1;
            out[o++] = m;
            if (n <= 127) {
                out[o++] = static_cast<unsigned char>(n);
            } else {
                out[o++] = static_cast<unsigned char>(0x80 | (n >> 8));
                out[o++] = static_cast<unsigned char>(n);
            }
            out[o++] = v;
        } else if (v == m) {
            // Up to three markers: M 00, M 01 or M 02.
            out[o++] = m;
            out[o++] = static_cast<unsigned char>(run - 1);
        } else {
            for (unsigned int k = 0; k < run; k++) out[o++] = v;
        }
        i += run;
    }
    return o;
}
