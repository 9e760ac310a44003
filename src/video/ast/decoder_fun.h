#pragma once
#include <cstddef>
#include <cstdint>

#include "JpegToolkit.h"

// Block decoding of the older ASPEED JPEG stream: bit reader, data units (codes found by
// searching the lengths), dequantisation and the colour tables, over the JPEG toolkit.
class decoder_fun {
public:
    // process-wide tables (init_jpg_table)
    static const jpegtk::HuffmanTable* HTDC;  // the toolkit's standard tables, [2] each
    static const jpegtk::HuffmanTable* HTAC;
    static float* QT[4];
    static int32_t m_Y[256], m_CrToR[256], m_CbToB[256], m_CrToG[256], m_CbToG[256];
    static uint8_t* rlimit_table;  // 256 bytes into the 1408-byte range-limit table

    uint32_t scaleDivisor[4] = {16, 16, 16, 16};
    // bit reader, bounded by the data's whole words (words past them read as zero)
    uint32_t codebuf = 0, newbuf = 0;
    int32_t newbits = 0;
    const unsigned char* Buffer = nullptr;
    uint64_t index = 0;
    uint64_t words = 0;     // whole data words available from Buffer
    uint64_t bitsUsed = 0;  // bits consumed since Set_bufferCondiction
    uint8_t compDC[3], compAC[3], compQuant[3];
    int16_t DCT_coeff[64];
    int16_t extend[18];
    uint32_t normalSel = 0, altSel = 0, chromaUsesLuma = 0;

    decoder_fun();

    static void init_jpg_table();
    void set_QuantLevel(uint32_t flag, uint32_t normal, uint32_t alternate, uint32_t d0, uint32_t d1, uint32_t d2,
                        uint32_t d3);
    int init_JPG_decoding();

    void Set_bufferCondiction(uint32_t window, uint32_t following, uint32_t ignored, const unsigned char* data,
                              uint64_t wordIndex, int32_t count, uint64_t dataWords);
    uint32_t get_codebuf() const { return codebuf; }
    uint32_t get_newbuf() const { return newbuf; }
    int32_t get_newbits() const { return newbits; }
    const unsigned char* get_Buffer() const { return Buffer; }
    uint64_t get_index() const { return index; }

    void process_Huffman_data_unit(int dcTable, int acTable, int16_t* pred);
    const int16_t* get_DCT() const { return DCT_coeff; }
    void IDCT_transform(const int16_t* coef, uint8_t* out, int slot) const;

    static int32_t get_Y(int i) { return m_Y[i]; }
    static int32_t get_CrtoR(int i) { return m_CrToR[i]; }
    static int32_t get_CbtoB(int i) { return m_CbToB[i]; }
    static int32_t get_CrtoG(int i) { return m_CrToG[i]; }
    static int32_t get_CbtoG(int i) { return m_CbToG[i]; }
    static uint8_t get_limittable(int i) { return rlimit_table[i]; }

    uint32_t lookKbits(int k) const { return codebuf >> (32 - k); }
    void skipKbits(int k);
    int16_t getKbits(int k);

private:
    uint32_t Word(uint64_t i) const;
};
