#include "EventKeySettings.h"

#include <cstdlib>
#include <cstring>

const char* const kEventKeyVar = "CORVANE_EVENT_KEY";
const char* const kEventIvVar = "CORVANE_EVENT_IV";

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

void WipeKeyMaterial(void* p, unsigned long n) {
    volatile unsigned char* b = static_cast<volatile unsigned char*>(p);
    while (n--) *b++ = 0;
}

bool ParseHex128(const char* text, unsigned char out[16]) {
    if (text) {
        int i = 0;
        for (; i < 32; i++) {
            int d = HexDigit(text[i]);  // stops at the terminator: '\0' is no digit
            if (d < 0) break;
            if (i & 1)
                out[i / 2] = (unsigned char)(out[i / 2] | d);
            else
                out[i / 2] = (unsigned char)(d << 4);
        }
        if (i == 32 && text[32] == '\0') return true;
    }
    WipeKeyMaterial(out, 16);
    return false;
}

EventKeyStatus LoadEventKey(unsigned char key[16], unsigned char iv[16]) {
    const char* k = std::getenv(kEventKeyVar);
    const char* v = std::getenv(kEventIvVar);
    EventKeyStatus st = kEventKeyOk;
    if (!k || !*k)
        st = kEventKeyUnset;
    else if (!ParseHex128(k, key))
        st = kEventKeyMalformed;
    else if (!v || !*v)
        st = kEventIvUnset;
    else if (!ParseHex128(v, iv))
        st = kEventIvMalformed;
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
