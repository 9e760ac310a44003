#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "MemSocket.h"
#include "devices/RMKeyboard.h"
#include "devices/RMMouse.h"
#include "devices/RMPrivilege.h"
#include "base/ErrMsg.h"
#include "protocol/RFBProtocol.h"
#include "devices/RFBScreen.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Device stand-ins that consume their message bodies and note the order of calls.
struct Calls {
    // Shared by the three stubs, so it shows the order across devices and not just that each was
    // called.
    std::vector<std::string> seen;
};

struct StubKeyboard : RMKeyboard {
    Calls* calls;
    StubKeyboard(RMProtocol* p, Calls* c) : RMKeyboard(p), calls(c) {}
    bool ProcKeyboardInfo() override {
        // With the mouse's three bytes this makes five, so the type 53 case, which has six bytes
        // after the type, must leave exactly one.
        protocol->stream->StreamReadSkip(2);
        calls->seen.push_back("keyboard");
        return true;
    }
};

struct StubMouse : RMMouse {
    Calls* calls;
    StubMouse(RMProtocol* p, Calls* c) : RMMouse(p), calls(c) {}
    bool ProcMouseInfo() override {
        protocol->stream->StreamReadSkip(3);
        calls->seen.push_back("mouse");
        return true;
    }
};

struct StubPrivilege : RMPrivilege {
    Calls* calls;
    StubPrivilege(RMProtocol* p, Calls* c) : RMPrivilege(p), calls(c) {}
    bool ProcPrivilegeInfo() override {
        protocol->stream->StreamReadSkip(264);
        calls->seen.push_back("privilege");
        return true;
    }
};

// High byte first, as on the wire: 0x0102 is appended as 1, 2.
void Put16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
void Put32(Bytes& b, uint32_t v) {
    Put16(b, uint16_t(v >> 16));
    Put16(b, uint16_t(v));
}

// Framebuffer update body (after the type byte) with an encoding that has no decoder.
Bytes UpdateBody(const Bytes& payload) {
    Bytes b;
    // One padding byte, then a count of one rectangle, its position 0,0 and size 64x48, the
    // encoding, four zero bytes and the payload length. That makes 23 bytes before the payload.
    b.push_back(0);
    Put16(b, 1);
    Put16(b, 0);
    Put16(b, 0);
    Put16(b, 64);
    Put16(b, 48);
    Put32(b, 90);
    Put32(b, 0);
    Put32(b, uint32_t(payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

struct Dispatcher : ::testing::Test {
    // Passed to the stream in SetUp; the fixture itself never deletes it.
    MemSocket* sock = new MemSocket();
    RFBProtocol proto;
    Calls calls;
    StubKeyboard* kb;
    StubMouse* mouse;
    StubPrivilege* priv;
    RFBScreen* screen;
    // Four bytes for each pixel of a 64x48 screen, the same size that UpdateBody announces.
    std::vector<unsigned char> frame = std::vector<unsigned char>(64 * 48 * 4);
    std::vector<unsigned char> cursor = std::vector<unsigned char>(64 * 64 * 4 + 64);

    void SetUp() override {
        proto.stream = new NtwStream(sock);
        kb = new StubKeyboard(&proto, &calls);
        mouse = new StubMouse(&proto, &calls);
        priv = new StubPrivilege(&proto, &calls);
        proto.keyboard = kb;
        proto.mouse = mouse;
        proto.privilege = priv;
        screen = new RFBScreen(&proto);
        screen->ScreenSetFrameBuffSized(frame.data(), frame.size(), cursor.data(), cursor.size());
    }
    void TearDown() override {
        // TearDown runs before the fixture's members are destroyed, so the protocol object and
        // both buffers still exist while the screen and the stubs go away.
        delete screen;
        delete kb;
        delete mouse;
        delete priv;
    }
};

Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(Dispatcher, MessageTypesConsumeTheirBodies) {
    struct Case {
        Bytes input;
        int result;
        size_t left;  // bytes of the input not consumed
        std::vector<std::string> calls;
    } cases[] = {
        {{22, 7}, 22, 0, {}},
        {{61, 1, 2}, 61, 2, {}},
        {{200, 1}, 200, 1, {}},
        {{53, 1, 2, 3, 4, 5, 9}, 53, 1, {"keyboard", "mouse"}},
        {{55, 1, 2, 3}, 55, 0, {"mouse"}},
        {Cat({57}, Bytes(264, 0)), 57, 0, {"privilege"}},
    };
    for (const Case& c : cases) {
        calls.seen.clear();
        sock->feed(c.input);
        EXPECT_EQ(proto.ProtocolHandler(), c.result) << int(c.input[0]);
        EXPECT_EQ(sock->pending(), c.left) << int(c.input[0]);
        EXPECT_EQ(calls.seen, c.calls) << int(c.input[0]);
        // Any reply and any unread bytes are dropped, so that the next case begins with its own
        // type byte.
        sock->takeWritten();
        while (sock->pending() > 0) proto.stream->StreamRead8();
    }
}

TEST_F(Dispatcher, ControlMessagesByteForByte) {
    EXPECT_TRUE(proto.ProcAlive(true));
    EXPECT_EQ(sock->takeWritten(), (Bytes{0x16, 0x01}));
    EXPECT_TRUE(proto.ProcAlive(false));
    EXPECT_EQ(sock->takeWritten(), (Bytes{0x16, 0x00}));
    // Type 0x3B is followed by three 32-bit values, high byte first: 13 bytes in all.
    EXPECT_TRUE(proto.ProcQos(1, 2, 3));
    EXPECT_EQ(sock->takeWritten(), (Bytes{0x3B, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3}));
    EXPECT_TRUE(proto.ProcSetScreenUI(1, 2));
    EXPECT_EQ(sock->takeWritten(), (Bytes{0x3D, 0, 0, 0, 1, 0, 0, 0, 2}));
    EXPECT_EQ(proto.ProcGetScreenUI(), 1);
    EXPECT_EQ(sock->takeWritten(), (Bytes{0x3C}));
}

TEST_F(Dispatcher, RecordsFramebufferUpdatesOnly) {
    FILE* cap = std::tmpfile();
    proto.recordFlags = 1;
    CaptureFile capture(fileno(cap));
    proto.captureFile = &capture;
    Bytes update = UpdateBody({0xA1, 0xA2, 0xA3});
    sock->feed(Bytes{0});
    sock->feed(update);
    sock->feed(Bytes{22, 0});
    EXPECT_EQ(proto.ProtocolHandler(), -1) << "encoding without decoder: not decoded";
    EXPECT_EQ(proto.ProtocolHandler(), 22);
    auto* tcp = static_cast<TcpSocket*>(proto.stream->streamSocket);
    EXPECT_EQ(tcp->recording, 0);
    EXPECT_EQ(tcp->captureFile, nullptr);

    std::rewind(cap);
    Bytes got(200);
    got.resize(std::fread(got.data(), 1, got.size(), cap));
    EXPECT_EQ(got, Cat({0}, update));

    // Played back, the same file yields the update again, then the end of the file.
    std::rewind(cap);
    proto.recordFlags = 0;
    proto.streamSource = 1;
    proto.sourceFile = cap;
    EXPECT_EQ(proto.ProtocolHandler(), -1);
    try {
        proto.ProtocolHandler();
        ADD_FAILURE() << "end of recording";
    } catch (const ErrMsg& e) {
        EXPECT_EQ(e.code, -4);
    }
    proto.streamSource = 0;
    std::fclose(cap);
}

TEST_F(Dispatcher, TapSwitchedOffWhenUpdateFails) {
    FILE* cap = std::tmpfile();
    proto.recordFlags = 1;
    CaptureFile capture(fileno(cap));
    proto.captureFile = &capture;
    Bytes update = UpdateBody(Bytes(100, 1));
    update.resize(30);  // the peer goes away inside the payload
    sock->feed(Bytes{0});
    sock->feed(update);
    EXPECT_THROW(proto.ProtocolHandler(), ErrMsg);
    auto* tcp = static_cast<TcpSocket*>(proto.stream->streamSocket);
    EXPECT_EQ(tcp->recording, 0);
    EXPECT_EQ(tcp->captureFile, nullptr);
    std::fclose(cap);
}

}  // namespace
