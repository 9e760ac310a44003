/*
 * Turns two environment variables into a 16-byte key and a 16-byte IV. LoadEventKey gets pointers
 * into the environment from FindVars and has ParseHex128 decode them, key first, stopping at the
 * first problem, so a status names one variable even if both are wrong. Nothing is cached: each
 * call scans the environment again. CheckEventKey takes the same path with stack buffers and keeps
 * just the status.
 */
#include "EventKeySettings.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

const char* const kEventKeyVar = "CORVANE_EVENT_KEY";
const char* const kEventIvVar = "CORVANE_EVENT_IV";

namespace {

// Value of each byte as a hex digit, 0xFF for every other byte ('\0' included).
struct HexTable {
    unsigned char v[256];
    constexpr HexTable() : v() {
        for (int i = 0; i < 256; i++) v[i] = 0xFF;
        for (int i = 0; i < 10; i++) v['0' + i] = (unsigned char)i;
        for (int i = 0; i < 6; i++) v['a' + i] = v['A' + i] = (unsigned char)(10 + i);
    }
};
constexpr HexTable kHex;

// Both variables in one pass over the environment: this runs for every encrypted event.
void FindVars(const char** key, const char** iv) {
    static const char kPrefix[] = "CORVANE_EVENT_";
    // sizeof counts the terminator, so n is 14, the length of the prefix alone.
    const size_t n = sizeof kPrefix - 1;
    *key = *iv = nullptr;
    for (char** e = environ; e && *e; e++) {
        const char* s = *e;
        if (s[0] != 'C' || std::strncmp(s, kPrefix, n) != 0) continue;
        // The '=' is part of the comparison, so a longer name such as one ending in KEYS does not
        // match. If a name occurs twice, its first entry wins.
        if (std::strncmp(s + n, "KEY=", 4) == 0 && !*key)
            *key = s + n + 4;
        else if (std::strncmp(s + n, "IV=", 3) == 0 && !*iv)
            *iv = s + n + 3;
    }
}

}  // namespace

void WipeKeyMaterial(void* p, unsigned long n) { explicit_bzero(p, n); }

bool ParseHex128(const char* text, unsigned char out[16]) {
    if (text) {
        int i = 0;
        // Stops at the terminator ('\0' is no digit), so nothing past it is read.
        for (; i < 16; i++) {
            // The high digit comes first: "4f" gives 4 and 15, hence 0x4F.
            unsigned hi = kHex.v[(unsigned char)text[2 * i]];
            if (hi == 0xFF) break;
            unsigned lo = kHex.v[(unsigned char)text[2 * i + 1]];
            if (lo == 0xFF) break;
            out[i] = (unsigned char)((hi << 4) | lo);
        }
        // A 33rd character, even a blank or a newline, makes the text malformed.
        if (i == 16 && text[32] == '\0') return true;
    }
    WipeKeyMaterial(out, 16);
    return false;
}

EventKeyStatus LoadEventKey(unsigned char key[16], unsigned char iv[16]) {
    const char* k;
    const char* v;
    FindVars(&k, &v);
    EventKeyStatus st = kEventKeyOk;
    // A variable set to an empty string counts as unset, not as malformed.
    if (!k || !*k)
        st = kEventKeyUnset;
    else if (!ParseHex128(k, key))
        st = kEventKeyMalformed;
    else if (!v || !*v)
        st = kEventIvUnset;
    else if (!ParseHex128(v, iv))
        st = kEventIvMalformed;
    // A bad IV must also discard the key parsed before it, and a buffer that was never reached
    // still holds whatever the caller had there.
    if (st != kEventKeyOk) {
        WipeKeyMaterial(key, 16);
        WipeKeyMaterial(iv, 16);
    }
    return st;
}

EventKeyStatus CheckEventKey() {
    unsigned char key[16], iv[16];
    EventKeyStatus st = LoadEventKey(key, iv);
    WipeKeyMaterial(key, sizeof key);
    WipeKeyMaterial(iv, sizeof iv);
    return st;
}

const char* EventKeyStatusText(EventKeyStatus s) {
    switch (s) {
    case kEventKeyOk: return "the event key and IV are set";
    case kEventKeyUnset: return "CORVANE_EVENT_KEY is not set";
    case kEventKeyMalformed: return "CORVANE_EVENT_KEY is not 32 hex digits";
    case kEventIvUnset: return "CORVANE_EVENT_IV is not set";
    case kEventIvMalformed: return "CORVANE_EVENT_IV is not 32 hex digits";
    }
    return "the event key settings are invalid";
}
