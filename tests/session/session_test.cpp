/*
 * Runs a ConsoleSession over an in-memory socket and checks how it hands out its desktop and
 * connection and takes them away again. Publish sets the session up and Close takes it down, after
 * which both pointers are null. In the threaded tests, workers pin the session around each call
 * while the main thread closes it after a delay that grows with the round. One ConsoleSession
 * serves all rounds of a test, so publishing again after Close is covered too.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "MemSocket.h"
#include "devices/RMDesktop.h"
#include "devices/RMKeyboard.h"
#include "devices/RMMouse.h"
#include "base/ErrMsg.h"
#include "protocol/RFBProtocol.h"
#include "protocol/RMConnection.h"
#include "session/ConsoleSession.h"
#include "devices/RFBScreen.h"

namespace {

using corvane::ConsoleSession;
using SessionGuard = ConsoleSession::Pin;

// A logged-in session over an in-memory socket.
MemSocket* Publish(ConsoleSession& s) {
    MemSocket* sock = new MemSocket();
    s.AdoptStream(sock, {});
    return sock;
}

TEST(Session, DesktopRegistersItsDevices) {
    ConsoleSession s;
    Publish(s);
    RMDesktop* d = s.Desktop();
    RMProtocol* p = s.Connection()->ConnGetProctocl();
    EXPECT_EQ(p->keyboard, d->keyboard);
    EXPECT_EQ(p->mouse, d->mouse);
    EXPECT_EQ(static_cast<RMScreen*>(p->screen), d->screen);
    EXPECT_EQ(p->privilege, d->privilege);
    s.Close();
    EXPECT_EQ(s.Desktop(), nullptr);
    EXPECT_EQ(s.Connection(), nullptr);
    s.Close();  // a second time does nothing
}

// Natives on other threads keep sending while the session is torn down: none of them may
// touch a freed object (ASan / ThreadSanitizer builds catch it).
TEST(Session, TeardownWaitsForNativesOnOtherThreads) {
    ConsoleSession s;
    for (int round = 0; round < 20; round++) {
        Publish(s);
        std::atomic<bool> go{false};
        std::atomic<int> sent{0};
        std::vector<std::thread> natives;
        for (int t = 0; t < 4; t++) {
            natives.emplace_back([&, t] {
                while (!go.load()) std::this_thread::yield();
                for (int i = 0; i < 200; i++) {
                    // The Pin covers the null checks and the call after them; without it Close
                    // could free the objects in between. It is taken anew on each pass, and a pass
                    // that begins after Close finds null and ends the thread.
                    SessionGuard g(s);
                    if (g.desktop() == nullptr || g.connection() == nullptr) return;
                    if (t % 2 == 0)
                        g.connection()->ConnGetProctocl()->ProcAlive(true);
                    else
                        g.desktop()->screen->ScreenUpdate(ScreenReqInfo_t{0, 0, 64, 48, 1});
                    sent.fetch_add(1);
                }
            });
        }
        go = true;
        // Moves the teardown from 0 to 950 microseconds after the start, so it meets the workers
        // at different points of their 200 passes.
        std::this_thread::sleep_for(std::chrono::microseconds(50 * round));
        s.Close();
        // The threads hold references to this round's go and sent, so they must end before the
        // round does.
        for (auto& th : natives) th.join();
        EXPECT_EQ(s.Desktop(), nullptr);
    }
}

// Typing and pointing from several threads while the frame loop reads messages, and the
// session torn down under all of them.
TEST(Session, InputAndFrameLoopRaceTeardown) {
    ConsoleSession s;
    for (int round = 0; round < 10; round++) {
        MemSocket* sock = Publish(s);
        std::vector<uint8_t> keepAlives;
        // 20000 messages of two bytes, queued before the threads start, give the loop input to
        // read while Close comes in.
        for (int i = 0; i < 20000; i++) {
            keepAlives.push_back(22);
            keepAlives.push_back(0);
        }
        sock->feed(keepAlives);
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        threads.emplace_back([&] {  // the frame loop
            while (!go.load()) std::this_thread::yield();
            for (;;) {
                // Pinned for one message at a time, so the loop comes back to the null check and
                // can leave after Close.
                SessionGuard g(s);
                if (g.desktop() == nullptr || g.connection() == nullptr) return;
                try {
                    g.connection()->ConnGetProctocl()->ProtocolHandler();
                } catch (const ErrMsg&) {
                    // An exception that left the thread function would end the whole process.
                    return;
                }
            }
        });
        for (int t = 0; t < 3; t++) {
            threads.emplace_back([&, t] {
                while (!go.load()) std::this_thread::yield();
                for (int i = 0; i < 300; i++) {
                    SessionGuard g(s);
                    if (g.desktop() == nullptr) return;
                    // Thread 0 types while threads 1 and 2 both use the mouse, so one device also
                    // gets calls from two threads.
                    if (t == 0) {
                        KeyInfo_t k{0x41, 4, 0, i & 1, 0, 0, 0};
                        g.desktop()->keyboard->KeyboardAction(k);
                    } else {
                        g.desktop()->mouse->MouseAction(MouseInfo_t{i, t, i & 1, 0});
                    }
                }
            });
        }
        go = true;
        std::this_thread::sleep_for(std::chrono::microseconds(100 * round));
        s.Close();
        for (auto& th : threads) th.join();
        EXPECT_EQ(s.Connection(), nullptr);
    }
}

}  // namespace
