#pragma once

// The key and initialisation vector of encrypted pointer events. They must equal the BMC's,
// so they are settings, read from the environment on each use:
//   CORVANE_EVENT_KEY  32 hex digits (16 bytes, AES-128)
//   CORVANE_EVENT_IV   32 hex digits (16 bytes)
// Nothing here ever prints or returns the values as text.

enum EventKeyStatus {
    kEventKeyOk = 0,
    kEventKeyUnset,
    kEventKeyMalformed,
    kEventIvUnset,
    kEventIvMalformed,
};

extern const char* const kEventKeyVar;  // "CORVANE_EVENT_KEY"
extern const char* const kEventIvVar;   // "CORVANE_EVENT_IV"

// Exactly 32 hex digits (either case), nothing else. On failure out is zeroed.
bool ParseHex128(const char* text, unsigned char out[16]);

// Fills key and iv from the environment. On any problem both are zeroed and the status
// says which variable is wrong.
EventKeyStatus LoadEventKey(unsigned char key[16], unsigned char iv[16]);

// Status only (key material is wiped before returning).
EventKeyStatus CheckEventKey();

// A sentence naming the variable and the problem, for the log.
const char* EventKeyStatusText(EventKeyStatus s);

// Overwrites key material in a way the compiler keeps.
void WipeKeyMaterial(void* p, unsigned long n);
