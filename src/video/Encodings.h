#pragma once
#include <cstddef>
#include <cstdint>

#include "DecoderRecords.h"

class RMDecoder;

// Everything the library knows about a video encoding, in one row per encoding: the screen
// channel, the offline decoder, the fuzz targets and the benchmarks ask here.
//
// Adding a decoder: its file pair (deriving RMDecoder) and one row in Encodings.cpp.

// Byte order of one 4-byte frame pixel.
enum class PixelOrder {
    kXBGR,  // byte 0 unused (or the source's fourth byte), blue, green, red
    kBGRX,  // blue, green, red, 0
};

using DecoderFactory = RMDecoder* (*)(Decodeinfo info, unsigned char* stream, unsigned char* frame);

struct EncodingInfo {
    uint32_t number;           // on the wire, in the update header
    const char* name;          // as the simulator and the tools call it
    DecoderFactory create;
    uint32_t blockSize;        // side of a changed block before a frame says otherwise
    uint32_t rowRound;         // rows are the width rounded up to this (0: the block size, 1: none)
    uint32_t rowCap;           // rows are at most this many pixels (0: no cap)
    PixelOrder order;
    // Block side a decoded frame's sub-sampling mode implies, or 0 to keep the current one.
    uint32_t (*modeBlock)(uint32_t mode);

    // Block side after a frame decoded in `mode`, from the current one.
    uint32_t BlockAfter(uint32_t mode, uint32_t current) const;
    // Row stride in pixels of a frame `width` wide whose blocks are blockSize pixels.
    uint64_t RowStride(int64_t width, uint32_t blockSize) const;
};

// The row for an encoding number; null for one without a decoder.
const EncodingInfo* FindEncoding(uint32_t number);
// The row for a name; null for an unknown name.
const EncodingInfo* FindEncoding(const char* name);

// Every row, in order of number.
const EncodingInfo* EncodingsBegin();
const EncodingInfo* EncodingsEnd();
