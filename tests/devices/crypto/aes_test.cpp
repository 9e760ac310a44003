/*
 * Tests the AES routines of RFBKMCryto against published vectors and against OpenSSL on random
 * data, then the event cipher that takes its key and IV from the environment. The SW_AES calls
 * take a mode (0 encrypts, 1 decrypts), a key size index from KeySizeIndex and a count of 16-byte
 * blocks. Output buffers in the refusal tests are filled with a pattern first, so that a stray
 * write shows up.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "devices/RFBKMCryto.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Reads two digits per byte, so "2b7e" gives 0x2B, 0x7E. An odd last digit is dropped without an
// error, so a vector with a lost digit comes out one byte short.
Bytes Hex(const std::string& s) {
    Bytes b;
    for (size_t i = 0; i + 1 < s.size(); i += 2) b.push_back((unsigned char)std::stoul(s.substr(i, 2), nullptr, 16));
    return b;
}

// OpenSSL as the independent reference; no padding, so lengths are whole blocks.
Bytes OpenSslCipher(bool encrypt, bool cbc, const Bytes& key, const Bytes& iv, const Bytes& in) {
    const EVP_CIPHER* c = nullptr;
    // Any length other than 16 or 24 falls through to AES-256, which reads 32 key bytes, so
    // callers must pass one of the three real sizes.
    switch (key.size()) {
    case 16: c = cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb(); break;
    case 24: c = cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb(); break;
    default: c = cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb(); break;
    }
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, c, nullptr, key.data(), cbc ? iv.data() : nullptr, encrypt ? 1 : 0);
    // With padding on, encryption would append a whole extra block and decryption would reject
    // data that does not end in valid padding.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    // EVP_CipherUpdate may in general write up to a block more than it is given; the spare 16
    // bytes cover that, and resize trims to what was really produced.
    Bytes out(in.size() + 16);
    int n = 0, m = 0;
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), int(in.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(size_t(n + m));
    return out;
}

// Maps 16, 24 and 32 bytes to 0, 1 and 2: for 24, (192 - 128) / 64 = 1.
int KeySizeIndex(size_t bytes) { return int(bytes * 8 - 128) / 64; }

// All fields but the name are hex. The plain and cipher texts may span several blocks but must
// have equal length.
struct BlockVector {
    const char* name;
    const char* key;
    const char* plain;
    const char* cipher;
};

// FIPS-197 Appendix C.
const BlockVector kFips197[] = {
    {"AES128", "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"AES192", "000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"AES256", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
     "8ea2b7ca516745bfeafc49904b496089"},
};

// Runs each vector through the single-block functions with an explicit context, then through
// SW_AES_ECB, which takes the raw key, so both entry points have to agree with the standard.
TEST(AesBlock, Fips197AppendixC) {
    for (const auto& v : kFips197) {
        SCOPED_TRACE(v.name);
        Bytes key = Hex(v.key), plain = Hex(v.plain), cipher = Hex(v.cipher);
        aes_context ctx;
        // Fatal on failure, because the calls below would otherwise use a context that was never
        // filled in.
        ASSERT_EQ(RFBKMCryto::aes_set_key(&ctx, key.data(), int(key.size() * 8)), 0);
        // AES uses key words + 6 rounds: 10, 12 and 14 for 16, 24 and 32 key bytes.
        EXPECT_EQ(ctx.nr, int(key.size() / 4) + 6);
        Bytes out(16);
        RFBKMCryto::aes_encrypt(&ctx, plain.data(), out.data());
        EXPECT_EQ(out, cipher);
        RFBKMCryto::aes_decrypt(&ctx, cipher.data(), out.data());
        EXPECT_EQ(out, plain);

        RFBKMCryto::SW_AES_ECB(0, KeySizeIndex(key.size()), plain.data(), 1, key.data(), out.data());
        EXPECT_EQ(out, cipher);
        RFBKMCryto::SW_AES_ECB(1, KeySizeIndex(key.size()), cipher.data(), 1, key.data(), out.data());
        EXPECT_EQ(out, plain);
    }
}

// NIST SP 800-38A F.2.1, F.2.3, F.2.5 (decryption: F.2.2, F.2.4, F.2.6 use the same data).
const char* kSp80038aPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char* kSp80038aIv = "000102030405060708090a0b0c0d0e0f";
// Each text is 64 bytes, which is why the test passes a count of 4. Later blocks come out right
// only if the chaining is.
const BlockVector kSp80038aCbc[] = {
    {"CBC-AES128", "2b7e151628aed2a6abf7158809cf4f3c", kSp80038aPlain,
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {"CBC-AES192", "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", kSp80038aPlain,
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
    {"CBC-AES256", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", kSp80038aPlain,
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
};

TEST(AesCbc, Sp80038aVectorsEncryptAndDecrypt) {
    for (const auto& v : kSp80038aCbc) {
        SCOPED_TRACE(v.name);
        Bytes key = Hex(v.key), iv = Hex(kSp80038aIv), plain = Hex(v.plain), cipher = Hex(v.cipher);
        // Encryption and both decryptions below share this IV, so a routine that wrote its
        // chaining value back would also spoil the calls after it.
        const Bytes ivBefore = iv;
        Bytes out(plain.size());
        RFBKMCryto::SW_AES_CBC(0, KeySizeIndex(key.size()), plain.data(), 4, key.data(), out.data(), iv.data());
        EXPECT_EQ(out, cipher);
        EXPECT_EQ(iv, ivBefore) << "the caller's IV must not be used as the chaining buffer";
        RFBKMCryto::SW_AES_CBC(1, KeySizeIndex(key.size()), cipher.data(), 4, key.data(), out.data(), iv.data());
        EXPECT_EQ(out, plain);

        // In place, as a caller reusing one buffer would do.
        Bytes inplace = cipher;
        // CBC decryption needs each ciphertext block again to unmask the next one. With input and
        // output the same buffer, that block has to be saved before the plaintext overwrites it.
        RFBKMCryto::SW_AES_CBC(1, KeySizeIndex(key.size()), inplace.data(), 4, key.data(), inplace.data(), iv.data());
        EXPECT_EQ(inplace, plain);
    }
}

// CBC XORs the first block with the IV before encrypting. Zeros change nothing, so the result must
// equal the plain AES-128 vector.
TEST(AesCbc, OneBlockWithZeroIvIsTheBlockCipher) {
    Bytes key = Hex(kFips197[0].key), plain = Hex(kFips197[0].plain), iv(16, 0), out(16);
    RFBKMCryto::SW_AES_CBC(0, 0, plain.data(), 1, key.data(), out.data(), iv.data());
    EXPECT_EQ(out, Hex(kFips197[0].cipher));
}

TEST(AesKey, UnsupportedSizesAreRefusedAndLeaveTheContext) {
    Bytes key(32, 0x5A);
    // Includes near misses around 128 and 256, and 160, which is a whole number of key words but
    // no AES key size.
    for (int bits : {0, 64, 100, 127, 129, 160, 255, 512, -128}) {
        SCOPED_TRACE(bits);
        aes_context ctx;
        // A known pattern makes any change to the context visible to memcmp, even when the key is
        // refused.
        std::memset(&ctx, 0xA5, sizeof ctx);
        aes_context before = ctx;
        EXPECT_EQ(RFBKMCryto::aes_set_key(&ctx, key.data(), bits), 1);
        EXPECT_EQ(std::memcmp(&ctx, &before, sizeof ctx), 0);
    }
}

TEST(AesCbc, BadModeKeySizeOrCountWritesNothing) {
    // Two bad modes come first, then three bad size indexes, two bad counts and two extreme
    // indexes. In the extreme ones, arithmetic such as index * 64 + 128 would overflow an int, so
    // the range has to be tested before the index is used.
    struct Case {
        int mode, keySize, blocks;
    } cases[] = {{2, 0, 1}, {-1, 0, 1}, {0, 3, 1},          {0, -1, 1},         {1, 7, 1},
                 {0, 0, 0}, {1, 0, -4}, {0, 0x7FFFFFFF, 1}, {1, -0x7FFFFFFF, 1}};
    // The key is 32 bytes, enough for the largest size, and the input differs from the 0xEE fill,
    // so even a plain copy would be noticed.
    Bytes key(32, 1), iv(16, 2), in(32, 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << "/" << c.keySize << "/" << c.blocks);
        Bytes out(32, 0xEE);
        RFBKMCryto::SW_AES_CBC(c.mode, c.keySize, in.data(), c.blocks, key.data(), out.data(), iv.data());
        EXPECT_EQ(out, Bytes(32, 0xEE));
        RFBKMCryto::SW_AES_ECB(c.mode, c.keySize, in.data(), c.blocks, key.data(), out.data());
        EXPECT_EQ(out, Bytes(32, 0xEE));
    }
}

TEST(AesCrossCheck, RandomKeysAndBlocksMatchOpenSsl) {
    // The fixed seed makes every run draw the same data, so a failing round can be repeated.
    std::mt19937 rng(20261222);
    auto fill = [&](size_t n) {
        Bytes b(n);
        for (auto& x : b) x = (unsigned char)rng();
        return b;
    };
    for (int round = 0; round < 300; round++) {
        // Cycles through 16, 24 and 32 bytes, giving each key size 100 of the 300 rounds.
        size_t keyBytes = 16 + 8 * size_t(round % 3);
        int blocks = 1 + int(rng() % 8);
        Bytes key = fill(keyBytes), iv = fill(16), plain = fill(16 * size_t(blocks));
        SCOPED_TRACE(testing::Message() << "round " << round << " key bytes " << keyBytes);
        int ks = KeySizeIndex(keyBytes);
        Bytes out(plain.size()), back(plain.size());

        RFBKMCryto::SW_AES_CBC(0, ks, plain.data(), blocks, key.data(), out.data(), iv.data());
        ASSERT_EQ(out, OpenSslCipher(true, true, key, iv, plain));
        // CBC decryption is checked by round trip; its input has just been matched with OpenSSL,
        // so errors in the two directions cannot cancel out.
        RFBKMCryto::SW_AES_CBC(1, ks, out.data(), blocks, key.data(), back.data(), iv.data());
        ASSERT_EQ(back, plain);

        RFBKMCryto::SW_AES_ECB(0, ks, plain.data(), blocks, key.data(), out.data());
        // The IV is passed only to fill the parameter; the helper ignores it for ECB.
        ASSERT_EQ(out, OpenSslCipher(true, false, key, iv, plain));
        // Decrypting random data checks the inverse key schedule on its own.
        RFBKMCryto::SW_AES_ECB(1, ks, plain.data(), blocks, key.data(), back.data());
        ASSERT_EQ(back, OpenSslCipher(false, false, key, iv, plain));
    }
}

// The event cipher: AES-128-CBC of one block under the key and IV of the environment.
class EventCipher : public testing::Test {
protected:
    // The variables belong to the whole process, so they are saved before a test changes them.
    // TearDown runs even after a failed ASSERT and puts them back for later tests.
    void SetUp() override {
        Save("CORVANE_EVENT_KEY", savedKey_, hadKey_);
        Save("CORVANE_EVENT_IV", savedIv_, hadIv_);
    }
    void TearDown() override {
        Restore("CORVANE_EVENT_KEY", savedKey_, hadKey_);
        Restore("CORVANE_EVENT_IV", savedIv_, hadIv_);
    }
    static void Save(const char* n, std::string& v, bool& had) {
        const char* s = std::getenv(n);
        // An unset variable and an empty one both save as "", so the flag decides between setenv
        // and unsetenv on restore.
        had = s != nullptr;
        v = s ? s : "";
    }
    static void Restore(const char* n, const std::string& v, bool had) {
        if (had)
            setenv(n, v.c_str(), 1);
        else
            unsetenv(n);
    }
    std::string savedKey_, savedIv_;
    bool hadKey_ = false, hadIv_ = false;
};

TEST_F(EventCipher, EncryptsOneBlockUnderTheConfiguredKeyAndIv) {
    // Upper case here, lower case in the expected value below: hex digits of either case must give
    // the same key.
    const char* keyHex = "00112233445566778899AABBCCDDEEFF";
    const char* ivHex = "0f0e0d0c0b0a09080706050403020100";
    setenv("CORVANE_EVENT_KEY", keyHex, 1);
    setenv("CORVANE_EVENT_IV", ivHex, 1);
    RFBKMCryto c;
    Bytes plain = Hex("01012c00c8aabbccddeeff0011223344"), out(16), again(16);
    ASSERT_TRUE(c.EnCryto(reinterpret_cast<char*>(plain.data()), reinterpret_cast<char*>(out.data()), 16));
    EXPECT_EQ(out, OpenSslCipher(true, true, Hex("00112233445566778899aabbccddeeff"), Hex(ivHex), plain));
    // No chaining from one event to the next.
    ASSERT_TRUE(c.EnCryto(reinterpret_cast<char*>(plain.data()), reinterpret_cast<char*>(again.data()), 16));
    EXPECT_EQ(again, out);
    // The other two operations change nothing.
    Bytes untouched(16, 0x77);
    // DeCryto returns true although it leaves the output as it was, so its result does not show
    // that anything was decrypted.
    EXPECT_TRUE(c.DeCryto(reinterpret_cast<char*>(out.data()), reinterpret_cast<char*>(untouched.data()), 16));
    EXPECT_EQ(untouched, Bytes(16, 0x77));
    EXPECT_TRUE(c.SetCipherKey(nullptr, 0));
}

TEST_F(EventCipher, WithoutAValidKeyNothingIsProduced) {
    // In order: both unset, key unset, IV unset, a key of 31 digits, and an IV whose last digit is
    // not hex. A null stands for an unset variable.
    struct Case {
        const char* key;
        const char* iv;
    } cases[] = {
        {nullptr, nullptr},
        {nullptr, "000102030405060708090a0b0c0d0e0f"},
        {"000102030405060708090a0b0c0d0e0f", nullptr},
        {"000102030405060708090a0b0c0d0e0", "000102030405060708090a0b0c0d0e0f"},
        {"000102030405060708090a0b0c0d0e0f", "000102030405060708090a0b0c0d0e0g"},
    };
    // One object serves all the cases, so each refusal has to hold while the environment changes
    // underneath it.
    RFBKMCryto c;
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << (k.key ? k.key : "(unset)") << " / " << (k.iv ? k.iv : "(unset)"));
        if (k.key)
            setenv("CORVANE_EVENT_KEY", k.key, 1);
        else
            unsetenv("CORVANE_EVENT_KEY");
        if (k.iv)
            setenv("CORVANE_EVENT_IV", k.iv, 1);
        else
            unsetenv("CORVANE_EVENT_IV");
        Bytes plain(16, 1), out(16, 0xCC);
        EXPECT_FALSE(c.EnCryto(reinterpret_cast<char*>(plain.data()), reinterpret_cast<char*>(out.data()), 16));
        // A refused call must leave the buffer alone as well as return false, so the plain event
        // never reaches the output.
        EXPECT_EQ(out, Bytes(16, 0xCC));
    }
}

}  // namespace
