#pragma once
#include <cstddef>
#include <cstdint>

#include "ASTDecode.h"
#include "JpegToolkit.h"

// VQ colour cache of one frame.
struct COLOR_CACHE {
    uint64_t color[4];  // bits 16-23 Y, 8-15 Cb, 0-7 Cr
    uint8_t index[4];   // cache slot of each colour code of the current block
    uint8_t bitsPerCode;
};

struct Ast2100FastTables;

// Decoder of the AST2100 video stream (encoding 87). Keeps the sub-sampling, the
// quantisation tables and the frame size from frame to frame.
class ast2100 final : public ASTDecode {
public:
    // Which implementation decodes: the plain one follows the arithmetic step by step and
    // is the reference; the fast one gives the same bytes.
    enum Path { kReference = 0, kFast = 1 };

    ast2100(unsigned char* stream, unsigned char* frame);
    ~ast2100();

    int decode(ASTDecodeInfo& info, UpdateBlocks_t& blocks) override;
    unsigned char* get_ImageData() override { return imageData; }
    unsigned char* get_buffer() override { return streamPos; }
    int get_decoderID() override { return 87; }
    uint32_t get_selector() const { return uint32_t(lumaSel) * 256 + chromaSel; }

    // The fast path is chosen at construction when the CPU supports it.
    void SetPath(Path p) { path = p; }
    Path GetPath() const { return path; }
    static bool FastPathSupported();
    // The fast path can decode a payload that is still arriving (ASTDecodeInfo::feed); a
    // feed is only for a decoder that says so here (the adapter takes the rest otherwise).
    bool DecodesWhileReceiving() const { return FastPathOn(); }
    bool FastPathOn() const { return path == kFast && fast != nullptr; }
    // Opt-in, fast path only: whole pixels as the display's 0x00RRGGBB words, written with
    // streaming stores (another core, the X server, reads them next), instead of keeping
    // byte 0 of each pixel. A block the frame capacity cannot hold whole is then not drawn.
    bool displayWords = false;
    bool WritesDisplayWords() const { return displayWords && FastPathOn(); }
    static size_t FastTablesBytes();
    // Fast path only: whether the AVX-512 transforms may run where the processor has them
    // (off: the AVX2 ones, as on a processor without; the tests compare both).
    bool wideTransforms = true;

    // Constant tables, public for tests.
    static const uint8_t kLumaTables[12][64];
    static const uint8_t kChromaTables[12][64];
    static const uint8_t kZigzag[79];
    static const uint8_t* RangeLimit();  // 1408 bytes
    const jpegtk::HuffmanTable& DCTable(int n) const { return htDC[n]; }
    const jpegtk::HuffmanTable& ACTable(int n) const { return htAC[n]; }
    const int64_t* Multipliers(int slot) const { return qt[slot]; }
    bool Is420() const { return yuv420 != 0; }

    // Building blocks of the plain path, exposed for tests.
    void StartBits(const unsigned char* data, size_t bytes);
    uint32_t lookKbits(int k) const { return window >> (32 - k); }
    void skipKbits(int k);
    int16_t getKbits(int k);
    void IDCT_transform(const int16_t* coef, uint8_t* out, int slot) const;

private:
    friend struct Ast2100Fast;

    // per-frame set-up
    int SetOptions(ASTDecodeInfo& info);
    void InitParameter();
    void SetBuffer(uint16_t w, uint16_t h, uint8_t luma, uint8_t chroma);
    void VQ_Initialize(COLOR_CACHE* cache);
    void init_JPG_decoding();

    int DecodeReference(UpdateBlocks_t& blocks);
    int DecodeFast(UpdateBlocks_t& blocks, PayloadFeed* feed);
    void InitFast();
    void FreeFast();

    uint32_t Word(uint64_t i) const;
    void updatereadbuf(uint32_t* win, uint32_t* fol, int32_t* cnt, int k);
    int DecodeSymbol(const jpegtk::HuffmanTable& t);
    void process_Huffman_data_unit(int dcTable, int acTable, int16_t* pred, int pos);
    int Decompress(int col, int row, unsigned char* frame, int pair);
    void VQ_Decompress(int col, int row, unsigned char* frame, COLOR_CACHE* cache);
    void YUVToRGB(int col, int row, const uint8_t* samples, unsigned char* frame);
    void WriteVq(int col, int row, unsigned char* frame);  // samples 0..191 as an 8x8 Y, Cb, Cr block
    bool MoveBlockIndex(UpdateBlocks_t& blocks);
    bool BlockInFrame(int col, int row) const;
    bool Overran() const { return bitsUsed > totalBits; }

    void BuildTables();

public:
    // colour tables
    int32_t tabY[256], tabCrToR[256], tabCbToB[256], tabCrToG[256], tabCbToG[256];

private:
    Path path;
    int64_t qt[4][64];
    // The standard tables of the toolkit, shared by every decoder.
    const jpegtk::HuffmanTable* htDC = nullptr;
    const jpegtk::HuffmanTable* htAC = nullptr;
    const uint8_t compDC[3] = {0, 1, 1};
    const uint8_t compAC[3] = {0, 1, 1};
    int16_t extendTab[17];
    int16_t coef[384];
    uint8_t samples[384];

    // stream
    unsigned char* streamPos = nullptr;  // first data word of the frame
    size_t fullWords = 0;                // whole 32-bit words of data in the payload
    uint32_t tailWord = 0;               // the partial last word, zero-padded
    uint64_t totalBits = 0;              // data bits the payload holds
    uint64_t bitsUsed = 0;               // bits consumed in this frame
    uint64_t wordIndex = 0;
    uint32_t window = 0, following = 0;
    int32_t count = 0;

    // frame
    uint64_t frameW = 0, frameH = 0;  // rounded to the block size; frameW is the stride
    size_t frameCapacity = 0;
    uint8_t lumaSel = 0, chromaSel = 0, prevLumaSel = 0xFF;
    uint32_t mode = 0;
    uint8_t yuv420 = 0;
    int32_t blockCol = 0, blockRow = 0;
    int16_t dcPred[3] = {0, 0, 0};
    uint64_t blockCount = 0, blockBudget = 0;
    bool listFull = false;

    Ast2100FastTables* fast = nullptr;
};
