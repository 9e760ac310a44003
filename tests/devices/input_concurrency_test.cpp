/*
 * Runs key senders, pointer senders and a single reader against one in-memory connection, then
 * parses the written bytes back into events. Senders hide their thread number and a counter in the
 * key code or the position, so the parser can check order without timestamps. The reader takes its
 * input from messages queued before the threads start.
 */
#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

#include "InputFixture.h"
#include "devices/RFBKMCryto.h"
#include "devices/RFBKeyboard.h"
#include "devices/RFBMouse.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Several threads type and point while the "frame loop" takes in keyboard and mouse
// information that flips encryption on and off. Every 18-byte event must arrive whole and
// each thread's events in its own order, even when the socket accepts 5 bytes per write.
TEST_F(InputFixture, ConcurrentKeysAndPointerEventsStayWhole) {
    SetKey();
    RFBKeyboard kb(&proto);
    RFBMouse mouse(&proto);
    sock->maxWrite = 5;

    const int kThreads = 3, kEvents = 400, kInfos = 300;
    for (int i = 0; i < kInfos; i++) {
        // Two bytes for the keyboard (encrypt, type), then three for the mouse (encrypt, mode,
        // power). For i = 4 this is 0, 2, 0, 2, 0.
        uint8_t info[5] = {uint8_t(i & 1), 2, uint8_t(i & 1), uint8_t(1 + i % 3), 0};
        sock->feed(info, 5);
    }

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&kb, t] {
            // Thread 2, event 5 sends usage 0x20005, which the parser splits at bit 16.
            for (int i = 0; i < kEvents; i++) kb.KeyboardAction({0, (t << 16) | i, 0, i & 1, 0, 0, 0});
        });
        threads.emplace_back([&mouse, t] {
            for (int i = 0; i < kEvents; i++) mouse.MouseAction({t, i, i & 7, 0});
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < kInfos; i++) {
            // Both calls read the same stream, so one thread must make them in the order the bytes
            // were queued.
            kb.ProcKeyboardInfo();
            mouse.ProcMouseInfo();
            (void)mouse.MouseGetPT();
            (void)kb.KeyboardGetType();
        }
    });
    for (auto& th : threads) th.join();

    Bytes w = Written();
    // 18 * 2 * 3 * 400 = 43200 bytes.
    ASSERT_EQ(w.size(), size_t(18 * 2 * kThreads * kEvents));
    Bytes key = HexBytes(kKeyHex), iv = HexBytes(kIvHex);
    std::map<int, int> nextKey, nextPointer;
    int encrypted = 0;
    for (size_t off = 0; off < w.size(); off += 18) {
        const uint8_t* e = w.data() + off;
        SCOPED_TRACE(testing::Message() << "event at " << off);
        if (e[0] == 4) {
            ASSERT_EQ(e[1], 0);
            uint32_t k = (uint32_t(e[5]) << 24) | (uint32_t(e[6]) << 16) | (uint32_t(e[7]) << 8) | e[8];
            int t = int(k >> 16), i = int(k & 0xFFFF);
            // A new map entry starts at 0, so a lost, repeated or swapped event breaks the count.
            ASSERT_EQ(i, nextKey[t]++) << "key thread " << t;
            ASSERT_EQ(e[2], i & 1);
            ASSERT_EQ(Bytes(e + 9, e + 18), Bytes(9, 0));
            ASSERT_EQ((Bytes{e[3], e[4]}), (Bytes{0, 0}));
        } else {
            ASSERT_EQ(e[0], 5);
            Bytes body(e + 2, e + 18);
            if (e[1] == 1) {
                Bytes plain(16);
                RFBKMCryto::SW_AES_CBC(1, 0, body.data(), 1, key.data(), plain.data(), iv.data());
                body = plain;
                // What follows the mask and position is random filler when encrypted.
                body.erase(body.begin() + 5, body.end());
                encrypted++;
            } else {
                ASSERT_EQ(e[1], 0);
                ASSERT_EQ(Bytes(e + 7, e + 18), Bytes(11, 0));
            }
            int t = (body[1] << 8) | body[2], i = (body[3] << 8) | body[4];
            ASSERT_EQ(i, nextPointer[t]++) << "pointer thread " << t;
            ASSERT_EQ(body[0], i & 7);
        }
    }
    for (int t = 0; t < kThreads; t++) {
        EXPECT_EQ(nextKey[t], kEvents);
        EXPECT_EQ(nextPointer[t], kEvents);
    }
    // The number depends on thread timing, so it is recorded and not checked.
    RecordProperty("encrypted", encrypted);
}

}  // namespace
