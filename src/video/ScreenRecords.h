/*
 * Plain records that carry screen state, update requests and positions between the screen and its
 * callers, with no logic.
 */
#pragma once
#include <cstdint>

#include "DecoderRecords.h"

struct ScreenInfo_t {
    int32_t width;
    int32_t height;
    uint32_t level;
    uint32_t mode;
    uint32_t encoding;
    UpdateBlocks_t blocks;
};

struct ScreenReqInfo_t {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    int32_t incremental;  // only the low byte is sent
};

struct ScreenPos_t {
    int32_t x;
    int32_t y;
};
