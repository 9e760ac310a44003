#pragma once
#include <cstdint>

#include "RMCryto.h"

// Expanded form of one AES key.
struct aes_context {
    uint32_t erk[64];  // encryption round keys
    uint32_t drk[64];  // decryption round keys
    int nr;            // 10, 12 or 14 rounds
};

// AES-CBC cipher for input events. Key and IV are settings (see EventKeySettings.h);
// every call builds its own key schedule and chaining value, so calls share no state.
class RFBKMCryto : public RMCryto {
public:
    RFBKMCryto() {}
    ~RFBKMCryto() override {}
    bool SetCipherKey(char* key, int len) override;
    bool EnCryto(char* in, char* out, int len) override;
    bool DeCryto(char* in, char* out, int len) override;

    // Encrypts one 16-byte block under the event key and IV. Returns false (and writes
    // nothing) when no valid key is configured.
    bool RFB_AES128_EventCryto(unsigned char* in, unsigned char* out);

    static void SW_AES_CBC(int mode, int keySize, unsigned char* in, int blocks, unsigned char* key, unsigned char* out,
                           unsigned char* iv);
    static void SW_AES_ECB(int mode, int keySize, unsigned char* in, int blocks, unsigned char* key,
                           unsigned char* out);
    static int aes_set_key(aes_context* ctx, unsigned char* key, int nbits);
    static void aes_encrypt(aes_context* ctx, unsigned char* in, unsigned char* out);
    static void aes_decrypt(aes_context* ctx, unsigned char* in, unsigned char* out);
    static void aes_gen_tables() {}
};
