#pragma once
#include <cstdint>

// Header of the current update as the decoders see it.
struct Decodeinfo {
    uint16_t x;
    uint16_t y;
    uint16_t width;  // read as signed 16-bit; the screen makes it non-negative before decoding
    uint16_t height;
    uint32_t encoding;
    uint32_t level;  // output of Decode
    uint32_t mode;   // output of Decode
};

// One changed block: x and y count in blocks of width x height pixels.
// (-1, -1, 16, 16) means the whole frame changed.
struct UpdateBlock {
    int16_t x;
    int16_t y;
    int16_t width;
    int16_t height;
};

struct UpdateBlocks_t {
    uint64_t count;      // readers take it as a signed 32-bit count
    UpdateBlock* rects;  // storage of kMaxUpdateBlocks entries, owned by the screen
};

// Capacity of UpdateBlocks_t::rects; decoders never write past it.
constexpr uint32_t kMaxUpdateBlocks = 32768;

struct CursorInfo {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    uint32_t type;              // 0 mask cursor, otherwise alpha cursor
    uint16_t* shape;            // width * height words
    unsigned char* background;  // width * height 4-byte pixels under the cursor
    unsigned char* output;      // width * height 4-byte composed pixels
};
