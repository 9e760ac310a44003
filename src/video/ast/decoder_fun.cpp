/*
 * Decodes a JPEG-style bit stream one 8x8 data unit at a time. init_jpg_table runs first, since it
 * allocates the multiplier slots that init_JPG_decoding fills from the choices stored by
 * set_QuantLevel. After Set_bufferCondiction, process_Huffman_data_unit advances the reader and
 * leaves coefficients in DCT_coeff, ready for IDCT_transform with a slot. Reader state is per
 * object, but multipliers and colour tables are static, so refilling them affects other instances
 * too.
 */
#include "decoder_fun.h"

#include <cmath>
#include <cstring>

#include "JpegStdTables.h"
#include "ast2100.h"

const jpegtk::HuffmanTable* decoder_fun::HTDC = nullptr;
const jpegtk::HuffmanTable* decoder_fun::HTAC = nullptr;
float* decoder_fun::QT[4] = {nullptr, nullptr, nullptr, nullptr};
int32_t decoder_fun::m_Y[256], decoder_fun::m_CrToR[256], decoder_fun::m_CbToB[256], decoder_fun::m_CrToG[256],
    decoder_fun::m_CbToG[256];
uint8_t* decoder_fun::rlimit_table = nullptr;

namespace {

inline uint32_t LoadLE32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
}  // namespace

decoder_fun::decoder_fun() {
    for (int i = 0; i < 3; i++) {
        compDC[i] = compAC[i] = compQuant[i] = i ? 1 : 0;
    }
    // Offset for a k-bit magnitude whose top bit is 0: -1 for k = 1, -7 for k = 3. From k = 16 on
    // it wraps to 1, which gives the same low 16 bits.
    for (int k = 1; k <= 18; k++) extend[k - 1] = int16_t(int32_t(1.0 - std::pow(2.0, double(k))));
    memset(DCT_coeff, 0, sizeof DCT_coeff);
}

void decoder_fun::init_jpg_table() {
    for (int s = 0; s < 4; s++)
        if (QT[s] == nullptr) QT[s] = new float[64]();
    if (rlimit_table == nullptr) rlimit_table = const_cast<uint8_t*>(ast2100::RangeLimit()) + 256;
    for (int i = 0; i < 256; i++) {
        m_Y[i] = i;
        m_CrToR[i] = (409 * (i - 128) + 128) >> 8;
        m_CbToB[i] = (516 * (i - 128) + 128) >> 8;
        // At i = 128 this term is 0 and the Cb one is 32768, so their sum carries a single
        // rounding half for 16 fraction bits.
        m_CrToG[i] = 6815744 - 53248 * i;
        m_CbToG[i] = 3309568 - 25600 * i;
    }
    HTDC = jpegtk::StdTables();
    HTAC = jpegtk::StdTables() + 2;
}

void decoder_fun::set_QuantLevel(uint32_t flag, uint32_t normal, uint32_t alternate, uint32_t d0, uint32_t d1,
                                 uint32_t d2, uint32_t d3) {
    chromaUsesLuma = flag;
    normalSel = normal;
    altSel = alternate;
    scaleDivisor[0] = d0;
    scaleDivisor[1] = d1;
    scaleDivisor[2] = d2;
    scaleDivisor[3] = d3;
}

int decoder_fun::init_JPG_decoding() {
    const uint32_t n = normalSel & 7, a = altSel & 7;
    const uint8_t* src[4] = {ast2100::kLumaTables[n],
                             chromaUsesLuma ? ast2100::kLumaTables[n] : ast2100::kChromaTables[n],
                             ast2100::kLumaTables[a],
                             chromaUsesLuma ? ast2100::kLumaTables[a] : ast2100::kChromaTables[a]};
    for (int s = 0; s < 4; s++) {
        int d = int(scaleDivisor[s] & 0xFF);
        if (d == 0) d = 16;  // never a division by zero
        for (int i = 0; i < 64; i++) {
            // Divisor 16 keeps the table value and 8 doubles it: 20 * 16 / 8 = 40.
            int q = src[s][i] * 16 / d;
            if (q <= 0) q = 1;
            if (q > 255) q = 255;
            // volatile forces rounding to float after each product, so extra precision or fusing
            // cannot change the multipliers.
            volatile float m = jpegstd::kAanScale[i >> 3] * jpegstd::kAanScale[i & 7];
            m = m * float(q);
            QT[s][i] = m;
        }
    }
    return 1;
}

// ---- bit reader ----

uint32_t decoder_fun::Word(uint64_t i) const { return i < words ? LoadLE32(Buffer + 4 * i) : 0; }

void decoder_fun::Set_bufferCondiction(uint32_t window, uint32_t following, uint32_t, const unsigned char* data,
                                       uint64_t wordIndex, int32_t count, uint64_t dataWords) {
    codebuf = window;
    newbuf = following;
    Buffer = data;
    index = wordIndex;
    newbits = count;
    words = dataWords;
    bitsUsed = 0;
}

void decoder_fun::skipKbits(int k) {
    bitsUsed += uint64_t(k);
    // newbits counts the unread bits at the top of newbuf, with zeros below them, and stays within
    // 1 to 32 so the shifts are defined. With newbits 5 and k 8, the window takes those 5 bits and
    // 3 from the next word, leaving 29.
    if (newbits - k > 0) {
        codebuf = (codebuf << k) | (newbuf >> (32 - k));
        newbuf <<= k;
        newbits -= k;
    } else {
        uint32_t w = Word(index++);
        codebuf = (codebuf << k) | ((newbuf | (w >> newbits)) >> (32 - k));
        newbuf = w << (k - newbits);
        newbits = newbits + 32 - k;
    }
}

int16_t decoder_fun::getKbits(int k) {
    uint32_t v = codebuf >> (32 - k);
    if ((v & (1u << (k - 1))) == 0) v += uint32_t(int32_t(extend[k - 1]));
    skipKbits(k);
    return int16_t(v);
}

// ---- data units ----

void decoder_fun::process_Huffman_data_unit(int dcTable, int acTable, int16_t* pred) {
    // A run of 15 from k = 63 writes index 78; entries from 64 on are dropped.
    int16_t work[80];
    memset(work, 0, sizeof work);
    auto symbol = [this](const jpegtk::HuffmanTable& t, int* sym) {
        for (int L = 1; L <= 16; L++) {
            uint32_t c = codebuf >> (32 - L);
            int32_t first = uint16_t(t.firstCode[L - 1]), last = uint16_t(t.lastCode[L - 1]);
            if (t.bits[L - 1] != 0 && int32_t(c) >= first && int32_t(c) <= last) {
                skipKbits(L);
                *sym = t.values[(((c - uint32_t(first)) & 0xFF) << 8) + L];
                return true;
            }
        }
        return false;  // no code: nothing consumed
    };
    int s = 0;
    if (symbol(HTDC[dcTable], &s)) {
        if (s > 0) *pred = int16_t(*pred + getKbits(s));
        work[0] = *pred;
    }
    const jpegtk::HuffmanTable& ac = HTAC[acTable];
    int k = 1;
    while (k < 64) {
        int sym;
        if (!symbol(ac, &sym)) {
            // Nothing was consumed, so the same window fails again until k is 64 and the remaining
            // coefficients stay zero.
            k++;
            continue;
        }
        int r = sym >> 4;
        s = sym & 15;
        if (s > 0) {
            // Symbol 0x23 at k = 1 skips two zeros, stores a 3-bit value at 3 and continues at 4.
            work[k + r] = getKbits(s);
            k += r + 1;
        } else if (sym == 0x00) {
            break;
        } else if (r == 15) {
            k += 16;
        } else {
            k++;  // no such symbol in the tables; moving on keeps the loop finite
        }
    }
    for (int z = 0; z < 64; z++) DCT_coeff[ast2100::kZigzag[z]] = work[z];
}

void decoder_fun::IDCT_transform(const int16_t* c, uint8_t* out, int slot) const {
    const float* m = QT[slot];
    // The product is truncated towards zero, not rounded.
    jpegtk::Idct8x8(c, out, ast2100::RangeLimit(), [m](int16_t v, int i) { return int32_t(float(v) * m[i]); });
}
