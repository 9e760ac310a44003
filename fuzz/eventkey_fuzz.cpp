// The event key settings from arbitrary text: the input up to the first newline is the key
// variable, the rest the IV variable. The parser must accept exactly 32 hex digits and give
// the bytes they spell, and on any refusal leave no key material behind.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "devices/EventKeySettings.h"

namespace {

// Independent reading of the rule: 32 hex digits, nothing else.
bool Hex32(const std::string& s, unsigned char out[16]) {
    if (s.size() != 32) return false;
    for (char c : s)
        if (!isxdigit((unsigned char)c)) return false;
    for (int i = 0; i < 16; i++) out[i] = (unsigned char)std::strtoul(s.substr(2 * i, 2).c_str(), nullptr, 16);
    return true;
}

bool Zero(const unsigned char* p) {
    for (int i = 0; i < 16; i++)
        if (p[i]) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, text.find('\0'));  // environment values end at the first NUL
    size_t nl = text.find('\n');
    std::string key = text.substr(0, nl), iv = nl == std::string::npos ? "" : text.substr(nl + 1);

    // The parser on its own, over an exact-size copy so ASan sees a read past the end.
    {
        char* copy = static_cast<char*>(std::malloc(key.size() + 1));
        std::memcpy(copy, key.c_str(), key.size() + 1);
        unsigned char got[16], want[16];
        std::memset(got, 0xA5, sizeof got);
        bool ok = ParseHex128(copy, got);
        if (ok != Hex32(key, want)) __builtin_trap();
        if (ok ? std::memcmp(got, want, 16) != 0 : !Zero(got)) __builtin_trap();
        std::free(copy);
    }

    setenv(kEventKeyVar, key.c_str(), 1);
    if (nl == std::string::npos)
        unsetenv(kEventIvVar);
    else
        setenv(kEventIvVar, iv.c_str(), 1);
    unsigned char k[16], v[16], wk[16], wv[16];
    std::memset(k, 0xA5, 16);
    std::memset(v, 0xA5, 16);
    EventKeyStatus st = LoadEventKey(k, v);
    EventKeyStatus want = key.empty()       ? kEventKeyUnset
                          : !Hex32(key, wk) ? kEventKeyMalformed
                          : iv.empty()      ? kEventIvUnset
                          : !Hex32(iv, wv)  ? kEventIvMalformed
                                            : kEventKeyOk;
    if (st != want || CheckEventKey() != want) __builtin_trap();
    if (st == kEventKeyOk ? std::memcmp(k, wk, 16) != 0 || std::memcmp(v, wv, 16) != 0 : !Zero(k) || !Zero(v))
        __builtin_trap();
    // Each refusal names the variable to mend.
    if (st != kEventKeyOk && std::strstr(EventKeyStatusText(st), "CORVANE_EVENT") == nullptr) __builtin_trap();
    return 0;
}
