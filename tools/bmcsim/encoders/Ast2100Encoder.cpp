/*
 * Turns RGB images into two block-based video streams, either whole or as just the blocks that
 * differ from a previous frame. Both encoders pad the picture to whole blocks, convert it to
 * YCbCr, and let libjpeg do the DCT and quantisation by compressing to a JPEG in memory and
 * reading its coefficients back. EncodeUnit then Huffman-codes those coefficients again into the
 * stream's own bit layout through BitWriter. Block order matters, since DC predictors, the implied
 * next position and, in the first encoder, a four-colour cache carry over from block to block
 * within one call. Synthetic test pictures and the factories that check option strings and
 * register both encoders are here too.
 */
#include "Ast2100Encoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <jpeglib.h>

#include "video/ast/JpegStdTables.h"
#include "video/ast/ast2100.h"

namespace bmcsim {

// Integer fixed-point conversion, scaled by 256, with the 128 added for rounding. Luma spans 16 to
// 235: white gives (220 * 255 + 128) >> 8 = 219, plus 16 = 235, while black gives 16 with both
// chroma values at 128.
void Ast2100RgbToYcc(uint32_t rgb, uint8_t& y, uint8_t& cb, uint8_t& cr) {
    int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    auto clamp = [](int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
    y = clamp(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
    cb = clamp(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
    cr = clamp(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
}

namespace {

// The pub member has to stay first: libjpeg passes back a pointer to it, and ErrExit casts that
// pointer to the whole struct to reach the jump buffer.
struct JpegErr {
    jpeg_error_mgr pub;
    jmp_buf jb;
};
// libjpeg requires error_exit not to return, so this jumps to the setjmp of the function that is
// running the codec, which cleans up and returns false.
void ErrExit(j_common_ptr c) { longjmp(reinterpret_cast<JpegErr*>(c->err)->jb, 1); }
void Silent(j_common_ptr, int) {}

// Compresses interleaved YCbCr (w x h, multiples of the MCU) with the given tables.
bool CompressYcc(const uint8_t* ycc, int w, int h, bool yuv420, const uint8_t* lumQ, const uint8_t* chrQ,
                 unsigned char** out, unsigned long* outSize) {
    jpeg_compress_struct ci;
    JpegErr err;
    ci.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrExit;
    // Control comes back here with a non-zero value when libjpeg reports a fatal error in a later
    // call.
    if (setjmp(err.jb)) {
        jpeg_destroy_compress(&ci);
        return false;
    }
    jpeg_create_compress(&ci);
    // With *out null on entry, libjpeg allocates the buffer with malloc, and the caller has to
    // free it.
    jpeg_mem_dest(&ci, out, outSize);
    ci.image_width = JDIMENSION(w);
    ci.image_height = JDIMENSION(h);
    ci.input_components = 3;
    ci.in_color_space = JCS_YCbCr;
    jpeg_set_defaults(&ci);
    jpeg_set_colorspace(&ci, JCS_YCbCr);
    // Set after jpeg_set_colorspace, which fills in its own sampling factors. Luma 2 x 2 against
    // chroma 1 x 1 gives 4:2:0, with four luma blocks per MCU; all ones gives 4:4:4.
    ci.comp_info[0].h_samp_factor = ci.comp_info[0].v_samp_factor = yuv420 ? 2 : 1;
    for (int c = 1; c < 3; c++) ci.comp_info[c].h_samp_factor = ci.comp_info[c].v_samp_factor = 1;
    unsigned int l[64], q[64];
    for (int i = 0; i < 64; i++) {
        l[i] = lumQ[i];
        q[i] = chrQ[i];
    }
    // A scale of 100 percent keeps the entries as given, and TRUE limits them to the baseline
    // range of 1 to 255. Slot 0 serves luma and slot 1 both chroma components.
    jpeg_add_quant_table(&ci, 0, l, 100, TRUE);
    jpeg_add_quant_table(&ci, 1, q, 100, TRUE);
    ci.dct_method = JDCT_ISLOW;
    ci.optimize_coding = FALSE;
    jpeg_start_compress(&ci, TRUE);
    while (ci.next_scanline < ci.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(ycc + size_t(ci.next_scanline) * w * 3);
        jpeg_write_scanlines(&ci, &row, 1);
    }
    jpeg_finish_compress(&ci);
    jpeg_destroy_compress(&ci);
    return true;
}

// Quantised coefficients of one component, natural order, 64 per block.
struct Plane {
    // Size in blocks, not pixels; block() uses bw as its row stride.
    int bw = 0, bh = 0;
    std::vector<int16_t> c;
    const int16_t* block(int x, int y) const { return &c[(size_t(y) * bw + x) * 64]; }
};

// Undoes only the JPEG's entropy coding, with no dequantisation or inverse DCT, so the values are
// exactly the quantised ones CompressYcc produced. Expects three components, and on failure the
// planes may be partly filled.
bool ReadCoefficients(const unsigned char* jpg, unsigned long n, Plane planes[3]) {
    jpeg_decompress_struct ci;
    JpegErr err;
    ci.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrExit;
    err.pub.emit_message = Silent;
    if (setjmp(err.jb)) {
        jpeg_destroy_decompress(&ci);
        return false;
    }
    jpeg_create_decompress(&ci);
    jpeg_mem_src(&ci, jpg, n);
    jpeg_read_header(&ci, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&ci);
    for (int c = 0; c < 3; c++) {
        jpeg_component_info* comp = &ci.comp_info[c];
        Plane& p = planes[c];
        p.bw = int(comp->width_in_blocks);
        p.bh = int(comp->height_in_blocks);
        p.c.assign(size_t(p.bw) * p.bh * 64, 0);
        for (int by = 0; by < p.bh; by++) {
            // The returned row pointer is good only until the next access to the array, so the
            // blocks are copied out at once.
            JBLOCKARRAY rows =
                (*ci.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&ci), arrays[c], JDIMENSION(by), 1, FALSE);
            for (int bx = 0; bx < p.bw; bx++)
                for (int k = 0; k < 64; k++) p.c[(size_t(by) * p.bw + bx) * 64 + k] = rows[0][bx][k];
        }
    }
    jpeg_finish_decompress(&ci);
    jpeg_destroy_decompress(&ci);
    return true;
}

// MSB-first bits packed into 32-bit words stored little-endian.
class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& o) : out(o) {}
    // Takes up to 32 bits and ignores those of v above the count. Fewer than 32 bits are pending
    // between calls, so at most 63 live bits sit in acc; older ones above them were already
    // written and are cut off by the cast to 32 bits.
    void put(uint32_t v, int bits) {
        if (bits == 0) return;
        acc = (acc << bits) | (uint64_t(v) & ((uint64_t(1) << bits) - 1));
        n += bits;
        while (n >= 32) {
            uint32_t w = uint32_t(acc >> (n - 32));
            for (int i = 0; i < 4; i++) out.push_back(uint8_t(w >> (8 * i)));
            n -= 32;
        }
    }
    // Fills the last word with zero bits; an already complete word adds nothing. A lone put(9, 4)
    // and flush make the word 0x90000000, stored as 00 00 00 90.
    void flush() {
        if (n > 0) put(0, 32 - n);
    }

private:
    std::vector<uint8_t>& out;
    uint64_t acc = 0;
    int n = 0;
};

// Canonical JPEG code table indexed by symbol, built from the number of codes per length and the
// symbols in code order. Size 0 marks a symbol without a code, for which put() would write
// nothing.
struct HuffCode {
    uint16_t code[256];
    uint8_t size[256];
    HuffCode(const uint8_t* bits, const uint8_t* vals) {
        memset(size, 0, sizeof size);
        memset(code, 0, sizeof code);
        uint32_t c = 0;
        int k = 0;
        for (int L = 1; L <= 16; L++) {
            for (int j = 0; j < bits[L - 1]; j++, k++, c++) {
                code[vals[k]] = uint16_t(c);
                size[vals[k]] = uint8_t(L);
            }
            // Moving to the next length appends a zero bit to the next free code. With counts 0,
            // 2, 1 the codes are 00, 01 and then 100: c is 2 after the second length and doubles
            // to 4.
            c <<= 1;
        }
    }
};

// Table 0 is luma and any other value chroma. The statics are built once, on the first call, and
// shared by all encoders.
const HuffCode& DcCode(int t) {
    static const HuffCode lum(jpegstd::kDcLumBits, jpegstd::kDcLumVals), chr(jpegstd::kDcChrBits, jpegstd::kDcChrVals);
    return t ? chr : lum;
}
const HuffCode& AcCode(int t) {
    static const HuffCode lum(jpegstd::kAcLumBits, jpegstd::kAcLumVals), chr(jpegstd::kAcChrBits, jpegstd::kAcChrVals);
    return t ? chr : lum;
}

// The number of bits in the absolute value: 0 gives 0, and both 5 and -5 give 3.
int Category(int v) {
    int a = v < 0 ? -v : v, n = 0;
    while (a) {
        n++;
        a >>= 1;
    }
    return n;
}

// Writes the s low bits, with negatives lowered by one so that their top bit is 0 and the sign can
// be told from it. With s = 3, 5 is written as 101 and -5 as 010, the low bits of -6.
void PutMagnitude(BitWriter& bw, int v, int s) {
    if (s) bw.put(uint32_t(v < 0 ? v - 1 : v), s);
}

// Codes one 8 x 8 block as a DC difference followed by run and size symbols for the AC values. It
// updates pred, so blocks must be coded in the order in which they are sent, with a separate pred
// for each component.
void EncodeUnit(BitWriter& bw, const int16_t* blk, int table, int16_t& pred) {
    const HuffCode& dc = DcCode(table);
    const HuffCode& ac = AcCode(table);
    int diff = int16_t(blk[0] - pred);
    pred = blk[0];
    int s = Category(diff);
    bw.put(dc.code[s], dc.size[s]);
    PutMagnitude(bw, diff, s);
    int run = 0;
    for (int k = 1; k < 64; k++) {
        // Blocks are stored in natural order, while runs of zeros are counted along the zigzag
        // scan.
        int v = blk[ast2100::kZigzag[k]];
        if (v == 0) {
            run++;
            continue;
        }
        // A symbol has four bits for the run, so each 16 surplus zeros take a 0xF0 symbol. Twenty
        // zeros before a 3 give one 0xF0, then run 4 and size 2, symbol 0x42, and the bits 11.
        while (run > 15) {
            bw.put(ac.code[0xF0], ac.size[0xF0]);
            run -= 16;
        }
        s = Category(v);
        int sym = (run << 4) | s;
        bw.put(ac.code[sym], ac.size[sym]);
        PutMagnitude(bw, v, s);
        run = 0;
    }
    // Trailing zeros collapse into one end-of-block symbol, which is left out when the last
    // coefficient in the scan is non-zero.
    if (run > 0) bw.put(ac.code[0x00], ac.size[0x00]);
}

}  // namespace

// Returns the complete stream, or an empty vector when the image is empty or equals prev. Counters
// and kept JPEGs describe this call alone. Throws on an oversized image or a libjpeg failure.
std::vector<uint8_t> Ast2100Encoder::encode(const Image& img, const Image* prev) {
    const int s = blockSize();
    // Rounds up to whole blocks: with 16-pixel blocks a width of 1366 becomes 1376.
    const int W = (img.width + s - 1) / s * s, H = (img.height + s - 1) / s * s;
    jpegBlocks = vqBlocks = explicitBlocks = 0;
    jpegs[0].clear();
    jpegs[1].clear();
    if (img.width <= 0 || img.height <= 0) return {};
    if (img.width > maxWidth() || img.height > maxHeight()) throw std::invalid_argument("ast2100: image too large");
    // Repeats the last column and row beyond the image edge, so partial blocks gain no artificial
    // contrast.
    auto padded = [&](const Image& im, int x, int y) {
        return im.at(x < im.width ? x : im.width - 1, y < im.height ? y : im.height - 1);
    };
    std::vector<uint32_t> rgb(size_t(W) * H);
    std::vector<uint8_t> ycc(size_t(W) * H * 3);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            uint32_t p = padded(img, x, y);
            // The exact RGB is kept beside the YCbCr because the colour count below compares
            // source pixels.
            rgb[size_t(y) * W + x] = p;
            uint8_t* q = &ycc[(size_t(y) * W + x) * 3];
            Ast2100RgbToYcc(p, q[0], q[1], q[2]);
        }

    // Which blocks to send.
    const int cols = W / s, rows = H / s;
    // Everything counts as changed unless prev has the same size; with another size the block
    // grids would not correspond.
    std::vector<uint8_t> changed(size_t(cols) * rows, 1);
    if (prev != nullptr && prev->width == img.width && prev->height == img.height) {
        bool any = false;
        for (int by = 0; by < rows; by++)
            for (int bx = 0; bx < cols; bx++) {
                bool diff = false;
                for (int y = by * s; y < by * s + s && !diff; y++)
                    for (int x = bx * s; x < bx * s + s; x++)
                        if (padded(img, x, y) != padded(*prev, x, y)) {
                            diff = true;
                            break;
                        }
                changed[size_t(by) * cols + bx] = diff;
                any |= diff;
            }
        if (!any) return {};
    }

    // Coefficients for each table pair in use.
    const uint8_t* lumT[2] = {ast2100::kLumaTables[opt.lumaSel >= 0 && opt.lumaSel < 12 ? opt.lumaSel : 0],
                              ast2100::kLumaTables[0]};
    const uint8_t* chrT[2] = {ast2100::kChromaTables[opt.chromaSel >= 0 && opt.chromaSel < 12 ? opt.chromaSel : 0],
                              ast2100::kChromaTables[0]};
    Plane planes[2][3];
    for (int p = 0; p < 2; p++) {
        // A fixed pair of 0 or 2 needs just one compression, and a negative one needs both. The
        // planes of a skipped pair stay empty, so no block may refer to them.
        if (opt.pair >= 0 && opt.pair != p * 2) continue;
        unsigned char* buf = nullptr;
        unsigned long len = 0;
        bool ok = CompressYcc(ycc.data(), W, H, opt.yuv420, lumT[p], chrT[p], &buf, &len);
        if (ok) {
            jpegs[p].assign(buf, buf + len);
            ok = ReadCoefficients(buf, len, planes[p]);
        }
        // Freed on success and failure alike; jpegs[p] holds its own copy.
        free(buf);
        if (!ok) throw std::runtime_error("ast2100: libjpeg failed");
    }

    std::vector<uint8_t> out;
    out.push_back(uint8_t(opt.lumaSel));
    out.push_back(uint8_t(opt.chromaSel));
    // 4:2:0 is written as the number 422, high byte first: 01 A6. 4:4:4 gives 01 BC.
    uint16_t mode = opt.yuv420 ? 422 : 444;
    out.push_back(uint8_t(mode >> 8));
    out.push_back(uint8_t(mode));
    BitWriter bw(out);

    // Recent colours as Y, Cb and Cr packed into 24 bits. A decoder has to start from the same
    // four values and make the same replacements, or the slot numbers sent later would name other
    // colours.
    uint64_t cache[4] = {0x008080, 0xFF8080, 0x808080, 0xC08080};
    int lastUse[4] = {0, 0, 0, 0};
    int clock = 0;
    // Shared by the blocks of both table pairs and left alone by VQ blocks, so the next
    // coefficient block continues from the last one sent.
    int16_t pred[3] = {0, 0, 0};
    int nextCol = 0, nextRow = 0;
    for (int by = 0; by < rows; by++)
        for (int bx = 0; bx < cols; bx++) {
            if (!changed[size_t(by) * cols + bx]) continue;
            // A position is sent only after a gap. If blocks 0, 1, 5 and 6 of the first row
            // changed, 5 carries its position and the others are implied.
            bool explicitPos = bx != nextCol || by != nextRow;
            explicitBlocks += explicitPos;

            // Few colours: a VQ block.
            uint32_t colours[4];
            int ncol = 0;
            // Restricted to 4:4:4, as the index loop below works on 8 x 8 pixels.
            bool vq = opt.vq && !opt.yuv420;
            // Collects distinct colours in order of first appearance; a fifth one clears vq, which
            // ends both loops.
            for (int y = 0; y < s && vq; y++)
                for (int x = 0; x < s && vq; x++) {
                    uint32_t p = rgb[size_t(by * s + y) * W + bx * s + x];
                    int i = 0;
                    while (i < ncol && colours[i] != p) i++;
                    if (i == ncol) {
                        if (ncol == 4)
                            vq = false;
                        else
                            colours[ncol++] = p;
                    }
                }
            if (vq) {
                // Three colours are sent as four entries, the last repeating colours[0]. Codes 5,
                // 6 and 7 stand for one, two and four entries, and adding 8 announces a position:
                // two colours after a gap give 14.
                int entries = ncol == 1 ? 1 : ncol == 2 ? 2 : 4;
                int code = (entries == 1 ? 5 : entries == 2 ? 6 : 7) | (explicitPos ? 8 : 0);
                bw.put(uint32_t(code), 4);
                if (explicitPos) {
                    // Eight bits hold 0 to 255, so the grid may have at most 256 columns and 256
                    // rows.
                    bw.put(uint32_t(bx), 8);
                    bw.put(uint32_t(by), 8);
                }
                // Slots this block already refers to must not be overwritten, or an earlier entry
                // would change colour. At most three are taken when a new entry needs one, so a
                // free slot remains.
                bool used[4] = {false, false, false, false};
                for (int e = 0; e < entries; e++) {
                    uint8_t y, cb, cr;
                    Ast2100RgbToYcc(colours[e < ncol ? e : 0], y, cb, cr);
                    uint64_t v = uint64_t(y) << 16 | uint64_t(cb) << 8 | cr;
                    int slot = -1;
                    // Two RGB colours can round to the same YCbCr value; the second then gets a
                    // slot of its own. The padding entry may share one, and since the slot of
                    // colours[0] is still held it always hits.
                    for (int k = 0; k < 4; k++)
                        if (cache[k] == v && (!used[k] || e >= ncol)) slot = k;
                    if (slot >= 0) {
                        bw.put(uint32_t(slot), 3);  // flag 0
                    } else {
                        // Picks the least recently used free slot, the lowest number on a tie. A
                        // miss costs 27 bits against 3 for a hit.
                        for (int k = 0; k < 4; k++)
                            if (!used[k] && (slot < 0 || lastUse[k] < lastUse[slot])) slot = k;
                        cache[slot] = v;
                        bw.put(uint32_t(4 | slot), 3);
                        bw.put(uint32_t(v), 24);
                    }
                    used[slot] = true;
                    lastUse[slot] = ++clock;
                }
                // One colour needs no indices. Two take one bit per pixel, 64 in all, and four
                // entries take 128.
                if (entries > 1)
                    for (int y = 0; y < 8; y++)
                        for (int x = 0; x < 8; x++) {
                            uint32_t p = rgb[size_t(by * 8 + y) * W + bx * 8 + x];
                            // Ends without a bound check because every pixel's colour was
                            // collected above. The first match wins, so the padding index 3 is not
                            // sent for a three-colour block.
                            int i = 0;
                            while (colours[i] != p) i++;
                            bw.put(uint32_t(i), entries == 2 ? 1 : 2);
                        }
                vqBlocks++;
            } else {
                int pair = Ast2100PairOf(opt.pair, bx, by);
                int code = (pair == 2 ? 4 : 0) | (explicitPos ? 8 : 0);
                bw.put(uint32_t(code), 4);
                if (explicitPos) {
                    bw.put(uint32_t(bx), 8);
                    bw.put(uint32_t(by), 8);
                }
                // Pair numbers are 0 and 2, so halving gives the plane index.
                const Plane* pl = planes[pair / 2];
                if (opt.yuv420) {
                    // The four luma blocks go left to right, then top to bottom: k = 2 is the
                    // lower left one.
                    for (int k = 0; k < 4; k++)
                        EncodeUnit(bw, pl[0].block(2 * bx + (k & 1), 2 * by + (k >> 1)), 0, pred[0]);
                } else {
                    EncodeUnit(bw, pl[0].block(bx, by), 0, pred[0]);
                }
                EncodeUnit(bw, pl[1].block(bx, by), 1, pred[1]);
                EncodeUnit(bw, pl[2].block(bx, by), 1, pred[2]);
                jpegBlocks++;
            }
            // The position implied for the next block is one to the right, wrapping at the end of
            // a row and from the last row to the top.
            nextCol = bx + 1;
            nextRow = by;
            if (nextCol >= cols) {
                nextCol = 0;
                if (++nextRow >= rows) nextRow = 0;
            }
        }
    // Code 9 ends the stream; no block uses it. The flush then completes the last 32-bit word.
    bw.put(9, 4);
    bw.flush();
    return out;
}

// Kind 0 gives smooth gradients with noise, any other value a mock desktop. The variant seeds the
// generator, so the order of rnd() calls is part of what determines a picture.
Image Ast2100TestImage(int kind, int width, int height, uint32_t variant) {
    Image im(width, height);
    uint32_t st = variant * 2654435761u + 1;
    auto rnd = [&st]() {
        st ^= st << 13;
        st ^= st >> 17;
        st ^= st << 5;
        return st;
    };
    if (kind == 0) {
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) {
                double fx = double(x) / width, fy = double(y) / height;
                int r = int(128 + 100 * __builtin_sin(fx * 7.0 + fy * 3.0) + 20 * __builtin_sin(x * 0.31));
                int g = int(128 + 90 * __builtin_cos(fy * 9.0 - fx * 2.0) + 15 * __builtin_sin(y * 0.27 + x * 0.05));
                int b = int(100 + 80 * __builtin_sin((fx + fy) * 5.0) + 25 * __builtin_cos(x * 0.13 - y * 0.21));
                // One offset from -12 to 12 for all three channels, so the noise changes
                // brightness rather than hue.
                int n = int(rnd() % 25) - 12;
                auto c = [](int v) { return uint32_t(v < 0 ? 0 : v > 255 ? 255 : v); };
                im.at(x, y) = c(r + n) << 16 | c(g + n) << 8 | c(b + n);
            }
        return im;
    }
    // Desktop: a background, windows with title bars and rows of glyph-like strokes.
    for (auto& p : im.px) p = 0x2F6FA0;
    int nwin = 3 + int(rnd() % 3);
    for (int w = 0; w < nwin; w++) {
        // Windows may extend past the right and bottom edges; the drawing loops clip them.
        int x0 = int(rnd() % uint32_t(width > 64 ? width - 64 : 1)),
            y0 = int(rnd() % uint32_t(height > 64 ? height - 64 : 1));
        int ww = 64 + int(rnd() % uint32_t(width / 2 + 1)), wh = 48 + int(rnd() % uint32_t(height / 2 + 1));
        uint32_t title = (rnd() & 0x7F7F7F) | 0x202080;
        for (int y = y0; y < y0 + wh && y < height; y++)
            for (int x = x0; x < x0 + ww && x < width; x++) {
                uint32_t c = y < y0 + 18 ? title : 0xF4F4F4;
                if (x == x0 || y == y0 || x == x0 + ww - 1 || y == y0 + wh - 1) c = 0x404040;
                im.at(x, y) = c;
            }
        for (int ty = y0 + 24; ty + 10 < y0 + wh && ty + 10 < height; ty += 14)
            for (int tx = x0 + 6; tx + 6 < x0 + ww && tx + 6 < width; tx += 7) {
                uint32_t g = rnd();
                // Past this test one of the low three bits is set, so the glyph has ink in its top
                // row.
                if ((g & 7) == 0) continue;  // a space
                // The 45 cells reuse bits 0 to 28 cyclically. Bit 30 allows ink inside the shape
                // rather than just in the left column, top and bottom rows, and bit 31 chooses
                // black over blue.
                for (int gy = 0; gy < 9; gy++)
                    for (int gx = 0; gx < 5; gx++)
                        if ((g >> ((gy * 5 + gx) % 29)) & 1 && (gx == 0 || gy == 0 || gy == 8 || (g >> 30) & 1))
                            im.at(tx + gx, ty + gy) = (g >> 31) ? 0x000000 : 0x1030A0;
            }
    }
    for (int x = 0; x < width; x += 37)  // thin lines
        for (int y = 0; y < height; y++)
            if ((y / 100) % 2 == 0) im.at(x, y) = 0xE02020;
    return im;
}

// Unlike Ast2100RgbToYcc, luma uses the full range, with white at 255. Chroma still stays within
// 16 to 240: pure blue gives Cb = 128 + 225.93 / 2.016, about 240.
void AstJpegRgbToYcc(uint32_t rgb, uint8_t& y, uint8_t& cb, uint8_t& cr) {
    int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    auto clamp = [](double v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : int(v + 0.5)); };
    double Y = 0.299 * r + 0.587 * g + 0.114 * b;
    y = clamp(Y);
    cb = clamp(128 + (b - Y) / 2.016);
    cr = clamp(128 + (r - Y) / 1.596);
}

// Slots 0 and 1 are the normal luma and chroma tables, 2 and 3 the alternate ones.
void AstJpegEncoder::Quant(int slot, uint8_t out[64]) const {
    int sel = (slot < 2 ? opt.normalSel : opt.altSel) & 7;
    int div = slot < 2 ? opt.normalDiv : opt.altDiv;
    if (div <= 0) div = 16;
    bool luma = (slot & 1) == 0 || opt.chromaUsesLuma;
    const uint8_t* t = luma ? ast2100::kLumaTables[sel] : ast2100::kChromaTables[sel];
    for (int i = 0; i < 64; i++) {
        // A divisor of 16 leaves the table unchanged and a smaller one coarsens it: 20 becomes 40
        // with 8. With 31 an entry of 1 comes out as 0 and is raised to 1, since a quantiser step
        // cannot be zero.
        int q = t[i] * 16 / div;
        out[i] = uint8_t(q <= 0 ? 1 : q > 255 ? 255 : q);
    }
}

// Always uses 16 x 16 blocks in 4:2:0 and has no VQ blocks. Where the other stream has an end
// code, this one starts with a block count.
std::vector<uint8_t> AstJpegEncoder::encode(const Image& img, const Image* prev) {
    const int W = (img.width + 15) / 16 * 16, H = (img.height + 15) / 16 * 16;
    jpegs[0].clear();
    jpegs[1].clear();
    if (img.width <= 0 || img.height <= 0) return {};
    if (img.width > maxWidth() || img.height > maxHeight()) throw std::invalid_argument("astjpeg: image too large");
    auto padded = [&](const Image& im, int x, int y) {
        return im.at(x < im.width ? x : im.width - 1, y < im.height ? y : im.height - 1);
    };
    std::vector<uint8_t> ycc(size_t(W) * H * 3);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            uint8_t* q = &ycc[(size_t(y) * W + x) * 3];
            AstJpegRgbToYcc(padded(img, x, y), q[0], q[1], q[2]);
        }
    const int cols = W / 16, rows = H / 16;
    std::vector<uint8_t> changed(size_t(cols) * rows, 1);
    if (prev != nullptr && prev->width == img.width && prev->height == img.height) {
        bool any = false;
        for (int by = 0; by < rows; by++)
            for (int bx = 0; bx < cols; bx++) {
                bool diff = false;
                for (int y = by * 16; y < by * 16 + 16 && !diff; y++)
                    for (int x = bx * 16; x < bx * 16 + 16; x++)
                        if (padded(img, x, y) != padded(*prev, x, y)) {
                            diff = true;
                            break;
                        }
                changed[size_t(by) * cols + bx] = diff;
                any |= diff;
            }
        if (!any) return {};
    }
    Plane planes[2][3];
    for (int p = 0; p < 2; p++) {
        if (opt.pair >= 0 && opt.pair != p * 2) continue;
        uint8_t lq[64], cq[64];
        Quant(2 * p, lq);
        Quant(2 * p + 1, cq);
        unsigned char* buf = nullptr;
        unsigned long len = 0;
        bool ok = CompressYcc(ycc.data(), W, H, true, lq, cq, &buf, &len);
        if (ok) {
            jpegs[p].assign(buf, buf + len);
            ok = ReadCoefficients(buf, len, planes[p]);
        }
        free(buf);
        if (!ok) throw std::runtime_error("astjpeg: libjpeg failed");
    }
    // Kept apart from the header, because the block count is known only after the loop.
    std::vector<uint8_t> bits;
    BitWriter bw(bits);
    int16_t pred[3] = {0, 0, 0};
    uint32_t n = 0;
    int nextCol = 0, nextRow = 0;
    for (int by = 0; by < rows; by++)
        for (int bx = 0; bx < cols; bx++) {
            if (!changed[size_t(by) * cols + bx]) continue;
            int pair = Ast2100PairOf(opt.pair, bx, by);
            bool explicitPos = bx != nextCol || by != nextRow;
            // Bit 0 is set for the normal pair, and bit 1 announces a position of 7 bits per axis,
            // which allows 128 blocks or 2048 pixels.
            uint32_t code = (pair == 0 ? 1u : 0u) | (explicitPos ? 2u : 0u);
            bw.put(code, 2);
            if (explicitPos) {
                bw.put(uint32_t(bx), 7);
                bw.put(uint32_t(by), 7);
            }
            const Plane* pl = planes[pair / 2];
            for (int k = 0; k < 4; k++) EncodeUnit(bw, pl[0].block(2 * bx + (k & 1), 2 * by + (k >> 1)), 0, pred[0]);
            EncodeUnit(bw, pl[1].block(bx, by), 1, pred[1]);
            EncodeUnit(bw, pl[2].block(bx, by), 1, pred[2]);
            n++;
            nextCol = bx + 1;
            nextRow = by;
            if (nextCol >= cols) {
                nextCol = 0;
                if (++nextRow >= rows) nextRow = 0;
            }
        }
    bw.flush();
    // Packs the table settings as Quant applied them. Normal table 4, alternate table 0 and both
    // divisors 16 give 0x10100400.
    uint32_t o = (opt.chromaUsesLuma ? 1u << 31 : 0u) | uint32_t(opt.altDiv & 0x1F) << 24 |
                 uint32_t(opt.altSel & 7) << 21 | uint32_t(opt.normalDiv & 0x1F) << 16 |
                 uint32_t(opt.normalSel & 7) << 8;
    // Count and settings go high byte first, unlike the little-endian words that follow.
    const uint8_t head[8] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n),
                             uint8_t(o >> 24), uint8_t(o >> 16), uint8_t(o >> 8), uint8_t(o)};
    // Sized at once: growing an 8-byte vector trips a false -Warray-bounds of gcc 12 at -O2.
    std::vector<uint8_t> out(sizeof head + bits.size());
    std::copy(head, head + sizeof head, out.begin());
    std::copy(bits.begin(), bits.end(), out.begin() + sizeof head);
    return out;
}

namespace {
std::unique_ptr<VideoEncoder> MakeJpeg(const EncoderOptions& o) {
    AstJpegOptions a;
    a.normalSel = OptInt(o, "normal", 4);
    a.altSel = OptInt(o, "alt", 0);
    a.normalDiv = OptInt(o, "div", 16);
    a.altDiv = OptInt(o, "altdiv", 16);
    a.chromaUsesLuma = OptInt(o, "lumachroma", 0) != 0;
    // Checked here because Quant and the header keep just the low three bits, so 8 would silently
    // act as 0.
    if (a.normalSel < 0 || a.normalSel > 7 || a.altSel < 0 || a.altSel > 7)
        throw std::invalid_argument("options normal, alt: 0..7");
    // The header has five bits for each divisor, and Quant would treat 0 as 16 while the header
    // still said 0.
    if (a.normalDiv < 1 || a.normalDiv > 31 || a.altDiv < 1 || a.altDiv > 31)
        throw std::invalid_argument("options div, altdiv: 1..31");
    // The names map to the pair numbers encode() expects; -1 makes it prepare both table sets.
    std::string pair = OptStr(o, "pair", "normal");
    if (pair == "normal")
        a.pair = 0;
    else if (pair == "alt")
        a.pair = 2;
    else if (pair == "mix")
        a.pair = -1;
    else
        throw std::invalid_argument("option pair: normal, alt or mix, not " + pair);
    return std::make_unique<AstJpegEncoder>(a);
}
// Built during static initialisation, which passes on the encoder's name, its option summary and
// its factory.
EncoderRegistrar regJpeg("astjpeg",
                         "older ASPEED JPEG stream (encoding 88): normal=0..7 alt=0..7 div=1..31 altdiv=1..31 "
                         "lumachroma=0|1 pair=normal|alt|mix",
                         &MakeJpeg);

std::unique_ptr<VideoEncoder> Make(const EncoderOptions& o) {
    Ast2100Options a;
    std::string sub = OptStr(o, "subsampling", "444");
    if (sub == "420")
        a.yuv420 = true;
    else if (sub != "444")
        throw std::invalid_argument("option subsampling: 444 or 420, not " + sub);
    a.lumaSel = OptInt(o, "luma", 4);
    a.chromaSel = OptInt(o, "chroma", 4);
    // The upper limit is that of the single header byte that carries each selector.
    if (a.lumaSel < 0 || a.lumaSel > 255 || a.chromaSel < 0 || a.chromaSel > 255)
        throw std::invalid_argument("options luma, chroma: 0..255 (12 and above select table 0)");
    // Has no effect with 4:2:0, where encode() leaves VQ blocks out.
    a.vq = OptInt(o, "vq", 1) != 0;
    std::string pair = OptStr(o, "pair", "0");
    if (pair == "0")
        a.pair = 0;
    else if (pair == "2")
        a.pair = 2;
    else if (pair == "mix")
        a.pair = -1;
    else
        throw std::invalid_argument("option pair: 0, 2 or mix, not " + pair);
    return std::make_unique<Ast2100Encoder>(a);
}
EncoderRegistrar reg("ast2100",
                     "AST2100 stream (encoding 87): subsampling=444|420 luma=0..11 chroma=0..11 vq=0|1 "
                     "pair=0|2|mix",
                     &Make);
}  // namespace

}  // namespace bmcsim
