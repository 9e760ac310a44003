/*
 * Implements AES for 128, 192 and 256-bit keys in ECB and CBC mode and, on top of it, the
 * encryption of single input events. aes_set_key expands a key into two schedules, which
 * aes_encrypt and aes_decrypt walk from front to back using the constant tables in T. The CBC and
 * ECB routines check their arguments, build a context on the stack, go through the data block by
 * block and wipe the schedules at the end. EnCryto arrives here through RFB_AES128_EventCryto,
 * which loads the key and IV afresh for each event.
 */
#include "RFBKMCryto.h"

#include <cstring>

#include "EventKeySettings.h"

// AES (FIPS-197) with 32-bit round tables. A state column is a big-endian word: byte 0 of
// the column in bits 24..31. The tables are computed at compile time from the field
// arithmetic, so there is nothing to generate at run time.

namespace {

// Doubles x in AES's field GF(2^8): a bit shifted out at the top is folded back in as 0x1B, so
// 0x57 gives 0xAE and 0x80 gives 0x1B.
constexpr uint8_t XTime(uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1B : 0x00)); }

// Multiplies by shift and add, where adding is XOR: GMul(0x57, 3) is 0x57 ^ 0xAE = 0xF9.
constexpr uint8_t GMul(uint8_t a, uint8_t b) {
    uint8_t p = 0;
    while (b) {
        if (b & 1) p ^= a;
        a = XTime(a);
        b >>= 1;
    }
    return p;
}

constexpr uint8_t Rotl8(uint8_t x, int n) { return uint8_t((x << n) | (x >> (8 - n))); }
// n must lie in 1..31; with 0 the left shift would be by 32, which is undefined.
constexpr uint32_t Rotr32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

struct AesTables {
    uint8_t fsb[256];  // S-box
    uint8_t rsb[256];  // inverse S-box
    uint32_t ft[4][256];
    uint32_t rt[4][256];
    uint32_t rcon[10];
};

constexpr AesTables MakeTables() {
    AesTables t{};
    uint8_t pw[256] = {};
    uint8_t lg[256] = {};
    uint8_t x = 1;
    // pw[i] becomes 3 to the power i and lg its inverse. x ^ XTime(x) is x times 3, and 255 steps
    // visit each nonzero byte once.
    for (int i = 0; i < 255; i++) {  // 3 generates the multiplicative group
        pw[i] = x;
        lg[x] = uint8_t(i);
        x = uint8_t(x ^ XTime(x));
    }
    for (int i = 0; i < 256; i++) {
        // The inverse of 3^n is 3^(255-n): for i = 3 the logarithm is 1 and pw[254] is 0xF6. The %
        // 255 brings i = 1, whose logarithm is 0, back to pw[0]. Zero has no inverse and is mapped
        // to itself.
        uint8_t inv = i == 0 ? 0 : pw[(255 - lg[i]) % 255];
        uint8_t s = uint8_t(inv ^ Rotl8(inv, 1) ^ Rotl8(inv, 2) ^ Rotl8(inv, 3) ^ Rotl8(inv, 4) ^ 0x63);
        t.fsb[i] = s;
        t.rsb[s] = uint8_t(i);
    }
    for (int i = 0; i < 256; i++) {
        uint8_t s = t.fsb[i];
        // One entry does the S-box and a column's share of MixColumns together: for i = 0, s is
        // 0x63 and f is 0xC66363A5. The entry d does the same for decryption with the inverse
        // S-box and the factors 14, 9, 13 and 11.
        uint32_t f = (uint32_t(GMul(s, 2)) << 24) | (uint32_t(s) << 16) | (uint32_t(s) << 8) | GMul(s, 3);
        uint8_t r = t.rsb[i];
        uint32_t d = (uint32_t(GMul(r, 14)) << 24) | (uint32_t(GMul(r, 9)) << 16) | (uint32_t(GMul(r, 13)) << 8) |
                     GMul(r, 11);
        for (int k = 0; k < 4; k++) {
            // Tables 1 to 3 are table 0 rotated by one byte per row. k = 0 is kept apart because
            // Rotr32 must not be called with 0.
            t.ft[k][i] = k == 0 ? f : Rotr32(f, 8 * k);
            t.rt[k][i] = k == 0 ? d : Rotr32(d, 8 * k);
        }
    }
    // The constants double in the field: 1, 2, 4 up to 0x80, then 0x1B and 0x36. Ten are enough,
    // since a 128-bit key uses the highest index, 40 / 4 - 1 = 9.
    uint8_t rc = 1;
    for (int i = 0; i < 10; i++) {
        t.rcon[i] = uint32_t(rc) << 24;
        rc = XTime(rc);
    }
    return t;
}

constexpr AesTables T = MakeTables();

static_assert(T.fsb[0x00] == 0x63 && T.fsb[0x53] == 0xED && T.rsb[0x63] == 0x00, "S-box");

inline uint32_t Load32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void Store32(unsigned char* p, uint32_t v) {
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}

inline uint32_t SubWord(uint32_t w) {
    return (uint32_t(T.fsb[w >> 24]) << 24) | (uint32_t(T.fsb[(w >> 16) & 0xFF]) << 16) |
           (uint32_t(T.fsb[(w >> 8) & 0xFF]) << 8) | uint32_t(T.fsb[w & 0xFF]);
}

inline uint32_t InvMixColumn(uint32_t w) {
    // rt includes the inverse S-box; undo it with the forward one.
    return T.rt[0][T.fsb[w >> 24]] ^ T.rt[1][T.fsb[(w >> 16) & 0xFF]] ^ T.rt[2][T.fsb[(w >> 8) & 0xFF]] ^
           T.rt[3][T.fsb[w & 0xFF]];
}

inline void XorBlock(unsigned char* dst, const unsigned char* a, const unsigned char* b) {
    for (int i = 0; i < 16; i++) dst[i] = (unsigned char)(a[i] ^ b[i]);
}

}  // namespace

namespace {

// Encryption round keys only; returns the number of rounds, 0 for an unsupported size.
int ExpandEncryptKey(uint32_t* w, const unsigned char* key, int nbits) {
    int nk;
    switch (nbits) {
    case 128: nk = 4; break;
    case 192: nk = 6; break;
    case 256: nk = 8; break;
    default: return 0;
    }
    // A 128-bit key gives 10 rounds and 44 words, a 256-bit key 14 rounds and 60 words, so w needs
    // room for 60; the context arrays have 64.
    int nr = nk + 6;
    int words = 4 * (nr + 1);
    for (int i = 0; i < nk; i++) w[i] = Load32(key + 4 * i);
    for (int i = nk; i < words; i++) {
        uint32_t t = w[i - 1];
        // The first word of each group of nk is rotated by a byte, substituted and mixed with a
        // round constant. 256-bit keys substitute once more in the middle of their group of eight.
        if (i % nk == 0)
            t = SubWord((t << 8) | (t >> 24)) ^ T.rcon[i / nk - 1];
        else if (nk > 6 && i % nk == 4)
            t = SubWord(t);
        w[i] = w[i - nk] ^ t;
    }
    return nr;
}

}  // namespace

// Returns 0 on success and 1 on bad arguments, in which case ctx is left untouched.
int RFBKMCryto::aes_set_key(aes_context* ctx, unsigned char* key, int nbits) {
    if (!ctx || !key || (nbits != 128 && nbits != 192 && nbits != 256)) return 1;
    int nr = ExpandEncryptKey(ctx->erk, key, nbits);
    // Equivalent inverse cipher: round keys in reverse order, the inner ones through
    // InvMixColumns so that decryption rounds use the same table shape as encryption.
    const uint32_t* w = ctx->erk;
    uint32_t* d = ctx->drk;
    for (int r = 0; r <= nr; r++) {
        const uint32_t* src = w + 4 * (nr - r);
        // The first and last round keys are copied as they are, because no InvMixColumns step lies
        // between them and the outside of the cipher.
        for (int c = 0; c < 4; c++) d[4 * r + c] = (r == 0 || r == nr) ? src[c] : InvMixColumn(src[c]);
    }
    ctx->nr = nr;
    return 0;
}

// Needs ctx->nr and erk only. All 16 input bytes are loaded before the first store, so in and out
// may be the same block.
void RFBKMCryto::aes_encrypt(aes_context* ctx, unsigned char* in, unsigned char* out) {
    const uint32_t* rk = ctx->erk;
    uint32_t s0 = Load32(in) ^ rk[0], s1 = Load32(in + 4) ^ rk[1];
    uint32_t s2 = Load32(in + 8) ^ rk[2], s3 = Load32(in + 12) ^ rk[3];
    for (int r = 1; r < ctx->nr; r++) {
        rk += 4;
        // Taking the four bytes from s0, s1, s2 and s3 in turn performs ShiftRows; each further
        // column starts one word later.
        uint32_t t0 = T.ft[0][s0 >> 24] ^ T.ft[1][(s1 >> 16) & 0xFF] ^ T.ft[2][(s2 >> 8) & 0xFF] ^ T.ft[3][s3 & 0xFF] ^
                      rk[0];
        uint32_t t1 = T.ft[0][s1 >> 24] ^ T.ft[1][(s2 >> 16) & 0xFF] ^ T.ft[2][(s3 >> 8) & 0xFF] ^ T.ft[3][s0 & 0xFF] ^
                      rk[1];
        uint32_t t2 = T.ft[0][s2 >> 24] ^ T.ft[1][(s3 >> 16) & 0xFF] ^ T.ft[2][(s0 >> 8) & 0xFF] ^ T.ft[3][s1 & 0xFF] ^
                      rk[2];
        uint32_t t3 = T.ft[0][s3 >> 24] ^ T.ft[1][(s0 >> 16) & 0xFF] ^ T.ft[2][(s1 >> 8) & 0xFF] ^ T.ft[3][s2 & 0xFF] ^
                      rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    // The last round has no MixColumns, so it uses the plain S-box instead of the combined tables.
    rk += 4;
    auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return (uint32_t(T.fsb[a >> 24]) << 24) | (uint32_t(T.fsb[(b >> 16) & 0xFF]) << 16) |
               (uint32_t(T.fsb[(c >> 8) & 0xFF]) << 8) | uint32_t(T.fsb[d & 0xFF]);
    };
    Store32(out, last(s0, s1, s2, s3) ^ rk[0]);
    Store32(out + 4, last(s1, s2, s3, s0) ^ rk[1]);
    Store32(out + 8, last(s2, s3, s0, s1) ^ rk[2]);
    Store32(out + 12, last(s3, s0, s1, s2) ^ rk[3]);
}

// Reads drk, so the context must come from aes_set_key; ExpandEncryptKey alone does not fill it.
// The columns are taken in the opposite order to encryption (s0, s3, s2, s1), which undoes
// ShiftRows.
void RFBKMCryto::aes_decrypt(aes_context* ctx, unsigned char* in, unsigned char* out) {
    const uint32_t* rk = ctx->drk;
    uint32_t s0 = Load32(in) ^ rk[0], s1 = Load32(in + 4) ^ rk[1];
    uint32_t s2 = Load32(in + 8) ^ rk[2], s3 = Load32(in + 12) ^ rk[3];
    for (int r = 1; r < ctx->nr; r++) {
        rk += 4;
        uint32_t t0 = T.rt[0][s0 >> 24] ^ T.rt[1][(s3 >> 16) & 0xFF] ^ T.rt[2][(s2 >> 8) & 0xFF] ^ T.rt[3][s1 & 0xFF] ^
                      rk[0];
        uint32_t t1 = T.rt[0][s1 >> 24] ^ T.rt[1][(s0 >> 16) & 0xFF] ^ T.rt[2][(s3 >> 8) & 0xFF] ^ T.rt[3][s2 & 0xFF] ^
                      rk[1];
        uint32_t t2 = T.rt[0][s2 >> 24] ^ T.rt[1][(s1 >> 16) & 0xFF] ^ T.rt[2][(s0 >> 8) & 0xFF] ^ T.rt[3][s3 & 0xFF] ^
                      rk[2];
        uint32_t t3 = T.rt[0][s3 >> 24] ^ T.rt[1][(s2 >> 16) & 0xFF] ^ T.rt[2][(s1 >> 8) & 0xFF] ^ T.rt[3][s0 & 0xFF] ^
                      rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return (uint32_t(T.rsb[a >> 24]) << 24) | (uint32_t(T.rsb[(b >> 16) & 0xFF]) << 16) |
               (uint32_t(T.rsb[(c >> 8) & 0xFF]) << 8) | uint32_t(T.rsb[d & 0xFF]);
    };
    Store32(out, last(s0, s3, s2, s1) ^ rk[0]);
    Store32(out + 4, last(s1, s0, s3, s2) ^ rk[1]);
    Store32(out + 8, last(s2, s1, s0, s3) ^ rk[2]);
    Store32(out + 12, last(s3, s2, s1, s0) ^ rk[3]);
}

// Mode 0 encrypts and 1 decrypts; keySize 0, 1 or 2 means 128, 192 or 256 bits; blocks counts
// units of 16 bytes. Bad arguments return silently with out unchanged, and no padding is added or
// removed.
void RFBKMCryto::SW_AES_CBC(int mode, int keySize, unsigned char* in, int blocks, unsigned char* key,
                            unsigned char* out, unsigned char* iv) {
    if ((mode != 0 && mode != 1) || keySize < 0 || keySize > 2 || blocks <= 0 || !in || !out || !key || !iv) return;
    aes_context ctx;
    int bits = 128 + 64 * keySize;
    if (mode == 0) {
        ctx.nr = ExpandEncryptKey(ctx.erk, key, bits);  // the inverse schedule is not needed
        if (ctx.nr == 0) return;
    } else if (aes_set_key(&ctx, key, bits) != 0) {
        return;
    }
    unsigned char prev[16], buf[16];
    std::memcpy(prev, iv, 16);  // the caller's IV stays as it was
    for (int b = 0; b < blocks; b++) {
        unsigned char* src = in + 16 * b;
        unsigned char* dst = out + 16 * b;
        if (mode == 0) {
            XorBlock(buf, src, prev);
            aes_encrypt(&ctx, buf, dst);
            // The ciphertext just made is mixed into the next block, so blocks must be processed
            // in order.
            std::memcpy(prev, dst, 16);
        } else {
            unsigned char cipher[16];
            std::memcpy(cipher, src, 16);  // in and out may be the same buffer
            aes_decrypt(&ctx, cipher, buf);
            XorBlock(dst, buf, prev);
            std::memcpy(prev, cipher, 16);
        }
    }
    WipeKeyMaterial(ctx.erk, sizeof ctx.erk);
    if (mode == 1) WipeKeyMaterial(ctx.drk, sizeof ctx.drk);
    // buf still holds the last block's data from before the cipher or before the final XOR, from
    // which plaintext could be derived.
    WipeKeyMaterial(buf, sizeof buf);
}

// Takes mode, keySize and blocks as SW_AES_CBC does, but handles each block on its own, so equal
// input blocks give equal output blocks.
void RFBKMCryto::SW_AES_ECB(int mode, int keySize, unsigned char* in, int blocks, unsigned char* key,
                            unsigned char* out) {
    if ((mode != 0 && mode != 1) || keySize < 0 || keySize > 2 || blocks <= 0 || !in || !out || !key) return;
    aes_context ctx;
    if (aes_set_key(&ctx, key, 128 + 64 * keySize) != 0) return;
    for (int b = 0; b < blocks; b++) {
        if (mode == 0)
            aes_encrypt(&ctx, in + 16 * b, out + 16 * b);
        else
            aes_decrypt(&ctx, in + 16 * b, out + 16 * b);
    }
    WipeKeyMaterial(&ctx, sizeof ctx);
}

bool RFBKMCryto::RFB_AES128_EventCryto(unsigned char* in, unsigned char* out) {
    unsigned char key[16], iv[16];
    // LoadEventKey has already zeroed both buffers when it fails, so nothing needs wiping on this
    // path.
    if (LoadEventKey(key, iv) != kEventKeyOk) return false;
    SW_AES_CBC(0, 0, in, 1, key, out, iv);
    WipeKeyMaterial(key, sizeof key);
    WipeKeyMaterial(iv, sizeof iv);
    return true;
}

bool RFBKMCryto::SetCipherKey(char*, int) { return true; }

// The length is ignored: exactly 16 bytes are read from in and written to out, so both must be at
// least that large. The result is false when the key settings are unusable.
bool RFBKMCryto::EnCryto(char* in, char* out, int) {
    if (!in || !out) return false;
    return RFB_AES128_EventCryto(reinterpret_cast<unsigned char*>(in), reinterpret_cast<unsigned char*>(out));
}

bool RFBKMCryto::DeCryto(char*, char*, int) { return true; }
