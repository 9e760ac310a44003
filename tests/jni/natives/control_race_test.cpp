// Control natives from several threads while destory tears the session down. These natives
// take no JNIEnv, so they are called here as the JVM would, without one.
#include <gtest/gtest.h>
#include <jni.h>

#include <atomic>
#include <thread>
#include <vector>

#include "MemSocket.h"
#include "devices/RMDesktop.h"
#include "jni/Session.h"
#include "protocol/RMConnection.h"

extern "C" {
jint Java_corvane_ui_RemoteVideo_setPowerOn(JNIEnv*, jobject);
jint Java_corvane_ui_RemoteVideo_setPowerReset(JNIEnv*, jobject);
jint Java_corvane_ui_RemoteVideo_sendKeepAliveAck(JNIEnv*, jobject);
jint Java_corvane_ui_RemoteVideo_setQosParameter(JNIEnv*, jobject, jint, jint, jint);
jint Java_corvane_ui_RemoteVideo_setScreenUILang(JNIEnv*, jobject, jint, jint);
jint Java_corvane_ui_RemoteVideo_getScreenLevel(JNIEnv*, jobject);
jint Java_corvane_ui_RemoteVideo_hotPlug(JNIEnv*, jobject);
void Java_corvane_ui_RemoteVideo_destory(JNIEnv*, jobject);
}

namespace {

// Gives the shared session a fresh in-memory connection with no network behind it. The socket goes
// over as a raw pointer and is not deleted here.
void Publish() { TheSession().AdoptStream(new MemSocket(), {}); }

TEST(ControlNatives, ReturnZeroWithoutSession) {
    // The session is shared by the whole process, so one left by an earlier test is torn down
    // first; otherwise the natives below could find it and not return 0.
    Java_corvane_ui_RemoteVideo_destory(nullptr, nullptr);
    EXPECT_EQ(Java_corvane_ui_RemoteVideo_setPowerOn(nullptr, nullptr), 0);
    EXPECT_EQ(Java_corvane_ui_RemoteVideo_sendKeepAliveAck(nullptr, nullptr), 0);
    EXPECT_EQ(Java_corvane_ui_RemoteVideo_setQosParameter(nullptr, nullptr, 1, 2, 3), 0);
}

// Each round publishes a new session, lets four threads call the natives, and tears the session
// down in the middle of their work.
TEST(ControlNatives, RaceDestory) {
    for (int round = 0; round < 20; round++) {
        Publish();
        std::atomic<bool> go{false};
        std::atomic<int> ok{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; t++) {
            // The index is captured by value because the loop goes on changing it while the thread
            // runs; the flag and the counter are shared by reference.
            threads.emplace_back([&, t] {
                while (!go.load()) std::this_thread::yield();
                for (int i = 0; i < 300; i++) {
                    jint r;
                    // Thread and step together pick the native, so the threads are spread over
                    // different ones: at step 0 they start with cases 0 to 3, and thread 2 at step
                    // 5 takes case 1.
                    switch ((t + i) % 6) {
                    case 0: r = Java_corvane_ui_RemoteVideo_setPowerOn(nullptr, nullptr); break;
                    case 1: r = Java_corvane_ui_RemoteVideo_setPowerReset(nullptr, nullptr); break;
                    case 2: r = Java_corvane_ui_RemoteVideo_sendKeepAliveAck(nullptr, nullptr); break;
                    case 3: r = Java_corvane_ui_RemoteVideo_setQosParameter(nullptr, nullptr, i, t, 1); break;
                    case 4: r = Java_corvane_ui_RemoteVideo_setScreenUILang(nullptr, nullptr, 1, 2); break;
                    default:
                        Java_corvane_ui_RemoteVideo_getScreenLevel(nullptr, nullptr);
                        r = Java_corvane_ui_RemoteVideo_hotPlug(nullptr, nullptr);
                        break;
                    }
                    if (r == 1) ok.fetch_add(1);
                }
            });
        }
        // The threads spin until this point, so none of them begins its calls while others are
        // still being created.
        go = true;
        // The wait grows from 0 to 1900 microseconds over the rounds, which moves the teardown to
        // different points of the threads' work.
        std::this_thread::sleep_for(std::chrono::microseconds(100 * round));
        Java_corvane_ui_RemoteVideo_destory(nullptr, nullptr);
        // Joining must come before the round ends, since the threads use its local variables, and
        // before the checks, so that no call is still running.
        for (auto& th : threads) th.join();
        EXPECT_EQ(TheSession().Desktop(), nullptr);
        // After destory every native reports that nothing went out.
        EXPECT_EQ(Java_corvane_ui_RemoteVideo_setPowerOn(nullptr, nullptr), 0);
    }
}

}  // namespace
