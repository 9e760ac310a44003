/*
 * Plain data records for the keyboard code: one key event and the reported keyboard settings.
 */
#pragma once
#include <cstdint>

struct KeyInfo_t {
    int32_t virtualKey;
    int32_t usage;
    int32_t extended;
    int32_t pressed;
    int32_t numLock;
    int32_t capsLock;
    int32_t scrollLock;
};

struct KeyTypeInfo_t {
    unsigned char valid;
    unsigned int keyboardType;
    unsigned int encrypt;
};
