#pragma once
#include "video/RMDecoder.h"

// A decoder that exists only in the tests, added by the steps of "Adding a decoder" in
// docs/architecture.md and nothing else: it shows that the framework (the table's columns,
// the contract test, the simulator's encoders, the fuzz build) needs no other place.
//
// Encoding 250, "testtiles": a byte 1, then the screen's pixels as red, green, blue bytes,
// row by row. Frame rows are the width rounded up to 16, pixels blue, green, red, 0; every
// 16 x 16 block is listed. A 1x1 screen is refused as the BMC's "in use" screen.
class TestTilesDecoder : public RMDecoder {
public:
    static constexpr uint32_t kEncoding = 250;
    static constexpr int kBlock = 16;

    unsigned char* stream;
    unsigned char* frame;

    TestTilesDecoder(Decodeinfo info, unsigned char* stream, unsigned char* frame);
    bool Decode(UpdateBlocks_t& blocks) override;
    unsigned char* GetDecodedFrame() override { return frame; }
};
