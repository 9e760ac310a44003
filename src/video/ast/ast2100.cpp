/*
 * Decodes a compressed video frame into 4-byte pixels and lists the blocks it touched. A frame
 * starts with a 4-byte header that sets sampling, quantisation and padded size; then either the
 * fast path or the reference loop here reads a 4-bit code per block and decodes a JPEG-style block
 * or a small-palette block. Both kinds draw from one bit reader and one sample buffer, so the bits
 * of a block must be consumed exactly, even when nothing is drawn. Quantiser tables outlive a
 * frame, while DC predictors, block position and palette start afresh with it.
 */
#include "ast2100.h"

#include <cstring>

#include "JpegStdTables.h"

namespace {

inline uint32_t LoadLE32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

// Idct8x8 indexes this at 384 + (x & 1023), which adds 128 and clamps: x = 0 gives 128, 128 to 511
// give 255, -512 to -129 (masked 512 to 895) give 0, and -1 (masked 1023) gives 127.
const uint8_t* ast2100::RangeLimit() {
    static const struct Table {
        uint8_t t[1408];
        Table() {
            memset(t, 0, 256);
            for (int i = 0; i < 256; i++) t[256 + i] = uint8_t(i);
            memset(t + 512, 255, 384);
            memset(t + 896, 0, 384);
            for (int i = 0; i < 128; i++) t[1280 + i] = uint8_t(i);
        }
    } table;
    return table.t;
}

ast2100::ast2100(unsigned char* stream, unsigned char* frame) : ASTDecode(stream, frame), path(kReference) {
    BuildTables();
    if (FastPathSupported()) {
        InitFast();
        path = kFast;
    }
}

ast2100::~ast2100() { FreeFast(); }

void ast2100::BuildTables() {
    for (int i = 0; i < 256; i++) {
        // Fixed-point video-range conversion, rounded to nearest: luma 16 maps to 0 and 235 to
        // 255. Entries outside that range go below 0 or above 255, so the sums need clamping
        // afterwards.
        tabY[i] = (76284 * (i - 16) + 32768) >> 16;
        tabCrToR[i] = (409 * (i - 128) + 128) >> 8;
        tabCbToB[i] = (516 * (i - 128) + 128) >> 8;
        tabCrToG[i] = (-208 * (i - 128) + 128) >> 8;
        tabCbToG[i] = (-100 * (i - 128) + 128) >> 8;
    }
    const jpegtk::HuffmanTable* shared = jpegtk::StdTables();
    htDC = shared;
    htAC = shared + 2;
    extendTab[0] = 0;
    for (int k = 1; k < 16; k++) extendTab[k] = int16_t(1 - (1 << k));
    extendTab[16] = 0;
    // Tables for selectors 0 / 0, so that a first frame whose luminance selector is 0xFF
    // (which matches the rebuild marker and builds nothing) still has defined tables.
    init_JPG_decoding();
    memset(coef, 0, sizeof coef);
    memset(samples, 0, sizeof samples);
}

void ast2100::init_JPG_decoding() {
    // Slots 0 and 1 hold the tables the header selects, slots 2 and 3 a fixed pair; Decompress
    // picks between them with its pair argument of 0 or 2. Selectors above 11 fall back to table
    // 0.
    const uint8_t* src[4] = {kLumaTables[lumaSel < 12 ? lumaSel : 0], kChromaTables[chromaSel < 12 ? chromaSel : 0],
                             kLumaTables[0], kChromaTables[0]};
    for (int s = 0; s < 4; s++) {
        for (int i = 0; i < 64; i++) {
            int q = src[s][i] * 16 / 16;
            if (q < 1) q = 1;
            if (q > 255) q = 255;
            // The volatile float makes each product round to single precision before the next one.
            // Wider or fused arithmetic could change the truncated multiplier, and with it decoded
            // samples.
            volatile float m = float(q) * jpegstd::kAanScale[i >> 3];
            m = m * jpegstd::kAanScale[i & 7];
            m = m * 65536.0f;
            qt[s][i] = int64_t(m);
        }
    }
}

// ---- bit reader ----

uint32_t ast2100::Word(uint64_t i) const {
    if (i < fullWords) return LoadLE32(streamPos + 4 * i);
    if (i == fullWords) return tailWord;
    return 0;  // past the payload the stream reads as zero bits
}

void ast2100::StartBits(const unsigned char* data, size_t bytes) {
    streamPos = const_cast<unsigned char*>(data);
    // Trailing bytes that make no whole word hold no usable bits (the bytes of a word come
    // low-order first), so the data ends with the last whole word.
    fullWords = bytes / 4;
    tailWord = 0;
    totalBits = uint64_t(fullWords) * 32;
    bitsUsed = 0;
    // window holds the next 32 stream bits with the first at the top, following the bits after
    // them, count how many of those are still valid, and wordIndex the next word to load.
    window = Word(0);
    following = Word(1);
    count = 32;
    wordIndex = 2;
}

void ast2100::updatereadbuf(uint32_t* win, uint32_t* fol, int32_t* cnt, int k) {
    // k must be 1 to 31, because the code below shifts by 32 - k. The count goes on rising past
    // the end of the data, which is how an overrun shows although the reads themselves just yield
    // zeros.
    bitsUsed += uint64_t(k);
    if (*cnt - k > 0) {
        *win = (*win << k) | (*fol >> (32 - k));
        *fol <<= k;
        *cnt -= k;
    } else {
        // following runs out here, so the next word supplies the rest. With 5 bits left and k =
        // 12, the window takes those 5 and the top 7 of w; following becomes w << 7 with 25 valid
        // bits.
        uint32_t w = Word(wordIndex++);
        *win = (*win << k) | ((*fol | (w >> *cnt)) >> (32 - k));
        *fol = w << (k - *cnt);
        *cnt = *cnt + 32 - k;
    }
}

void ast2100::skipKbits(int k) { updatereadbuf(&window, &following, &count, k); }

int16_t ast2100::getKbits(int k) {
    uint32_t v = window >> (32 - k);
    // JPEG sign extension: a clear top bit means a negative value. For k = 3, bits 101 give 5,
    // while 010 gives 2 - 7 = -5.
    if ((v & (1u << (k - 1))) == 0) v += uint32_t(int32_t(extendTab[k]));
    skipKbits(k);
    return int16_t(v);
}

int ast2100::DecodeSymbol(const jpegtk::HuffmanTable& t) {
    int L = t.lengths[window >> 16];
    uint32_t c = window >> (32 - L);
    skipKbits(L);
    // The distance from the first code of this length is the symbol's rank. The cast undoes the
    // sign of the int16_t storage, and the mask keeps the index inside values even for a prefix
    // that starts no code.
    return t.values[(((c - uint32_t(uint16_t(t.firstCode[L - 1]))) & 0xFF) << 8) + L];
}

// ---- block decoding ----

void ast2100::process_Huffman_data_unit(int dcTable, int acTable, int16_t* pred, int pos) {
    int s = DecodeSymbol(htDC[dcTable]);
    // The DC value is coded as a difference from the previous block of the same component, so a
    // block outside the frame must still be decoded to keep the predictor right.
    if (s > 0) *pred = int16_t(*pred + getKbits(s));
    coef[pos] = *pred;
    const jpegtk::HuffmanTable& ac = htAC[acTable];
    int k = 1;
    for (;;) {
        int sym = DecodeSymbol(ac);
        int r = sym >> 4;
        s = sym & 15;
        if (s > 0) {
            k += r;
            // The limit is tested after the store: k is at most 63 before the run, which adds up
            // to 15, so kZigzag is read up to index 78.
            coef[pos + kZigzag[k]] = getKbits(s);
            if (++k > 63) break;
        } else if (r == 15) {
            k += 16;
            if (k > 63) break;
        } else {
            // A zero size with a run other than 15 ends the block, and the remaining coefficients
            // keep the zeros Decompress put there.
            break;
        }
    }
}

void ast2100::IDCT_transform(const int16_t* c, uint8_t* out, int slot) const {
    const int64_t* m = qt[slot];
    // The multipliers carry 16 fraction bits, so the product needs 64 bits before the shift brings
    // it back to an integer.
    jpegtk::Idct8x8(c, out, RangeLimit(), [m](int16_t v, int i) { return int32_t((int64_t(v) * m[i]) >> 16); });
}

bool ast2100::BlockInFrame(int col, int row) const {
    // Positions count blocks, not pixels: 16 pixels a side in 4:2:0, otherwise 8. A negative
    // position turns into a huge unsigned value and fails the test.
    uint64_t s = yuv420 ? 16 : 8;
    return uint64_t(col) < frameW / s && uint64_t(row) < frameH / s;
}

namespace {
// Colour sums go through the range limit (index 256 + s), which covers sums down to -256;
// Y = 0 with Cb = 0 gives -19 - 258 = -277, below the table, so the sum is clamped
// directly: the same values over the table's range, 0 below it.
inline int Sat(int s) { return s < 0 ? 0 : s > 255 ? 255 : s; }

// Writes bytes 1..3 of pixel idx when the whole pixel lies inside the capacity.
inline void PutPixel(unsigned char* frame, size_t cap, uint64_t idx, int b, int g, int r) {
    if (idx * 4 + 4 > cap) return;
    unsigned char* p = frame + idx * 4;
    p[1] = uint8_t(b);
    p[2] = uint8_t(g);
    p[3] = uint8_t(r);
}
}  // namespace

void ast2100::YUVToRGB(int col, int row, const uint8_t* smp, unsigned char* frame) {
    if (!BlockInFrame(col, row) || frame == nullptr) return;
    if (!yuv420) {
        for (int r = 0; r < 8; r++)
            for (int c = 0; c < 8; c++) {
                int y = tabY[smp[r * 8 + c]], cb = smp[64 + r * 8 + c], cr = smp[128 + r * 8 + c];
                uint64_t idx = (uint64_t(8 * row + r)) * frameW + uint64_t(8 * col + c);
                PutPixel(frame, frameCapacity, idx, Sat(y + tabCbToB[cb]), Sat(y + tabCbToG[cb] + tabCrToG[cr]),
                         Sat(y + tabCrToR[cr]));
            }
    } else {
        for (int r = 0; r < 16; r++)
            for (int c = 0; c < 16; c++) {
                // Four luma blocks precede the chroma ones. Pixel r = 9, c = 3 reads luma block 2
                // at offset 8 + 3, and chroma offset 4 * 8 + 1, shared by a 2x2 group.
                int blk = 2 * (r / 8) + (c / 8);
                int y = tabY[smp[blk * 64 + (r % 8) * 8 + (c % 8)]];
                int cb = smp[256 + (r / 2) * 8 + (c / 2)], cr = smp[320 + (r / 2) * 8 + (c / 2)];
                uint64_t idx = (uint64_t(16 * row + r)) * frameW + uint64_t(16 * col + c);
                PutPixel(frame, frameCapacity, idx, Sat(y + tabCbToB[cb]), Sat(y + tabCbToG[cb] + tabCrToG[cr]),
                         Sat(y + tabCrToR[cr]));
            }
    }
}

int ast2100::Decompress(int col, int row, unsigned char* frame, int pair) {
    memset(coef, 0, sizeof coef);
    if (!yuv420) {
        process_Huffman_data_unit(compDC[0], compAC[0], &dcPred[0], 0);
        process_Huffman_data_unit(compDC[1], compAC[1], &dcPred[1], 64);
        process_Huffman_data_unit(compDC[2], compAC[2], &dcPred[2], 128);
        // All components are read before any is transformed, so a block cut off by the end of the
        // data leaves the frame untouched.
        if (Overran()) return 0;
        IDCT_transform(coef, samples, pair);
        IDCT_transform(coef + 64, samples + 64, pair + 1);
        IDCT_transform(coef + 128, samples + 128, pair + 1);
    } else {
        for (int b = 0; b < 4; b++) process_Huffman_data_unit(compDC[0], compAC[0], &dcPred[0], 64 * b);
        process_Huffman_data_unit(compDC[1], compAC[1], &dcPred[1], 256);
        process_Huffman_data_unit(compDC[2], compAC[2], &dcPred[2], 320);
        if (Overran()) return 0;
        for (int b = 0; b < 4; b++) IDCT_transform(coef + 64 * b, samples + 64 * b, pair);
        IDCT_transform(coef + 256, samples + 256, pair + 1);
        IDCT_transform(coef + 320, samples + 320, pair + 1);
    }
    YUVToRGB(col, row, samples, frame);
    return 1;
}

// ---- VQ blocks ----

void ast2100::VQ_Initialize(COLOR_CACHE* cache) {
    // Colours are packed as Y, Cb, Cr from the high byte down. With both chroma values at 128
    // these four are black, white and two greys.
    cache->color[0] = 0x008080;
    cache->color[1] = 0xFF8080;
    cache->color[2] = 0x808080;
    cache->color[3] = 0xC08080;
    for (int i = 0; i < 4; i++) cache->index[i] = uint8_t(i);
    cache->bitsPerCode = 0;
}

void ast2100::VQ_Decompress(int col, int row, unsigned char* frame, COLOR_CACHE* cache) {
    int colours = 1 << cache->bitsPerCode;
    for (int i = 0; i < colours; i++) {
        // An entry is a flag bit, a 2-bit slot and, if the flag is set, a 24-bit colour: 27 bits
        // or 3. Without the flag the slot keeps its colour from an earlier block of the frame.
        int slot = (window >> 29) & 3;
        cache->index[i] = uint8_t(slot);
        if (window >> 31) {
            cache->color[slot] = (window >> 5) & 0xFFFFFF;
            skipKbits(27);
        } else {
            skipKbits(3);
        }
    }
    uint8_t* y = samples;
    uint8_t* cb = samples + 64;
    uint8_t* cr = samples + 128;
    for (int p = 0; p < 64; p++) {
        int c = 0;
        // With a single colour the pixels have no codes in the stream, and a shift by 32 would be
        // undefined, so c stays 0.
        if (cache->bitsPerCode) {
            c = int(window >> (32 - cache->bitsPerCode));
            skipKbits(cache->bitsPerCode);
        }
        uint64_t v = cache->color[cache->index[c]];
        y[p] = uint8_t(v >> 16);
        cb[p] = uint8_t(v >> 8);
        cr[p] = uint8_t(v);
    }
    if (Overran()) return;
    WriteVq(col, row, frame);
}

void ast2100::WriteVq(int col, int row, unsigned char* frame) {
    if (!BlockInFrame(col, row) || frame == nullptr) return;
    if (!yuv420) {
        YUVToRGB(col, row, samples, frame);
        return;
    }
    // In a 4:2:0 frame the block covers 16x16 pixels: each colour code paints 2x2 pixels.
    const uint8_t* y = samples;
    const uint8_t* cb = samples + 64;
    const uint8_t* cr = samples + 128;
    for (int r = 0; r < 16; r++)
        for (int c = 0; c < 16; c++) {
            int p = (r / 2) * 8 + c / 2;
            int yy = tabY[y[p]];
            uint64_t idx = uint64_t(16 * row + r) * frameW + uint64_t(16 * col + c);
            PutPixel(frame, frameCapacity, idx, Sat(yy + tabCbToB[cb[p]]), Sat(yy + tabCbToG[cb[p]] + tabCrToG[cr[p]]),
                     Sat(yy + tabCrToR[cr[p]]));
        }
}

// ---- frame ----

void ast2100::InitParameter() {
    // Resetting prevLumaSel makes SetOptions rebuild the quantiser tables for this frame. Another
    // mode value leaves the sampling of the preceding frame in force.
    if (mode == 422) {
        yuv420 = 1;
        prevLumaSel = 0xFF;
    } else if (mode == 444) {
        yuv420 = 0;
        prevLumaSel = 0xFF;
    }
}

void ast2100::SetBuffer(uint16_t w, uint16_t h, uint8_t luma, uint8_t chroma) {
    frameW = w;
    frameH = h;
    lumaSel = luma;
    chromaSel = chroma;
}

int ast2100::SetOptions(ASTDecodeInfo& info) {
    if (info.feed != nullptr && info.feed->More(4) < 4) return 0;
    if (info.payloadLength < 4) return 0;  // not even a header
    const unsigned char* hdr = buffer;
    // The mode is stored high byte first: bytes 0x01 0xBC give 444.
    mode = uint32_t(hdr[2]) << 8 | hdr[3];
    info.encoding = 87;
    info.lumaSelector = hdr[0];
    info.chromaSelector = hdr[1];
    info.mode = mode;
    streamPos = buffer + 4;
    // This must come before the rounding below, which depends on yuv420.
    InitParameter();
    SetBuffer(info.width, info.height, hdr[0], hdr[1]);
    // Without an image the capacity is 0, and the reference loop then decodes with a null frame:
    // bits are consumed but no pixel is written.
    frameCapacity = imageData ? info.frameCapacity : 0;
    uint64_t s = yuv420 ? 16 : 8;
    // Rounds up to whole blocks, and this padded width is also the row stride of the output: 1080
    // becomes 1088 in 4:2:0.
    frameW = (frameW + s - 1) / s * s;
    frameH = (frameH + s - 1) / s * s;
    // Bounds the work on a stream that keeps sending blocks without an end code: 640x480 allows
    // 4800.
    blockBudget = frameW * frameH / 64;
    if (blockBudget < 4096) blockBudget = 4096;
    if (prevLumaSel != lumaSel) {
        init_JPG_decoding();
        prevLumaSel = lumaSel;
    }
    dcPred[0] = dcPred[1] = dcPred[2] = 0;
    blockCol = blockRow = 0;
    blockCount = 0;
    listFull = false;
    StartBits(streamPos, info.payloadLength - 4);
    return 1;
}

bool ast2100::MoveBlockIndex(UpdateBlocks_t& blocks) {
    int s = yuv420 ? 16 : 8;
    if (BlockInFrame(blockCol, blockRow) && blocks.rects != nullptr && !listFull) {
        if (blocks.count < kMaxUpdateBlocks) {
            UpdateBlock& e = blocks.rects[blocks.count++];
            // x and y are in blocks, while width and height are in pixels.
            e.x = int16_t(blockCol);
            e.y = int16_t(blockRow);
            e.width = e.height = int16_t(s);
        } else {
            // The list is full: one whole-frame entry says the same.
            blocks.rects[0] = UpdateBlock{-1, -1, 16, 16};
            blocks.count = 1;
            listFull = true;
        }
    }
    blockCol++;
    // Blocks without a position of their own follow in raster order, wrapping from the last row to
    // the first.
    if (uint64_t(blockCol) >= frameW / uint64_t(s)) {
        blockCol = 0;
        blockRow++;
        if (uint64_t(blockRow) >= frameH / uint64_t(s)) blockRow = 0;
    }
    return true;
}

int ast2100::decode(ASTDecodeInfo& info, UpdateBlocks_t& blocks) {
    if (!SetOptions(info)) return 0;
    if (path == kFast && fast != nullptr) return DecodeFast(blocks, info.feed);  // same bytes, faster
    return DecodeReference(blocks);
}

int ast2100::DecodeReference(UpdateBlocks_t& blocks) {
    COLOR_CACHE cache;
    VQ_Initialize(&cache);
    unsigned char* frame = frameCapacity ? imageData : nullptr;
    for (;;) {
        // Past the end the window reads as zeros, and 0 is a valid block code, so without this
        // test the loop would go on decoding blocks that are not in the data.
        if (bitsUsed + 4 > totalBits) return 0;  // the data ends without an end code
        uint32_t code = window >> 28;
        switch (code) {
        case 9:
        case 1:
        case 2:
        case 3:
        case 10:
        case 11: return 1;
        default: break;
        }
        // Bit 3 says that a position follows: 4 code bits, 8 of column and 8 of row make 20.
        if (code & 8) {
            blockCol = int32_t((window >> 20) & 0xFF);
            blockRow = int32_t((window >> 12) & 0xFF);
            skipKbits(20);
        } else {
            skipKbits(4);
        }
        switch (code & 7) {
        case 0: Decompress(blockCol, blockRow, frame, 0); break;
        case 4: Decompress(blockCol, blockRow, frame, 2); break;
        default:
            // Only 5, 6 and 7 get here, giving 0, 1 or 2 bits per pixel and so 1, 2 or 4 colours.
            // Code 13 is thus a positioned block of one colour.
            cache.bitsPerCode = uint8_t((code & 7) - 5);
            VQ_Decompress(blockCol, blockRow, frame, &cache);
            break;
        }
        // Tested before MoveBlockIndex so that an incomplete block is not reported as updated.
        if (Overran()) return 0;  // the block needed bits beyond the payload
        MoveBlockIndex(blocks);
        if (++blockCount > blockBudget) return 0;
    }
}
