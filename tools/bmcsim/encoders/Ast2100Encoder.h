#pragma once
#include <cstdint>
#include <vector>

#include "VideoEncoder.h"

namespace bmcsim {

// Encoding 87: frames of 8x8 (4:4:4) or 16x16 (4:2:0) blocks. The quantised coefficients
// come from libjpeg compressing the image with the stream's quantisation tables and the
// standard Huffman tables; the stream itself is written here.
struct Ast2100Options {
    bool yuv420 = false;
    int lumaSel = 4;    // header byte 0; 12 and above mean table 0
    int chromaSel = 4;  // header byte 1
    bool vq = true;     // 4:4:4 blocks with at most four colours go out as VQ blocks
    int pair = 0;       // table pair of JPEG blocks: 0, 2, or -1 to alternate per block
};

class Ast2100Encoder : public VideoEncoder {
public:
    explicit Ast2100Encoder(const Ast2100Options& o) : opt(o) {}
    uint32_t encoding() const override { return 87; }
    std::vector<uint8_t> encode(const Image& img, const Image* prev) override;
    // Explicit positions are 8-bit block numbers.
    int maxWidth() const override { return 256 * blockSize(); }
    int maxHeight() const override { return 256 * blockSize(); }

    int blockSize() const { return opt.yuv420 ? 16 : 8; }
    const Ast2100Options& options() const { return opt; }
    // The JPEG (same quantised coefficients) of the last encode for table pair 0 or 2;
    // empty when that pair was not used. Its size is the image's rounded to the block size.
    const std::vector<uint8_t>& jpeg(int pair) const { return pair == 2 ? jpegs[1] : jpegs[0]; }
    // Statistics of the last encode.
    int jpegBlocks = 0, vqBlocks = 0, explicitBlocks = 0;

private:
    Ast2100Options opt;
    std::vector<uint8_t> jpegs[2];
};

// Encoding 88, the older ASPEED JPEG stream: 16x16 blocks in 4:2:0, coefficients from
// libjpeg as for encoding 87.
struct AstJpegOptions {
    int normalSel = 4, altSel = 0;    // 0..7
    int normalDiv = 16, altDiv = 16;  // 1..31 (quantisation value * 16 / divisor)
    bool chromaUsesLuma = false;
    int pair = 0;  // 0 normal pair, 2 alternate, -1 alternate per block
};

class AstJpegEncoder : public VideoEncoder {
public:
    explicit AstJpegEncoder(const AstJpegOptions& o) : opt(o) {}
    uint32_t encoding() const override { return 88; }
    std::vector<uint8_t> encode(const Image& img, const Image* prev) override;
    int maxWidth() const override { return 128 * 16; }  // 7-bit explicit positions
    int maxHeight() const override { return 128 * 16; }
    const std::vector<uint8_t>& jpeg(int pair) const { return pair == 2 ? jpegs[1] : jpegs[0]; }
    // Quantisation values (natural order) of slot 0..3 as the decoder derives them.
    void Quant(int slot, uint8_t out[64]) const;

private:
    AstJpegOptions opt;
    std::vector<uint8_t> jpegs[2];
};

// Full-range luma with the chroma scaling of encoding 88's colour tables.
void AstJpegRgbToYcc(uint32_t rgb, uint8_t& y, uint8_t& cb, uint8_t& cr);

// Studio-range (16..235) YCbCr of a 0x00RRGGBB pixel, as the stream's colour tables expect.
void Ast2100RgbToYcc(uint32_t rgb, uint8_t& y, uint8_t& cb, uint8_t& cr);

// Test content: 0 photo-like (smooth shading and texture), 1 desktop-like (windows, text,
// thin lines, flat areas). Deterministic for a given variant.
Image Ast2100TestImage(int kind, int width, int height, uint32_t variant = 1);

// Table pair used for block (col, row) by the given option value.
inline int Ast2100PairOf(int pairOpt, int col, int row) { return pairOpt < 0 ? ((col + row) & 1) * 2 : pairOpt; }

}  // namespace bmcsim
