/*
 * Pins down how the event key and IV travel from hex text to 16-byte buffers. The first test
 * drives ParseHex128 directly; the second stores a pair of texts through SetKey and then asks
 * LoadEventKey and CheckEventKey, which have to report the same status. Output buffers start out
 * filled with 0xAA, so zeros found after a failure were really written by the call.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "InputFixture.h"
#include "devices/EventKeySettings.h"

namespace {

TEST(EventKeyParse, AcceptsExactly32HexDigits) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"000102030405060708090a0b0c0d0e0f", true},
        {"FFEEDDCCBBAA99887766554433221100", true},
        {"aBcDeF0123456789AbCdEf0123456789", true},
        {"000102030405060708090a0b0c0d0e0", false},    // 31 digits
        {"000102030405060708090a0b0c0d0e0f0", false},  // 33 digits
        {"000102030405060708090a0b0c0d0e0g", false},
        {"0x0102030405060708090a0b0c0d0e0f", false},
        {" 00102030405060708090a0b0c0d0e0f", false},
        {"000102030405060708090a0b0c0d0e0f ", false},
        {"00010203-0405-0607-0809-0a0b0c0d", false},
        {"", false},
        {nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        unsigned char out[16];
        std::memset(out, 0xAA, sizeof out);
        EXPECT_EQ(ParseHex128(c.text, out), c.ok);
        if (!c.ok) {
            // A late error must not leave half a key behind: with 31 digits and a final 'g', the
            // bytes already parsed have to be zero again.
            EXPECT_EQ(std::vector<unsigned char>(out, out + 16), std::vector<unsigned char>(16, 0));
        }
    }
    unsigned char out[16];
    ASSERT_TRUE(ParseHex128("FFEEDDCCBBAA99887766554433221100", out));
    // The first digit of a pair is the high half and pairs keep their text order, so "FFEE..."
    // gives 0xFF, then 0xEE.
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[1], 0xEE);
    EXPECT_EQ(out[15], 0x00);
}

TEST_F(InputFixture, EventKeyStatusNamesTheVariableAtFault) {
    struct Case {
        const char* key;
        const char* iv;
        EventKeyStatus want;
        const char* text;
    } cases[] = {
        {kKeyHex, kIvHex, kEventKeyOk, "set"},
        {nullptr, kIvHex, kEventKeyUnset, "CORVANE_EVENT_KEY is not set"},
        {"", kIvHex, kEventKeyUnset, "CORVANE_EVENT_KEY is not set"},
        {"2b7e", kIvHex, kEventKeyMalformed, "CORVANE_EVENT_KEY is not 32 hex digits"},
        {kKeyHex, nullptr, kEventIvUnset, "CORVANE_EVENT_IV is not set"},
        {kKeyHex, "zz", kEventIvMalformed, "CORVANE_EVENT_IV is not 32 hex digits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SetKey(c.key, c.iv);
        unsigned char key[16], iv[16];
        std::memset(key, 0xAA, 16);
        std::memset(iv, 0xAA, 16);
        EXPECT_EQ(LoadEventKey(key, iv), c.want);
        EXPECT_EQ(CheckEventKey(), c.want);
        // The text column is only a fragment of the status text, so wording around it may change,
        // but the variable's name may not.
        EXPECT_NE(std::string(EventKeyStatusText(c.want)).find(c.text), std::string::npos);
        if (c.want == kEventKeyOk) {
            EXPECT_EQ(std::vector<uint8_t>(key, key + 16), HexBytes(kKeyHex));
            EXPECT_EQ(std::vector<uint8_t>(iv, iv + 16), HexBytes(kIvHex));
        } else {
            // One bad value clears both buffers: with a good key and the IV "zz", the key bytes
            // must be zero as well.
            EXPECT_EQ(std::vector<uint8_t>(key, key + 16), std::vector<uint8_t>(16, 0));
            EXPECT_EQ(std::vector<uint8_t>(iv, iv + 16), std::vector<uint8_t>(16, 0));
        }
    }
}

}  // namespace
