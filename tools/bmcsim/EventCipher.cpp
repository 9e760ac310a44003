#include "EventCipher.h"

#include <cstring>

namespace bmcsim {
namespace {

// Multiplies in GF(2^8) by shift and add, folding an overflowing top bit back in as 0x1B:
// Mul(0x80, 2) is 0x1B.
uint8_t Mul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    while (b) {
        if (b & 1) r ^= a;
        a = uint8_t(a << 1 ^ (a & 0x80 ? 0x1B : 0));
        b >>= 1;
    }
    return r;
}

struct Tables {
    uint8_t sbox[256], inv[256];
    Tables() {
        // S-box from the multiplicative inverse in GF(2^8) and the affine map.
        for (int x = 0; x < 256; x++) {
            uint8_t invx = 0;
            // Zero has no inverse, so the loop is skipped and sbox[0] becomes 0x63; for x = 1 the
            // result is 0x1F ^ 0x63 = 0x7C.
            for (int y = 1; y < 256 && x; y++)
                if (Mul(uint8_t(x), uint8_t(y)) == 1) {
                    invx = uint8_t(y);
                    break;
                }
            uint8_t s = invx;
            for (int k = 1; k <= 4; k++) s ^= uint8_t(invx << k | invx >> (8 - k));
            s ^= 0x63;
            sbox[x] = s;
            inv[s] = uint8_t(x);
        }
    }
};

const Tables& T() {
    static const Tables t;
    return t;
}

void ShiftRows(uint8_t s[16], bool inverse) {
    uint8_t t[16];
    for (int c = 0; c < 4; c++)
        for (int r = 0; r < 4; r++) {
            // Bytes lie column by column, and row r moves by r columns. Adding 4 keeps the inverse
            // index from going negative: c = 0, r = 3 reads column 1.
            int from = inverse ? (c - r + 4) % 4 : (c + r) % 4;
            t[c * 4 + r] = s[from * 4 + r];
        }
    memcpy(s, t, 16);
}

void MixColumns(uint8_t s[16], bool inverse) {
    const uint8_t m[4] = {2, 3, 1, 1}, mi[4] = {14, 11, 13, 9};
    const uint8_t* k = inverse ? mi : m;
    for (int c = 0; c < 4; c++) {
        uint8_t a[4];
        memcpy(a, s + c * 4, 4);
        for (int r = 0; r < 4; r++)
            s[c * 4 + r] = Mul(a[0], k[(4 - r) % 4]) ^ Mul(a[1], k[(5 - r) % 4]) ^ Mul(a[2], k[(6 - r) % 4]) ^
                           Mul(a[3], k[(7 - r) % 4]);
    }
}

}  // namespace

EventCipher::EventCipher(const uint8_t key[16], const uint8_t iv[16]) {
    const auto& t = T();
    memcpy(rk_[0], key, 16);
    uint8_t rcon = 1;
    for (int i = 1; i <= 10; i++) {
        const uint8_t* p = rk_[i - 1];
        uint8_t w[4] = {uint8_t(t.sbox[p[13]] ^ rcon), t.sbox[p[14]], t.sbox[p[15]], t.sbox[p[12]]};
        rcon = Mul(rcon, 2);
        for (int j = 0; j < 16; j++) {
            rk_[i][j] = p[j] ^ (j < 4 ? w[j] : rk_[i][j - 4]);
        }
    }
    memcpy(iv_, iv, 16);
}

void EventCipher::encrypt(const uint8_t in[16], uint8_t out[16]) const {
    const auto& t = T();
    uint8_t s[16];
    for (int i = 0; i < 16; i++) s[i] = in[i] ^ iv_[i] ^ rk_[0][i];
    for (int round = 1; round <= 10; round++) {
        for (auto& b : s) b = t.sbox[b];
        ShiftRows(s, false);
        if (round < 10) MixColumns(s, false);
        for (int i = 0; i < 16; i++) s[i] ^= rk_[round][i];
    }
    memcpy(out, s, 16);
}

void EventCipher::decrypt(const uint8_t in[16], uint8_t out[16]) const {
    const auto& t = T();
    uint8_t s[16];
    for (int i = 0; i < 16; i++) s[i] = in[i] ^ rk_[10][i];
    // Each pass undoes the shift and substitution of round + 1, then the key and column mix of
    // this round; round 0 has a key but no mix.
    for (int round = 9; round >= 0; round--) {
        ShiftRows(s, true);
        for (auto& b : s) b = t.inv[b];
        for (int i = 0; i < 16; i++) s[i] ^= rk_[round][i];
        if (round > 0) MixColumns(s, true);
    }
    for (int i = 0; i < 16; i++) out[i] = s[i] ^ iv_[i];
}

}  // namespace bmcsim
