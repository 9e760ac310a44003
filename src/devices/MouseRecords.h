#pragma once
#include <cstdint>

struct MouseInfo_t {
    int32_t x;
    int32_t y;
    int32_t buttons;  // RFC 6143 mask: 1, 2, 4 buttons; 8, 16 wheel directions
    int32_t wheel;    // notches; only the low 16 bits count, signed
};

struct PTerInfo_t {
    unsigned char valid;
    unsigned int mode;
    unsigned int encrypt;
    unsigned int power;
};
