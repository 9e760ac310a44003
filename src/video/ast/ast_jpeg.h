#pragma once
#include <cstddef>
#include <cstdint>

#include "ASTDecode.h"

class decoder_fun;
struct AstJpegFast;

// Decoder of the older ASPEED JPEG stream (encoding 88): 16x16 blocks in 4:2:0, pixels
// left as blue, green, red, 0. Reports no changed blocks.
class ast_jpeg final : public ASTDecode {
public:
    static uint32_t flag;  // 1 until the toolkit's process-wide tables are built

    // Which implementation decodes: the plain one follows the toolkit step by step and is
    // the reference; the fast one gives the same bytes. The fast one is chosen at
    // construction when the CPU supports it.
    enum Path { kReference = 0, kFast = 1 };

    ast_jpeg(unsigned char* stream, unsigned char* frame);
    ~ast_jpeg() = default;

    int decode(ASTDecodeInfo& info, UpdateBlocks_t& blocks) override;
    unsigned char* get_ImageData() override { return imageData; }
    unsigned char* get_buffer() override { return buffer; }
    int get_decoderID() override { return 88; }
    uint32_t get_selector() const { return normalSel; }
    static uint32_t get_flag() { return flag; }
    void SetPath(Path p) { path = p; }
    Path GetPath() const { return path; }
    static bool FastPathSupported();
    // Fast path only: whether the AVX-512 transforms may run where the processor has them
    // (off: the AVX2 ones, as on a processor without; the tests compare both).
    bool wideTransforms = true;

    // Limits of the format: pixels with a larger index are not converted, and bytes from
    // this offset on are not rewritten into the final layout.
    static constexpr uint64_t kMaxPixelIndex = 9215999;
    static constexpr uint64_t kLayoutBytes = 8294400;

private:
    friend struct AstJpegFast;

    void SetOptions(ASTDecodeInfo& info);
    void Decompress(int col, int row, unsigned char* frame, int pair, decoder_fun& fun);
    void YUVToRGB(int col, int row, const uint8_t* samples, unsigned char* frame, const decoder_fun& fun);
    void MoveBlockIndex();
    void ScreenResolution();
    void updatereadbuf(int k);
    uint32_t Word(uint64_t i) const;
    bool InFrame(int col, int row) const { return uint64_t(col) < frameW / 16 && uint64_t(row) < frameH / 16; }

    uint64_t frameW = 0, frameH = 0;
    uint32_t normalSel = 0, altSel = 0, chromaUsesLuma = 0;
    uint32_t divisor[4] = {16, 16, 16, 16};
    int32_t blockCol = 0, blockRow = 0, prevCol = 0, prevRow = 0;
    uint64_t blockCounter = 0;
    uint32_t window = 0, following = 0;
    int32_t count = 0;
    uint64_t wordIndex = 0;
    uint8_t compDC[3] = {0, 1, 1}, compAC[3] = {0, 1, 1};
    int16_t dcPred[3] = {0, 0, 0};
    // bounds of the current frame
    const unsigned char* data = nullptr;  // word 2 on
    uint64_t dataWords = 0;
    uint64_t bitsUsed = 0;
    size_t frameCapacity = 0;
    Path path = kReference;
};
