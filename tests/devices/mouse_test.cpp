/*
 * Checks the mouse device byte by byte on an in-memory socket, with plain and encrypted pointer
 * events. A server message fed through TellInfo selects encryption, mode and power; after that
 * MouseAction turns one action into one or more 18-byte events, which Written() hands over and
 * thereby removes. Encrypted events also need a valid key and IV from SetKey, and Decrypt opens
 * them here with the same values.
 */
#include <gtest/gtest.h>

#include "InputFixture.h"
#include "devices/RFBKMCryto.h"
#include "devices/RFBMouse.h"
#include "base/ErrMsg.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Opens the 16-byte body of one event. Key and IV are built afresh on each call, so every body is
// decrypted from the starting IV and two events can be opened in either order.
Bytes Decrypt(const Bytes& body) {
    Bytes key = InputFixture::HexBytes(InputFixture::kKeyHex), iv = InputFixture::HexBytes(InputFixture::kIvHex);
    Bytes in(body), out(16);
    RFBKMCryto::SW_AES_CBC(1, 0, in.data(), 1, key.data(), out.data(), iv.data());
    return out;
}

class MouseTest : public InputFixture {
protected:
    void SetUp() override {
        InputFixture::SetUp();
        mouse = new RFBMouse(&proto);
    }
    void TearDown() override {
        delete mouse;
        InputFixture::TearDown();
    }
    // Feeds the three bytes in wire order: encrypt, mode, power. A failed ASSERT here leaves only
    // this helper, and the calling test runs on.
    void TellInfo(uint8_t encrypt, uint8_t mode, uint8_t power) {
        uint8_t b[3] = {encrypt, mode, power};
        sock->feed(b, 3);
        ASSERT_TRUE(mouse->ProcMouseInfo());
    }
    RFBMouse* mouse = nullptr;
};

TEST_F(MouseTest, RegistersItselfAndStartsInModeOnePlain) {
    EXPECT_EQ(proto.mouse, mouse);
    PTerInfo_t p = mouse->MouseGetPT();
    EXPECT_EQ(p.valid, 0);
    EXPECT_EQ(p.mode, 1u);
    EXPECT_EQ(p.encrypt, 0u);
    EXPECT_EQ(p.power, 0u);
}

TEST_F(MouseTest, PlainPointerEventBytes) {
    EXPECT_TRUE(mouse->MouseAction({300, 200, 1, 0}));
    // Type 5, the encrypt flag, the button mask, then x and y with the high byte first: 300 is 01
    // 2C and 200 is 00 C8. Zeros fill the message up to 18 bytes.
    Bytes want = {0x05, 0x00, 0x01, 0x01, 0x2C, 0x00, 0xC8};
    want.resize(18, 0);
    EXPECT_EQ(Written(), want);
    // Only the low 16 bits of the position and the low byte of the mask go out.
    mouse->MouseAction({0x12345, -1, 0x1FF, 0});
    Bytes w = Written();
    ASSERT_EQ(w.size(), 18u);
    // 0x12345 is cut to 23 45, -1 becomes FF FF, and mask 0x1FF becomes FF.
    EXPECT_EQ(Bytes(w.begin(), w.begin() + 7), (Bytes{0x05, 0x00, 0xFF, 0x23, 0x45, 0xFF, 0xFF}));
}

// A notch up adds 0x08 to the held buttons and a notch down adds 0x10; each is followed by the
// held buttons alone. Buttons 4 with wheel -2 therefore give 14, 04, 14, 04.
TEST_F(MouseTest, WheelTurnsBecomePressReleasePairs) {
    struct Case {
        int buttons, wheel;
        Bytes buttonBytes;
    } cases[] = {
        {0, 2, {0x08, 0x00, 0x08, 0x00}},
        {0, -1, {0x10, 0x00}},
        {1, 3, {0x09, 0x01, 0x09, 0x01, 0x09, 0x01}},
        {4, -2, {0x14, 0x04, 0x14, 0x04}},
        {0, 0x1FFFF, {0x10, 0x00}},  // low 16 bits are -1
        {0, 0x10000, {}},            // nonzero, but no notch in the low 16 bits
        {0, 0x10001, {0x08, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "buttons " << c.buttons << " wheel " << c.wheel);
        EXPECT_TRUE(mouse->MouseAction({640, 480, c.buttons, c.wheel}));
        Bytes w = Written();
        // With wheel 0x10000 the list is empty: the action succeeds yet sends nothing, not even a
        // plain move.
        ASSERT_EQ(w.size(), 18 * c.buttonBytes.size());
        for (size_t i = 0; i < c.buttonBytes.size(); i++) {
            const uint8_t* e = w.data() + 18 * i;
            EXPECT_EQ(e[0], 5);
            EXPECT_EQ(e[2], c.buttonBytes[i]) << "event " << i;
            // Each event of the sequence repeats the position, 640 as 02 80 and 480 as 01 E0.
            EXPECT_EQ((Bytes{e[3], e[4], e[5], e[6]}), (Bytes{0x02, 0x80, 0x01, 0xE0})) << "event " << i;
        }
    }
}

TEST_F(MouseTest, MouseInfoSwitchesToEncryptedEvents) {
    SetKey();
    TellInfo(1, 2, 0);
    PTerInfo_t p = mouse->MouseGetPT();
    EXPECT_EQ(p.valid, 1);
    EXPECT_EQ(p.encrypt, 1u);
    EXPECT_EQ(p.mode, 2u);
    EXPECT_EQ(p.power, 0u);

    mouse->MouseAction({300, 200, 1, 0});
    mouse->MouseAction({300, 200, 1, 0});
    Bytes w = Written();
    ASSERT_EQ(w.size(), 36u);
    // The first two bytes of an event stay readable, and the remaining 16 are the encrypted body.
    // The second event starts at 18, so its body starts at 20.
    Bytes first(w.begin() + 2, w.begin() + 18), second(w.begin() + 20, w.begin() + 36);
    EXPECT_EQ(w[0], 5);
    EXPECT_EQ(w[1], 1);
    Bytes plain = Decrypt(first);
    // The decrypted body opens with the same mask, x and y as a plain event; the bytes after these
    // five are filler.
    EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 5), (Bytes{0x01, 0x01, 0x2C, 0x00, 0xC8}));
    Bytes plain2 = Decrypt(second);
    EXPECT_EQ(Bytes(plain2.begin(), plain2.begin() + 5), Bytes(plain.begin(), plain.begin() + 5));
    EXPECT_NE(first, second) << "random filler must make identical events differ on the wire";

    // A later information message turns encryption off again, starting with the next event.
    TellInfo(0, 2, 1);
    mouse->MouseAction({1, 2, 0, 0});
    w = Written();
    ASSERT_EQ(w.size(), 18u);
    EXPECT_EQ(w[1], 0);
    EXPECT_EQ(mouse->MouseGetPT().power, 1u);
}

TEST_F(MouseTest, EncryptedWheelClicksDecryptToPressAndRelease) {
    SetKey();
    TellInfo(1, 1, 0);
    mouse->MouseAction({10, 20, 0, -1});
    Bytes w = Written();
    ASSERT_EQ(w.size(), 36u);
    // The press and the release are separate events, each with its own encrypted body.
    EXPECT_EQ(Decrypt(Bytes(w.begin() + 2, w.begin() + 18))[0], 0x10);
    EXPECT_EQ(Decrypt(Bytes(w.begin() + 20, w.begin() + 36))[0], 0x00);
}

TEST_F(MouseTest, WithoutAKeyEncryptedEventsAreDroppedWithOneLine) {
    SetKey(nullptr, nullptr);
    TellInfo(1, 1, 0);
    testing::internal::CaptureStdout();
    mouse->MouseAction({300, 200, 1, 0});
    mouse->MouseAction({300, 200, 1, 3});
    mouse->MouseAction({5, 5, 0, 0});
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Written().empty());
    // Three actions, one of them with three wheel notches, must still print a single line.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_NE(out.find("CORVANE_EVENT_KEY is not set"), std::string::npos) << out;

    // A malformed IV is named, and its value never printed; a new session says it again.
    delete mouse;
    mouse = new RFBMouse(&proto);
    // This IV has the right length, but its last character is no hex digit.
    SetKey(kKeyHex, "0123456789abcdef0123456789abcdeZ");
    TellInfo(1, 1, 0);
    testing::internal::CaptureStdout();
    mouse->MouseAction({1, 1, 0, 0});
    out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Written().empty());
    EXPECT_NE(out.find("CORVANE_EVENT_IV is not 32 hex digits"), std::string::npos) << out;
    // Searching for the start of the IV text shows that the message does not quote it.
    EXPECT_EQ(out.find("0123456789abcdef"), std::string::npos) << out;
    EXPECT_EQ(out.find("2b7e1516"), std::string::npos) << out;

    // Plain events still flow once the BMC drops encryption.
    TellInfo(0, 1, 0);
    mouse->MouseAction({1, 1, 0, 0});
    EXPECT_EQ(Written().size(), 18u);
}

TEST_F(MouseTest, SetPTSendsOnlyWhenEncryptOrModeChange) {
    PTerInfo_t p = mouse->MouseGetPT();
    // Power alone is no reason to send, and then the stored value must not change either.
    p.power = 7;
    EXPECT_TRUE(mouse->MouseSetPT(p));
    EXPECT_TRUE(Written().empty());
    EXPECT_EQ(mouse->MouseGetPT().power, 0u) << "an unchanged mode must not copy the other fields";

    p.mode = 3;
    EXPECT_TRUE(mouse->MouseSetPT(p));
    EXPECT_EQ(Written(), (Bytes{0x36, 0x00, 0x03}));
    EXPECT_EQ(mouse->MouseGetPT().mode, 3u);
    // Once mode differs, the whole structure is taken over, so the power of 7 that was ignored
    // before now arrives too.
    EXPECT_EQ(mouse->MouseGetPT().power, 7u);

    p.encrypt = 0x101;  // low byte on the wire
    EXPECT_TRUE(mouse->MouseSetPT(p));
    EXPECT_EQ(Written(), (Bytes{0x36, 0x01, 0x03}));
}

TEST_F(MouseTest, ControlMessages) {
    EXPECT_TRUE(mouse->MouseSync());
    EXPECT_EQ(Written(), (Bytes{0x07, 0x07, 0x80}));
    EXPECT_TRUE(mouse->MouseReset());
    EXPECT_EQ(Written(), (Bytes{0x08, 0x01}));
    // Makes the information valid first, so that the 0 seen after MouseUpdateInfo is a real
    // change.
    TellInfo(0, 2, 0);
    EXPECT_TRUE(mouse->MouseUpdateInfo());
    EXPECT_EQ(Written(), (Bytes{0x37}));
    EXPECT_EQ(mouse->MouseGetPT().valid, 0);
    EXPECT_TRUE(mouse->MouseHotPlug());
    EXPECT_EQ(Written(), (Bytes{0x3A}));
}

TEST_F(MouseTest, TransportErrorsPropagateAndStopTheWheelSequence) {
    // Three notches would be six events. The first one goes out, the second throws, and the other
    // four must not be tried.
    sock->failWritesAfter = 1;
    EXPECT_THROW(mouse->MouseAction({1, 1, 0, 3}), ErrMsg);
    EXPECT_EQ(Written().size(), 18u);
    // The stream is usable again afterwards: the write lock was released.
    sock->failWritesAfter = -1;
    mouse->MouseAction({1, 1, 0, 0});
    EXPECT_EQ(Written().size(), 18u);
}

TEST_F(MouseTest, TruncatedMouseInfoThrowsAndLeavesValidUnset) {
    uint8_t b[2] = {1, 2};
    sock->feed(b, 2);
    EXPECT_THROW(mouse->ProcMouseInfo(), ErrMsg);
    EXPECT_EQ(mouse->MouseGetPT().valid, 0);
}

}  // namespace
