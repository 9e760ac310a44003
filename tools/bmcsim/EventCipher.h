#pragma once
#include <cstdint>

namespace bmcsim {

// AES-128 (FIPS-197) with CBC chaining over single blocks: the simulator's own
// implementation, independent of the viewer's, so the two check each other.
class EventCipher {
public:
    EventCipher(const uint8_t key[16], const uint8_t iv[16]);

    // One pointer-event body: a fresh chain per event.
    void decrypt(const uint8_t in[16], uint8_t out[16]) const;
    void encrypt(const uint8_t in[16], uint8_t out[16]) const;

private:
    uint8_t rk_[11][16];
    uint8_t iv_[16];
};

}  // namespace bmcsim
