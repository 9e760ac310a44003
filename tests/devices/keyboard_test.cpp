/*
 * Drives the keyboard device over an in-memory socket and checks the bytes it sends and the state
 * it keeps. Server messages go in through sock->feed, and Written() hands back what was sent since
 * it was last called, so a test must collect or discard earlier output before comparing. Key
 * events carry the usage number, while processVK is tested apart from the wire as a pure lookup
 * over three tables.
 */
#include <gtest/gtest.h>

#include "InputFixture.h"
#include "devices/RFBKeyboard.h"
#include "base/ErrMsg.h"

namespace {

using Bytes = std::vector<uint8_t>;

class KeyboardTest : public InputFixture {
protected:
    void SetUp() override {
        InputFixture::SetUp();
        kb = new RFBKeyboard(&proto);
    }
    // The keyboard was built on the fixture's proto, so it goes before the fixture is torn down.
    void TearDown() override {
        delete kb;
        InputFixture::TearDown();
    }
    RFBKeyboard* kb = nullptr;
};

// Builds the expected message: type 4, a zero, the down byte, two zeros, the key with its high
// byte first, then zeros up to 18 bytes. Key 0xFF39 puts 00 00 FF 39 at offsets 5 to 8.
Bytes KeyEvent(uint8_t down, uint32_t key) {
    Bytes b = {4, 0, down, 0, 0, uint8_t(key >> 24), uint8_t(key >> 16), uint8_t(key >> 8), uint8_t(key)};
    b.resize(18, 0);
    return b;
}

TEST_F(KeyboardTest, RegistersItselfWithTheTables) {
    EXPECT_EQ(proto.keyboard, kb);
    EXPECT_EQ(kb->vkChars.size(), 48u);
    EXPECT_EQ(kb->vkKeysyms.size(), 82u);
    EXPECT_EQ(kb->scanUsages.size(), 32u);
    KeyTypeInfo_t t = kb->KeyboardGetType();
    EXPECT_EQ(t.valid, 0);
    EXPECT_EQ(t.keyboardType, 0u);
    EXPECT_EQ(t.encrypt, 0u);
}

// The down byte is the low byte of pressed, so 0x102 goes out as 0x02, and usage -1 travels as FF
// FF FF FF.
TEST_F(KeyboardTest, KeyEventsCarryTheUsageUnchanged) {
    struct Case {
        int usage, pressed;
        Bytes want;
    } cases[] = {
        {4, 1, KeyEvent(1, 4)},           {4, 0, KeyEvent(0, 4)},
        {0xFF39, 1, KeyEvent(1, 0xFF39)}, {0x7FFFFFFF, 0x102, KeyEvent(0x02, 0x7FFFFFFF)},
        {-1, 1, KeyEvent(1, 0xFFFFFFFF)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.usage);
        // The virtual key 0x41 and the three lock flags are set in each case to show that none of
        // them reaches the message.
        EXPECT_TRUE(kb->KeyboardAction({0x41, c.usage, 0, c.pressed, 1, 1, 1}));
        EXPECT_EQ(Written(), c.want);
    }
}

TEST_F(KeyboardTest, KeyboardInformationAndRequest) {
    // The encrypt flag comes first and the keyboard type second.
    uint8_t info[2] = {0x01, 0x02};
    sock->feed(info, 2);
    EXPECT_TRUE(kb->ProcKeyboardInfo());
    KeyTypeInfo_t t = kb->KeyboardGetType();
    EXPECT_EQ(t.valid, 1);
    EXPECT_EQ(t.encrypt, 1u);
    EXPECT_EQ(t.keyboardType, 2u);

    // Sending a key resets the encrypt flag that the server had announced, while the keyboard type
    // stays 2.
    kb->Sendkey(4, 1);
    EXPECT_EQ(kb->KeyboardGetType().encrypt, 0u);
    EXPECT_EQ(kb->KeyboardGetType().keyboardType, 2u);
    // Discards the key event so that the next comparison sees the request alone.
    Written();

    EXPECT_TRUE(kb->KeyboardUpdateInfo());
    EXPECT_EQ(Written(), (Bytes{0x35}));
    // Asking for new information marks the old as not valid until a reply arrives, though the type
    // stays readable, as the last check of this test shows.
    EXPECT_EQ(kb->KeyboardGetType().valid, 0);

    // Sync, reset and set-type send nothing and change nothing.
    EXPECT_TRUE(kb->KeyboardSync());
    EXPECT_TRUE(kb->KeyboardReset());
    EXPECT_TRUE(kb->KeyboardSetType({1, 9, 9}));
    EXPECT_TRUE(Written().empty());
    EXPECT_EQ(kb->KeyboardGetType().keyboardType, 2u);
}

// A result of 0 means no match. Releasing a lock key returns its keysym with 0x20000 added, chosen
// by the lock state: Caps gives 0x2FFE5 with the lock on and 0x2FFE6 with it off. Pressing Caps
// skips that rule and finds nothing.
TEST_F(KeyboardTest, ProcessVKTranslation) {
    struct Case {
        const char* what;
        // Flags count by their low byte, so extended 0x100 is read as not extended and Delete
        // becomes 0xFF9F. A named key without an entry for its extended state is found under the
        // other state, as with Divide; character keys have no such second try.
        KeyInfo_t k;  // virtualKey, usage, extended, pressed, numLock, capsLock, scrollLock
        int want;
    } cases[] = {
        {"letter A", {0x41, 0, 0, 1, 0, 0, 0}, 0x41},
        {"space", {0x20, 0, 0, 1, 0, 0, 0}, 0x20},
        {"OEM quote", {0xDE, 0, 0, 1, 0, 0, 0}, 0x22},
        {"character keys have no extended form", {0x41, 0, 1, 1, 0, 0, 0}, 0},
        {"Return", {0x0D, 0, 0, 1, 0, 0, 0}, 0xFF0D},
        {"keypad Enter", {0x0D, 0, 1, 1, 0, 0, 0}, 0xFF8D},
        {"extended F1 finds F1", {0x70, 0, 1, 1, 0, 0, 0}, 0xFFBE},
        {"F24", {0x87, 0, 0, 1, 0, 0, 0}, 0xFFD5},
        {"Tab, not KP_Tab", {0x09, 0, 0, 1, 0, 0, 0}, 0xFF09},
        {"Shift is Shift_L", {0x10, 0, 0, 1, 0, 0, 0}, 0xFFE1},
        {"Control_R", {0x11, 0, 1, 1, 0, 0, 0}, 0xFFE4},
        {"Delete", {0x2E, 0, 1, 1, 0, 0, 0}, 0xFFFF},
        {"non-extended Delete is KP_Delete", {0x2E, 0, 0, 1, 0, 0, 0}, 0xFF9F},
        {"extended mark only in the low byte", {0x2E, 0, 0x100, 1, 0, 0, 0}, 0xFF9F},
        {"KP_Divide", {0x6F, 0, 1, 1, 0, 0, 0}, 0xFFAF},
        {"non-extended Divide flips to KP_Divide", {0x6F, 0, 0, 1, 0, 0, 0}, 0xFFAF},
        {"Clear, not KP_Begin", {0x0C, 0, 0, 1, 0, 0, 0}, 0xFF0B},
        {"Caps release, lock off", {0x14, 57, 0, 0, 0, 0, 0}, 0x2FFE6},
        {"Caps release, lock on", {0x14, 57, 0, 0, 0, 1, 0}, 0x2FFE5},
        {"Caps release, only high bits set", {0x14, 57, 0, 0, 0, 0x10000, 0}, 0x2FFE6},
        {"Num release, lock on", {0x90, 83, 0, 0, 1, 0, 0}, 0x2FF7F},
        {"Num release, lock off", {0x90, 83, 0, 0, 0, 0, 0}, 0x2FF80},
        {"Scroll release, lock on", {0x91, 71, 0, 0, 0, 0, 1}, 0x2FF14},
        {"Scroll release, lock off", {0x91, 71, 0, 0, 0, 0, 0}, 0x2FF15},
        {"Caps press takes the general path", {0x14, 57, 0, 1, 0, 1, 0}, 0},
        {"E0 scan code: power down", {0, 0x5E, 1, 1, 0, 0, 0}, 0x8181},
        {"E0 scan code: calculator", {0, 0x21, 1, 1, 0, 0, 0}, 0x0192},
        {"plain scan code: LANG1", {0, 0xF2, 0, 1, 0, 0, 0}, 0x9090},
        {"scan code needs its E0 mark", {0, 0x5E, 0, 1, 0, 0, 0}, 0},
        {"unknown key", {0xFF, 0, 0, 1, 0, 0, 0}, 0},
        {"huge codes do not wrap into a table", {0x7FFFFFFF, 0x7FFFFFFF, 1, 1, 0, 0, 0}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kb->processVK(c.k), c.want) << c.what;
    }
    // Lookups never add entries.
    EXPECT_EQ(kb->vkChars.size(), 48u);
    EXPECT_EQ(kb->vkKeysyms.size(), 82u);
    EXPECT_EQ(kb->scanUsages.size(), 32u);
}

TEST_F(KeyboardTest, TransportErrorsPropagate) {
    // The setting is the number of writes that still succeed: 0 fails the very next one, -1 turns
    // failures off.
    sock->failWritesAfter = 0;
    EXPECT_THROW(kb->KeyboardAction({0, 4, 0, 1, 0, 0, 0}), ErrMsg);
    sock->failWritesAfter = -1;
    kb->KeyboardAction({0, 5, 0, 1, 0, 0, 0});
    // Only key 5 comes out, so the failed event for key 4 left nothing behind to be sent later.
    EXPECT_EQ(Written(), KeyEvent(1, 5));
    EXPECT_THROW(kb->ProcKeyboardInfo(), ErrMsg);  // nothing to read
}

}  // namespace
