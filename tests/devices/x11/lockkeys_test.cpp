#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "XWitness.h"
#include "x11/LockKeys.h"

// Runs against the X server named by DISPLAY (tests/e2e/lockkeys.sh starts an Xvfb with
// -noreset, whose default keymap lights Caps Lock and Num Lock). xset and xdotool are the
// independent witnesses of the LED state.

namespace {

using xwitness::LedOn;
using xwitness::Press;

class LockKeysX : public testing::Test {
protected:
    void SetUp() override {
        std::string missing = xwitness::Missing();
        if (!missing.empty()) GTEST_SKIP() << missing;
        ASSERT_TRUE(xwitness::AllLocksOff());
    }
};

TEST_F(LockKeysX, ReadsTheLedsTheWitnessSees) {
    struct Step {
        const char* press;  // xdotool key, or null
        int caps, num;
        int led;  // getLEDstate bits: 4 Caps, 2 Num, 1 Scroll
    } steps[] = {
        {nullptr, 0, 0, 0},     {"Caps_Lock", 1, 0, 4}, {"Num_Lock", 1, 1, 6},
        {"Caps_Lock", 0, 1, 2}, {"Num_Lock", 0, 0, 0},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.press ? s.press : "start");
        if (s.press) Press(s.press);
        ASSERT_EQ(LedOn("Caps Lock"), s.caps);
        ASSERT_EQ(LedOn("Num Lock"), s.num);
        EXPECT_EQ(lockkeys::LedState(), s.led);
        EXPECT_EQ(lockkeys::ReadIndicators(), (s.caps ? 1 : 0) | (s.num ? 2 : 0));
        // A lock key is marked with 0xFF00 while its LED is dark.
        EXPECT_EQ(lockkeys::MarkLockUsage(57), s.caps ? 57 : 0xFF39);
        EXPECT_EQ(lockkeys::MarkLockUsage(83), s.num ? 83 : 0xFF53);
        EXPECT_EQ(lockkeys::MarkLockUsage(71), 0xFF47);  // no Scroll Lock LED in this keymap
        EXPECT_EQ(lockkeys::MarkLockUsage(4), 4);
    }
}

TEST_F(LockKeysX, ToggleLockPressesTheLocalKey) {
    lockkeys::ToggleLock(57);
    EXPECT_EQ(LedOn("Caps Lock"), 1);
    EXPECT_EQ(LedOn("Num Lock"), 0);
    EXPECT_EQ(lockkeys::LedState(), 4);
    lockkeys::ToggleLock(83);
    EXPECT_EQ(LedOn("Num Lock"), 1);
    EXPECT_EQ(lockkeys::LedState(), 6);
    for (int other : {4, 0, 0xFF39, 58, -1}) {
        lockkeys::ToggleLock(other);
        EXPECT_EQ(lockkeys::LedState(), 6) << other;
    }
    lockkeys::ToggleLock(57);
    lockkeys::ToggleLock(83);
    EXPECT_EQ(LedOn("Caps Lock"), 0);
    EXPECT_EQ(LedOn("Num Lock"), 0);
    EXPECT_EQ(lockkeys::LedState(), 0);
}

// Without a display every call returns at once with its "nothing" answer.
TEST(LockKeysNoDisplay, NothingIsReadAndLockEventsAreDropped) {
    const char* saved = std::getenv("DISPLAY");
    std::string keep = saved ? saved : "";
    const char* displays[] = {nullptr, "", ":4093", "unix:4093", "127.0.0.1:4093", "nonsense", "host::0"};
    for (const char* d : displays) {
        SCOPED_TRACE(d ? d : "(unset)");
        if (d)
            setenv("DISPLAY", d, 1);
        else
            unsetenv("DISPLAY");
        EXPECT_EQ(lockkeys::ReadIndicators(), lockkeys::kNoDisplay);
        EXPECT_EQ(lockkeys::LedState(), 0);
        EXPECT_EQ(lockkeys::MarkLockUsage(57), -1);
        EXPECT_EQ(lockkeys::MarkLockUsage(71), -1);
        EXPECT_EQ(lockkeys::MarkLockUsage(83), -1);
        EXPECT_EQ(lockkeys::MarkLockUsage(4), 4);
        lockkeys::ToggleLock(57);
    }
    if (saved)
        setenv("DISPLAY", keep.c_str(), 1);
    else
        unsetenv("DISPLAY");
}

}  // namespace
