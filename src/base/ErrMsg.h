#pragma once
#include <cstdint>
#include <cstring>

// The one exception type of the library: thrown by value, caught by const reference.
class ErrMsg {
public:
    int32_t code;
    char text[64];

    ErrMsg(int32_t c, const char* t) : code(c) {
        std::memset(text, 0, sizeof text);
        std::strncpy(text, t, sizeof text - 1);
    }
};
