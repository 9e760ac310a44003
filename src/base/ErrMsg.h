#pragma once
#include <cstdint>
#include <cstring>

// Codes of the errors that callers tell apart.
namespace errcode {
constexpr int32_t kTimedOut = -2;       // no answer within the socket's time-out
constexpr int32_t kMultiSession = -3;   // a 1x1 screen: the console is in use by another session
constexpr int32_t kEndOfPlayback = -4;  // the playback file has no more records
}  // namespace errcode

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
