#include <gtest/gtest.h>
#include <jni.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "MemSocket.h"
#include "XWitness.h"
#include "devices/RMDesktop.h"
#include "jni/Session.h"
#include "protocol/NtwStream.h"
#include "protocol/RMProtocol.h"

// The input natives called directly (they use neither the JNI environment nor the receiver)
// on a desktop whose stream writes into a MemSocket.

extern "C" {
// Declared by hand; the names and C linkage must match the definitions or the test does not link.
JNIEXPORT void JNICALL Java_corvane_ui_RemoteVideo_keyboardAction(JNIEnv*, jobject, jint, jint, jint, jint);
JNIEXPORT void JNICALL Java_corvane_ui_RemoteVideo_mouseAction(JNIEnv*, jobject, jint, jint, jint, jint);
// Returns a bit mask in which the tests see 2 for Num Lock and 4 for Caps Lock.
JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_getLEDstate(JNIEnv*, jobject);
JNIEXPORT void JNICALL Java_corvane_ui_RemoteVideo_setLEDstate(JNIEnv*, jobject);
// The second number is the key usage, such as 57 for Caps Lock. The first has no effect on the
// outcome: the tests pass 123 and 0 alike.
JNIEXPORT void JNICALL Java_corvane_ui_RemoteVideo_changeLEDstate(JNIEnv*, jobject, jint, jint);
JNIEXPORT void JNICALL Java_corvane_ui_RemoteVideo_syncMouse(JNIEnv*, jobject);
JNIEXPORT void JNICALL Java_corvane_ui_RemoteVideo_doCatch(JNIEnv*, jobject, jint);
JNIEXPORT void JNICALL Java_corvane_ui_RemoteVideo_catchLoop(JNIEnv*, jobject);
JNIEXPORT void JNICALL Java_corvane_ui_RemoteVideo_stopCatch(JNIEnv*, jobject);
JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_getMouseMode(JNIEnv*, jobject);
// Returns 1 when the mode is in force, also if it was so already, and 0 without a session or when
// the write fails.
JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_setMouseMode(JNIEnv*, jobject, jint);
}

namespace {

using Bytes = std::vector<uint8_t>;

// The virtual key and the third argument are fixed at 0, as the tests care just about usage and
// pressed.
void Key(int usage, int pressed) { Java_corvane_ui_RemoteVideo_keyboardAction(nullptr, nullptr, 0, usage, 0, pressed); }
void Mouse(int x, int y, int b, int w) { Java_corvane_ui_RemoteVideo_mouseAction(nullptr, nullptr, x, y, b, w); }

// Expected 18-byte plain key event: type 4, flag 0, pressed, two zeros, then the key with its
// highest byte first.
Bytes KeyEvent(uint8_t down, uint32_t key) {
    Bytes b = {4, 0, down, 0, 0, uint8_t(key >> 24), uint8_t(key >> 16), uint8_t(key >> 8), uint8_t(key)};
    b.resize(18, 0);
    return b;
}

class Natives : public testing::Test {
protected:
    void SetUp() override {
        sock = new MemSocket();
        proto.stream = new NtwStream(sock);
        TheSession().Adopt(nullptr, new RMDesktop(&proto));
        const char* d = std::getenv("DISPLAY");
        hadDisplay_ = d != nullptr;
        display_ = d ? d : "";
    }
    void TearDown() override {
        TheSession().DropDesktop();
        delete proto.stream;
        TheSession().CancelMouseSync();
        if (hadDisplay_)
            setenv("DISPLAY", display_.c_str(), 1);
        else
            unsetenv("DISPLAY");
    }
    Bytes Written() { return sock->takeWritten(); }

    RMProtocol proto;
    MemSocket* sock = nullptr;

private:
    bool hadDisplay_ = false;
    std::string display_;
};

TEST(NativesWithoutSession, SayWhyAndDoNotCrash) {
    // This test uses no fixture and relies on earlier tests having dropped their desktop.
    ASSERT_EQ(TheSession().Desktop(), nullptr);
    testing::internal::CaptureStdout();
    Key(4, 1);
    Mouse(1, 2, 0, 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "keyboardaction is is null\ndesktop is null\n");
    EXPECT_EQ(Java_corvane_ui_RemoteVideo_getMouseMode(nullptr, nullptr), 0);
    EXPECT_EQ(Java_corvane_ui_RemoteVideo_setMouseMode(nullptr, nullptr, 2), 0);
}

TEST_F(Natives, KeysAndPointerEventsReachTheWire) {
    unsetenv("DISPLAY");
    Key(4, 1);
    EXPECT_EQ(Written(), KeyEvent(1, 4));
    Mouse(300, 200, 1, 0);
    Bytes want = {0x05, 0x00, 0x01, 0x01, 0x2C, 0x00, 0xC8};
    want.resize(18, 0);
    EXPECT_EQ(Written(), want);
}

// A wheel of 3 reaches the mouse as -3 and gives three pairs of 0x10 and 0x00, while -2 gives two
// pairs with 0x08. Anyone changing the sign on one side has to change the other.
TEST_F(Natives, WheelIsNegatedBeforeTheMouse) {
    struct Case {
        int wheel;
        Bytes buttons;
    } cases[] = {{3, {0x10, 0x00, 0x10, 0x00, 0x10, 0x00}}, {-2, {0x08, 0x00, 0x08, 0x00}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wheel);
        Mouse(5, 6, 0, c.wheel);
        Bytes w = Written();
        ASSERT_EQ(w.size(), 18 * c.buttons.size());
        // Byte 2 of each 18-byte event is the button mask.
        for (size_t i = 0; i < c.buttons.size(); i++) EXPECT_EQ(w[18 * i + 2], c.buttons[i]) << i;
    }
}

TEST_F(Natives, TransportErrorsArePrintedNotThrown) {
    unsetenv("DISPLAY");
    sock->failWritesAfter = 0;
    testing::internal::CaptureStdout();
    Key(4, 1);
    Mouse(1, 1, 0, 0);
    // The mode differs from the starting one, so a write is attempted and fails; the same mode
    // would send nothing and succeed.
    EXPECT_EQ(Java_corvane_ui_RemoteVideo_setMouseMode(nullptr, nullptr, 5), 0);
    std::string out = testing::internal::GetCapturedStdout();
    // The reason text ends in a newline of its own, hence two at the end of each entry.
    EXPECT_EQ(out,
              "[KeyboardAction] Error Code: -1\tReason: Write: Socket closed\n\n"
              "[MouseAction] Error Code: -1\tReason: Write: Socket closed\n\n"
              "[setMouseMode] Error Code: -1\tReason: Write: Socket closed\n\n");
}

TEST_F(Natives, MouseModeSyncAndCatch) {
    // A new mouse starts in mode 1, before any information has arrived.
    EXPECT_EQ(Java_corvane_ui_RemoteVideo_getMouseMode(nullptr, nullptr), 1);
    EXPECT_EQ(Java_corvane_ui_RemoteVideo_setMouseMode(nullptr, nullptr, 2), 1);
    EXPECT_EQ(Written(), (Bytes{0x36, 0x00, 0x02}));
    EXPECT_EQ(Java_corvane_ui_RemoteVideo_getMouseMode(nullptr, nullptr), 2);
    EXPECT_EQ(Java_corvane_ui_RemoteVideo_setMouseMode(nullptr, nullptr, 2), 1);
    EXPECT_TRUE(Written().empty()) << "an unchanged mode is not sent again";

    // Clears the flag first, so that finding it set below can only come from syncMouse.
    TheSession().CancelMouseSync();
    Java_corvane_ui_RemoteVideo_syncMouse(nullptr, nullptr);
    EXPECT_TRUE(TheSession().MouseSyncPending());
    EXPECT_TRUE(Written().empty()) << "the frame loop sends the synchronisation";

    // These three calls must return at once and send nothing.
    Java_corvane_ui_RemoteVideo_doCatch(nullptr, nullptr, 7);
    Java_corvane_ui_RemoteVideo_catchLoop(nullptr, nullptr);
    Java_corvane_ui_RemoteVideo_stopCatch(nullptr, nullptr);
    EXPECT_TRUE(Written().empty());
}

TEST_F(Natives, WithoutADisplayLockKeysAreDropped) {
    for (const char* d : {static_cast<const char*>(nullptr), ":4093"}) {
        SCOPED_TRACE(d ? d : "(unset)");
        if (d)
            setenv("DISPLAY", d, 1);
        else
            unsetenv("DISPLAY");
        testing::internal::CaptureStdout();
        for (int usage : {57, 71, 83}) {
            Key(usage, 1);
            Key(usage, 0);
        }
        Key(5, 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(Written(), KeyEvent(1, 5));
        EXPECT_EQ(Java_corvane_ui_RemoteVideo_getLEDstate(nullptr, nullptr), 0);
        Java_corvane_ui_RemoteVideo_setLEDstate(nullptr, nullptr);
        Java_corvane_ui_RemoteVideo_changeLEDstate(nullptr, nullptr, 0, 57);
    }
}

// Typing and pointing threads go on while the session's desktop goes away: every event
// that reaches the wire is whole, and afterwards the natives only say there is no session.
TEST_F(Natives, DesktopDroppedWhileTypingAndPointing) {
    unsetenv("DISPLAY");
    const int kThreads = 4, kEvents = 300;
    std::atomic<int> done{0};
    testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([t, &done] {
            for (int i = 0; i < kEvents; i++) {
                if (t & 1)
                    Key(4 + (i & 15), i & 1);
                else
                    Mouse(t, i, 0, (i % 3) - 1);
                done++;
            }
        });
    }
    while (done.load() < kThreads * kEvents / 3) std::this_thread::yield();
    TheSession().DropDesktop();
    for (auto& th : threads) th.join();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(TheSession().Desktop(), nullptr);
    Bytes w = Written();
    ASSERT_EQ(w.size() % 18, 0u);
    for (size_t off = 0; off < w.size(); off += 18) {
        ASSERT_TRUE(w[off] == 4 || w[off] == 5) << off;
        ASSERT_EQ(w[off + 1], 0) << off;
    }
    EXPECT_EQ(out.find("Error Code"), std::string::npos) << out.substr(0, 200);
    testing::internal::CaptureStdout();
    Key(4, 1);
    Mouse(1, 1, 0, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "keyboardaction is is null\ndesktop is null\n");
    EXPECT_TRUE(Written().empty());
}

// The base SetUp runs before the skip because TearDown is called for skipped tests as well and
// needs its state. Locks are switched off first, since an earlier test may leave Caps Lock on.
class NativesX : public Natives {
protected:
    void SetUp() override {
        Natives::SetUp();
        std::string missing = xwitness::Missing();
        if (!missing.empty()) GTEST_SKIP() << missing;
        ASSERT_TRUE(xwitness::AllLocksOff());
    }
};

TEST_F(NativesX, LockKeysCarryTheLocalLed) {
    // Dark LEDs: marked with 0xFF00, press and release alike.
    Key(57, 1);
    Key(57, 0);
    Key(83, 1);
    Key(71, 1);  // no Scroll Lock LED in this keymap
    // A dark LED adds 0xFF00 to the usage: 57 is 0x39 and becomes 0xFF39, 83 becomes 0xFF53 and 71
    // becomes 0xFF47.
    Bytes want = KeyEvent(1, 0xFF39), more;
    more = KeyEvent(0, 0xFF39);
    want.insert(want.end(), more.begin(), more.end());
    more = KeyEvent(1, 0xFF53);
    want.insert(want.end(), more.begin(), more.end());
    more = KeyEvent(1, 0xFF47);
    want.insert(want.end(), more.begin(), more.end());
    EXPECT_EQ(Written(), want);

    // The press toggles the local lock (as the viewer's own key would); the release reads
    // the LED afresh.
    xwitness::Press("Caps_Lock");
    // Everything below assumes the toggle took effect, so the test stops here if it did not.
    ASSERT_EQ(xwitness::LedOn("Caps Lock"), 1);
    Key(57, 0);
    Key(83, 0);
    // Caps Lock is lit now, so its usage goes out unmarked, while Num Lock is still dark and keeps
    // the mark.
    want = KeyEvent(0, 57);
    more = KeyEvent(0, 0xFF53);
    want.insert(want.end(), more.begin(), more.end());
    EXPECT_EQ(Written(), want);
    EXPECT_EQ(Java_corvane_ui_RemoteVideo_getLEDstate(nullptr, nullptr), 4);
}

TEST_F(NativesX, LedStateAndChangeLedStateAgreeWithTheWitness) {
    EXPECT_EQ(Java_corvane_ui_RemoteVideo_getLEDstate(nullptr, nullptr), 0);
    // The odd first argument shows that the key is chosen by the second one.
    Java_corvane_ui_RemoteVideo_changeLEDstate(nullptr, nullptr, 123, 83);
    EXPECT_EQ(xwitness::LedOn("Num Lock"), 1);
    EXPECT_EQ(xwitness::LedOn("Caps Lock"), 0);
    EXPECT_EQ(Java_corvane_ui_RemoteVideo_getLEDstate(nullptr, nullptr), 2);
    Java_corvane_ui_RemoteVideo_changeLEDstate(nullptr, nullptr, 0, 57);
    EXPECT_EQ(xwitness::LedOn("Caps Lock"), 1);
    // Both locks are lit: 4 + 2 = 6.
    EXPECT_EQ(Java_corvane_ui_RemoteVideo_getLEDstate(nullptr, nullptr), 6);
    Java_corvane_ui_RemoteVideo_changeLEDstate(nullptr, nullptr, 0, 4);  // not a lock: nothing
    Java_corvane_ui_RemoteVideo_setLEDstate(nullptr, nullptr);           // only reads
    EXPECT_EQ(Java_corvane_ui_RemoteVideo_getLEDstate(nullptr, nullptr), 6);
    EXPECT_TRUE(Written().empty()) << "LED natives send nothing to the BMC";
    // The call toggles, so repeating it for both keys turns them off and leaves the display as it
    // was found.
    Java_corvane_ui_RemoteVideo_changeLEDstate(nullptr, nullptr, 0, 57);
    Java_corvane_ui_RemoteVideo_changeLEDstate(nullptr, nullptr, 0, 83);
    EXPECT_EQ(xwitness::LedOn("Caps Lock"), 0);
    EXPECT_EQ(xwitness::LedOn("Num Lock"), 0);
}

}  // namespace
