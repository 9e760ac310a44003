#include <gtest/gtest.h>

#include "KeyMap.h"

using gateway::KeyEvent;
using gateway::KeyTranslator;

namespace {

constexpr uint32_t kShiftL = 225, kShiftR = 229;

struct Press {
    uint32_t keysym;
    bool down;
};

struct KeysymCase {
    const char* name;
    std::vector<Press> presses;
    std::vector<KeyEvent> want;
};

class KeysymSequence : public ::testing::TestWithParam<KeysymCase> {};

TEST_P(KeysymSequence, GivesTheseUsages) {
    KeyTranslator t;
    std::vector<KeyEvent> got;
    for (const Press& p : GetParam().presses) {
        auto e = t.keysym(p.keysym, p.down);
        got.insert(got.end(), e.begin(), e.end());
    }
    EXPECT_EQ(got, GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Keyboard, KeysymSequence,
    ::testing::Values(KeysymCase{"lowercase", {{'a', true}, {'a', false}}, {{4, true}, {4, false}}},
                      // A capital without Shift held gets Shift around its press only.
                      KeysymCase{"capital_adds_shift",
                                 {{'A', true}, {'A', false}},
                                 {{kShiftL, true}, {4, true}, {kShiftL, false}, {4, false}}},
                      // The client holds Shift and the keysym is the shifted one: nothing added.
                      KeysymCase{"shifted_symbol_with_shift",
                                 {{0xFFE1, true}, {'!', true}, {'!', false}, {0xFFE1, false}},
                                 {{kShiftL, true}, {30, true}, {30, false}, {kShiftL, false}}},
                      // Shift held but the keysym needs none (a client's Caps Lock): Shift lifted for it.
                      KeysymCase{"unshifted_with_shift_held",
                                 {{0xFFE2, true}, {'1', true}},
                                 {{kShiftR, true}, {kShiftR, false}, {30, true}, {kShiftR, true}}},
                      // Released as pressed even when the keysym changed in between ('!' down, '1' up
                      // is not the same key to the client, so the '!' release is what counts).
                      KeysymCase{"release_uses_pressed_usage",
                                 {{'!', true}, {'!', false}},
                                 {{kShiftL, true}, {30, true}, {kShiftL, false}, {30, false}}},
                      KeysymCase{"release_without_press_dropped", {{'q', false}}, {}},
                      KeysymCase{"unknown_keysym_dropped", {{0x20AC, true}, {0x20AC, false}}, {}},
                      KeysymCase{"autorepeat",
                                 {{0xFF52, true}, {0xFF52, true}, {0xFF52, false}},
                                 {{82, true}, {82, true}, {82, false}}},
                      KeysymCase{"function_and_keypad",
                                 {{0xFFBE, true}, {0xFFC9, true}, {0xFFB0, true}, {0xFF8D, true}},
                                 {{58, true}, {69, true}, {98, true}, {88, true}}},
                      KeysymCase{"modifiers",
                                 {{0xFFE3, true}, {0xFFE9, true}, {0xFFFF, true}},
                                 {{224, true}, {226, true}, {76, true}}},
                      KeysymCase{"shift_tab", {{0xFE20, true}}, {{kShiftL, true}, {43, true}, {kShiftL, false}}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(ScanCodes, QemuKeyCodesMapToPositions) {
    struct {
        uint32_t code, usage;
    } rows[] = {
        {0x1E, 4},     // A
        {0x10, 20},    // Q: the position, whatever the client's layout calls it
        {0x2A, 225},   // left Shift
        {0x39, 44},    // space
        {0x58, 69},    // F12
        {0xC8, 82},    // E0 48 up arrow, as the QEMU message carries it
        {0xE048, 82},  // the same written with its prefix
        {0x9D, 228},   // right Ctrl
        {0xB8, 230},   // right Alt
        {0xDB, 227},   // left GUI
        {0xC6, 72},    // Pause
        {0x00, 0},     // nothing
        {0x55, 0},     // unassigned
        {0x1E0, 0},    // out of range
    };
    for (auto r : rows) EXPECT_EQ(gateway::ScanCodeUsage(r.code), r.usage) << std::hex << r.code;
}

TEST(ScanCodes, HeldKeysReleasedWhenTheClientGoes) {
    KeyTranslator t;
    t.scanCode(0x1D, 0xFFE3, true);  // Ctrl
    t.scanCode(0x38, 0xFFE9, true);  // Alt
    t.keysym('x', true);
    t.keysym('x', false);
    auto released = t.releaseAll();
    std::vector<KeyEvent> want = {{224, false}, {226, false}};
    EXPECT_EQ(released, want);
    EXPECT_TRUE(t.releaseAll().empty());
}

TEST(ScanCodes, UnknownCodeFallsBackToKeysym) {
    KeyTranslator t;
    std::vector<KeyEvent> want = {{5, true}};
    EXPECT_EQ(t.scanCode(0x55, 'b', true), want);
}

}  // namespace

namespace {

// A key pressed by keysym and released by key code, then repeated by keysym, is held again
// and must be released when the client goes.
TEST(ScanCodes, RepeatAfterReleaseByCodeIsReleasedAtTheEnd) {
    KeyTranslator t;
    t.keysym('a', true);
    t.scanCode(0x1E, 'a', false);
    std::vector<KeyEvent> again = {{4, true}};
    EXPECT_EQ(t.keysym('a', true), again);
    std::vector<KeyEvent> released = {{4, false}};
    EXPECT_EQ(t.releaseAll(), released);
}

}  // namespace
