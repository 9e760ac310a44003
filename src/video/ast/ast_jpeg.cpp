/*
 * Decodes one frame of 16x16 blocks. An 8-byte big-endian header gives the block count and
 * quantiser options; the little-endian words after it pass through a 32-bit window. For each
 * block, decode reads a command, Decompress turns six data units into samples and writes colours
 * to bytes 1-3 of each pixel, and ScreenResolution then moves them down to bytes 0-2. The fast
 * path replaces this loop but starts from the same prepared state.
 */
#include "ast_jpeg.h"

#include <cstring>

#include "ast_jpeg_fast.h"
#include "decoder_fun.h"

uint32_t ast_jpeg::flag = 1;

namespace {
inline uint32_t LoadLE32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint32_t LoadBE32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
// The range limit at 256 + s, which covers sums down to -256; the sums of this format reach
// -258, so negative sums are clamped directly (0, as the table gives).
inline uint8_t Limit(int s) { return uint8_t(s < 0 ? 0 : s > 255 ? 255 : s); }

// The decoding of one frame is shared by the whole process (tables and per-block state).
uint8_t gSamples[384];
}  // namespace

ast_jpeg::ast_jpeg(unsigned char* stream, unsigned char* frame) : ASTDecode(stream, frame) {
    if (FastPathSupported()) path = kFast;
}


// Words past the payload read as zero, so the reader can run over the end; bitsUsed is what
// reveals it.
uint32_t ast_jpeg::Word(uint64_t i) const { return i < dataWords ? LoadLE32(data + 4 * i) : 0; }

// following holds its count unread bits at the top, with zeros below. k must be 1 to 31, since a
// shift by 32 is undefined. Example: with count = 10 and k = 16, the window takes 10 bits from
// following and 6 from the new word, leaving count = 26.
void ast_jpeg::updatereadbuf(int k) {
    bitsUsed += uint64_t(k);
    if (count - k > 0) {
        window = (window << k) | (following >> (32 - k));
        following <<= k;
        count -= k;
    } else {
        uint32_t w = Word(wordIndex++);
        window = (window << k) | ((following | (w >> count)) >> (32 - k));
        following = w << (k - count);
        count = count + 32 - k;
    }
}

void ast_jpeg::SetOptions(ASTDecodeInfo& info) {
    // Rounded up to whole blocks: a height of 1080 becomes 1088.
    frameW = (uint64_t(uint16_t(int16_t(info.width))) + 15) / 16 * 16;
    frameH = (uint64_t(uint16_t(int16_t(info.height))) + 15) / 16 * 16;
    for (int i = 0; i < 3; i++) compDC[i] = compAC[i] = i ? 1 : 0;
    dcPred[0] = dcPred[1] = dcPred[2] = 0;
    frameCapacity = imageData ? info.frameCapacity : 0;
}

void ast_jpeg::YUVToRGB(int col, int row, const uint8_t* s, unsigned char* frame, const decoder_fun& fun) {
    if (frame == nullptr || !InFrame(col, row)) return;  // outside the frame: data consumed, nothing drawn
    for (int r = 0; r < 16; r++)
        for (int c = 0; c < 16; c++) {
            uint64_t idx = (uint64_t(16 * row + r)) * frameW + uint64_t(16 * col + c);
            if (idx > kMaxPixelIndex || idx * 4 + 4 > frameCapacity) continue;
            // Luma is four 64-sample units, chroma one sample per 2x2 pixels. Example: r = 9, c =
            // 3 reads luma 128 + 8 + 3 = 139 and cb 256 + 32 + 1 = 289.
            int y = fun.get_Y(s[(2 * (r / 8) + (c / 8)) * 64 + (r % 8) * 8 + (c % 8)]);
            int cb = s[256 + (r / 2) * 8 + (c / 2)], cr = s[320 + (r / 2) * 8 + (c / 2)];
            unsigned char* p = frame + idx * 4;
            p[1] = Limit(y + fun.get_CbtoB(cb));
            p[2] = Limit(y + ((fun.get_CbtoG(cb) + fun.get_CrtoG(cr)) >> 16));
            p[3] = Limit(y + fun.get_CrtoR(cr));
        }
}

void ast_jpeg::Decompress(int col, int row, unsigned char* frame, int pair, decoder_fun& fun) {
    // The bit reader's state moves into fun for the six units and must be copied back afterwards,
    // or the next command would be read from the old position.
    fun.Set_bufferCondiction(window, following, 0, data, wordIndex, count, dataWords);
    for (int b = 0; b < 6; b++) {
        // Units 0-3 are luma and share one DC predictor; 4 and 5 are the chroma components, each
        // with its own.
        int comp = b < 4 ? 0 : b - 3;
        fun.process_Huffman_data_unit(compDC[comp], compAC[comp], &dcPred[comp]);
        fun.IDCT_transform(fun.get_DCT(), gSamples + 64 * b, pair + (comp ? 1 : 0));
    }
    window = fun.get_codebuf();
    following = fun.get_newbuf();
    count = fun.get_newbits();
    wordIndex = fun.get_index();
    bitsUsed += fun.bitsUsed;
    if (bitsUsed > dataWords * 32) return;  // needed bits beyond the payload: not drawn
    YUVToRGB(col, row, gSamples, frame, fun);
}

void ast_jpeg::MoveBlockIndex() {
    blockCol++;
    if (uint64_t(blockCol) >= frameW / 16) {
        blockCol = 0;
        blockRow++;
        if (uint64_t(blockRow) >= frameH / 16) blockRow = 0;
    }
    blockCounter += 256;
}

// Works on prevCol and prevRow because MoveBlockIndex has already advanced. It must run once per
// drawn block, as a second pass would shift the colours again.
void ast_jpeg::ScreenResolution() {
    if (imageData == nullptr || !InFrame(prevCol, prevRow)) return;
    for (int r = 0; r < 16; r++)
        for (int c = 0; c < 16; c++) {
            uint64_t idx = (uint64_t(16 * prevRow + r)) * frameW + uint64_t(16 * prevCol + c);
            uint64_t off = idx * 4;
            if (off + 3 >= kLayoutBytes || off + 4 > frameCapacity) continue;
            unsigned char* p = imageData + off;
            // Ascending order matters: each byte is read before it is overwritten.
            p[0] = p[1];
            p[1] = p[2];
            p[2] = p[3];
            p[3] = 0;
        }
}

int ast_jpeg::decode(ASTDecodeInfo& info, UpdateBlocks_t&) {
    SetOptions(info);
    decoder_fun fun;
    if (info.payloadLength < 8) return 0;  // no block count and options
    const uint32_t n = LoadBE32(buffer), opt = LoadBE32(buffer + 4);
    chromaUsesLuma = opt >> 31;
    uint32_t altDiv = (opt >> 24) & 0x1F, normDiv = (opt >> 16) & 0x1F;
    // A divisor field of 0 stands for 16.
    if (altDiv == 0) altDiv = 16;
    if (normDiv == 0) normDiv = 16;
    altSel = (opt >> 21) & 7;
    normalSel = (opt >> 8) & 7;
    divisor[0] = divisor[1] = normDiv;
    divisor[2] = divisor[3] = altDiv;
    fun.set_QuantLevel(chromaUsesLuma, normalSel, altSel, divisor[0], divisor[1], divisor[2], divisor[3]);
    if (flag == 1) {
        decoder_fun::init_jpg_table();
        flag = 0;
    }
    fun.init_JPG_decoding();
    blockCol = blockRow = 0;
    blockCounter = 0;
    data = buffer + 8;
    // Only whole words count: a payload of 18 bytes gives 2 words, and the last 2 bytes are
    // ignored.
    dataWords = (info.payloadLength - 8) / 4;
    bitsUsed = 0;
    window = Word(0);
    following = Word(1);
    count = 32;
    wordIndex = 2;
    unsigned char* frame = frameCapacity ? imageData : nullptr;
    // Support is tested again because SetPath can select kFast on any CPU. The branch comes after
    // the setup since the fast decoder reads the same data bounds, predictors and static tables.
    if (path == kFast && FastPathSupported()) return AstJpegFast::Decode(*this, frame);  // same bytes, faster
    for (uint32_t i = 0; i < n; i++) {
        // A block count beyond the data would read zero bits for ever: stop at the end.
        if (bitsUsed + 2 > dataWords * 32) return 0;
        uint32_t code = window >> 30;
        if (code >= 2) {
            // Codes 2 and 3 carry a position, 2 + 7 + 7 = 16 bits; the others continue at the next
            // block. Example: a window of 0x82830000 is code 2, column 5, row 3.
            blockCol = int32_t((window >> 23) & 0x7F);
            blockRow = int32_t((window >> 16) & 0x7F);
        }
        prevCol = blockCol;
        prevRow = blockRow;
        updatereadbuf(code >= 2 ? 16 : 2);
        Decompress(blockCol, blockRow, frame, (code & 1) ? 0 : 2, fun);
        // The overrunning block was not drawn, so it must not reach ScreenResolution; earlier
        // blocks stay in the image.
        if (bitsUsed > dataWords * 32) return 0;
        MoveBlockIndex();
        ScreenResolution();
    }
    return 1;
}
