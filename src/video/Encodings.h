#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "DecoderRecords.h"

class RMDecoder;

// Everything known about a video encoding, in one row per encoding: the screen channel, the
// offline decoder, the Java side (through a native), the tests, the fuzz corpus and the
// benchmarks ask here. Adding a decoder: docs/architecture.md lists the steps.

// Byte order of one 4-byte frame pixel.
enum class PixelOrder {
    kXBGR,  // byte 0 unused (or the source's fourth byte), blue, green, red
    kBGRX,  // blue, green, red, 0
};

using DecoderFactory = RMDecoder* (*)(Decodeinfo info, unsigned char* stream, unsigned char* frame);

struct EncodingInfo {
    uint32_t number;   // on the wire, in the update header
    const char* name;  // as the simulator and the tools call it
    DecoderFactory create;
    uint32_t blockSize;  // side of a changed block before a frame says otherwise
    uint32_t rowRound;   // rows are the width rounded up to this (0: the block size, 1: none)
    uint32_t rowCap;     // rows are at most this many pixels (0: no cap)
    PixelOrder order;
    // Block side a decoded frame's sub-sampling mode implies, or 0 to keep the current one.
    uint32_t (*modeBlock)(uint32_t mode);
    // Whether a 1x1 screen (the BMC's "in use by another session") is decoded; when not, the
    // decoder throws the multi-session error before drawing.
    bool acceptsOneByOne;
    const char* encoder;     // the simulator's encoder of the format (tools/bmcsim/encoders)
    const char* fuzzTarget;  // the decoder's libFuzzer target, fuzz/NAME.cpp

    // Block side after a frame decoded in `mode`, from the current one.
    uint32_t BlockAfter(uint32_t mode, uint32_t current) const;
    // Row stride in pixels of a frame `width` wide whose blocks are blockSize pixels.
    uint64_t RowStride(int64_t width, uint32_t blockSize) const;
};

// The row for an encoding number; null for one without a decoder.
const EncodingInfo* FindEncoding(uint32_t number);
// The row for a name; null for an unknown name.
const EncodingInfo* FindEncoding(const char* name);

// Every row of the library's table, in order of number.
const EncodingInfo* EncodingsBegin();
const EncodingInfo* EncodingsEnd();

// A row for a decoder built outside the library (the tests' own): a static instance in the
// decoder's file adds it before main; FindEncoding and AllEncodings see it after the table's.
class EncodingRegistrar {
public:
    explicit EncodingRegistrar(const EncodingInfo& row);
};

// The table's rows, then the registered ones.
std::vector<const EncodingInfo*> AllEncodings();
