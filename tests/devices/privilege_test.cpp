/*
 * Tests the privilege device: notices from the server that end in host callbacks, kick requests
 * sent to the server, and the session number and configuration kept in globals. Notices enter
 * through ProtocolHandler, which dispatches to the object registered in proto.privilege, so the
 * registration rules are tested as well. The callbacks write to a HostLog reached through g_log,
 * which the fixture sets before a test and clears after it. The last test runs a complete login
 * without that fixture.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "MemSocket.h"
#include "devices/RFBPrivilege.h"
#include "base/ErrMsg.h"
#include "protocol/HostCallbacks.h"
#include "protocol/NtwStream.h"
#include "protocol/RFBProtocol.h"

namespace {

// What reached the host, in call order.
struct HostLog {
    std::vector<std::string> calls;
    // Starting normal at -1 keeps a call that never came apart from a reported 0 or 1.
    int kind = -1, value = -1, normal = -1;
    std::vector<uint8_t> data;
};
// The host callbacks are plain functions with no context argument, so they find the current test's
// log through this pointer.
HostLog* g_log = nullptr;

void OnPrivilege(int kind, int value, const unsigned char* d) {
    g_log->calls.push_back("privilegeCtrl");
    g_log->kind = kind;
    g_log->value = value;
    // Copies all 256 bytes, so a later check does not depend on the sender's buffer.
    g_log->data.assign(d, d + 256);
}
void OnNormalStart(int v) {
    g_log->calls.push_back("setNormalStart");
    g_log->normal = v;
}

// Appends the high byte first, as the shifts run 24, 16, 8, 0.
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back(uint8_t(x >> s));
}

// Type byte 57, kind, value, then 256 data bytes from offset 9: 265 bytes in all. Steps of 7 run
// through all 256 byte values before repeating, so data shifted by even one byte shows up.
std::vector<uint8_t> PrivilegeInfo(uint32_t kind, uint32_t value, uint8_t base) {
    std::vector<uint8_t> m{57};
    Put32(m, kind);
    Put32(m, value);
    for (int i = 0; i < 256; i++) m.push_back(uint8_t(base + i * 7));
    return m;
}

// A protocol object on an in-memory socket with the privilege device registered.
class PrivilegeTest : public ::testing::Test {
protected:
    void SetUp() override {
        sock = new MemSocket();
        proto.stream = new NtwStream(sock);
        priv = new RFBPrivilege(&proto);
        // The callback table is global to the process, so the old one is kept and put back in
        // TearDown.
        saved = g_hostCallbacks;
        g_hostCallbacks = HostCallbacks{};
        g_hostCallbacks.privilegeControl = OnPrivilege;
        g_hostCallbacks.SetThreadNormaleStart = OnNormalStart;
        g_log = &log;
    }
    void TearDown() override {
        delete priv;
        g_hostCallbacks = saved;
        g_log = nullptr;
    }

    RFBProtocol proto;
    MemSocket* sock = nullptr;
    RFBPrivilege* priv = nullptr;
    HostLog log;
    HostCallbacks saved;
};

TEST_F(PrivilegeTest, RegistersItselfAndLeavesNoDanglingRegistration) {
    EXPECT_EQ(proto.privilege, priv);
    {
        // The login's temporary: replaces the registration while it lives, clears it after.
        RFBPrivilege temp(&proto);
        EXPECT_EQ(proto.privilege, &temp);
    }
    // The registration is cleared, not handed back: priv is still alive here but no longer
    // registered.
    EXPECT_EQ(proto.privilege, nullptr);

    // An object that is no longer registered leaves someone else's registration alone.
    RFBPrivilege* other = new RFBPrivilege(&proto);
    proto.privilege = priv;
    // Deleting must clear the slot only if it still points to the object being deleted.
    delete other;
    EXPECT_EQ(proto.privilege, priv);
}

TEST_F(PrivilegeTest, InformationReachesViewerNormalStartFirst) {
    struct Case {
        uint32_t kind, value;
        // Only kind 1 together with value 4 gives 0; either number alone, or the two swapped,
        // gives 1.
        int normal;
    };
    const Case cases[] = {
        {1, 4, 0},  // another viewer holds the session: no normal start
        {4, 1, 1},  // swapped pair is an ordinary notice
        {1, 5, 1}, {0, 0, 1}, {0xFFFFFFFFu, 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " value " << c.value);
        // Assigning in place keeps the log's address, so g_log stays valid.
        log = HostLog{};
        std::vector<uint8_t> msg = PrivilegeInfo(c.kind, c.value, uint8_t(c.kind + c.value));
        sock->feed(msg);
        sock->feed(std::vector<uint8_t>{22, 0});  // next message stays unread

        EXPECT_EQ(proto.ProtocolHandler(), 57);
        // Two bytes left over prove that the handler took exactly its own 265.
        EXPECT_EQ(sock->pending(), 2u);
        ASSERT_EQ(log.calls, (std::vector<std::string>{"setNormalStart", "privilegeCtrl"}));
        EXPECT_EQ(log.normal, c.normal);
        EXPECT_EQ(log.kind, int(c.kind));
        EXPECT_EQ(log.value, int(c.value));
        EXPECT_EQ(log.data, std::vector<uint8_t>(msg.begin() + 9, msg.end()));
        EXPECT_EQ(priv->kind, c.kind);
        EXPECT_EQ(priv->value, c.value);
        EXPECT_EQ(0, std::memcmp(priv->data, msg.data() + 9, 256));

        sock->takeWritten();
        // Uses up the follow-up message, so the next case again starts from an empty socket.
        EXPECT_EQ(proto.ProtocolHandler(), 22);
        EXPECT_TRUE(sock->written.empty());
    }
}

TEST_F(PrivilegeTest, TruncatedInformationStopsBeforeThePrivilegeCallback) {
    std::vector<uint8_t> msg = PrivilegeInfo(1, 4, 3);
    // Kind and value arrive whole but only 100 of the 256 data bytes do. The normal-start decision
    // needs just the first two, so it is already made when the read fails.
    msg.resize(9 + 100);  // the data is cut short by the closing peer
    sock->feed(msg);
    try {
        proto.ProtocolHandler();
        FAIL() << "expected the closed socket to be reported";
    } catch (const ErrMsg& e) {
        EXPECT_EQ(e.code, -1);
        EXPECT_STREQ(e.text, "Read: Socket closed\n");
    }
    EXPECT_EQ(log.calls, std::vector<std::string>{"setNormalStart"});
    EXPECT_EQ(log.normal, 0);
}

// The request is 0x38, the kind with its high byte first, four zeros and 64 data bytes, 73 in all.
// Kind -2 goes out as FF FF FF FE.
TEST_F(PrivilegeTest, KickRequestCarriesExactlyTheFirst64Bytes) {
    unsigned char bytes[100];
    // The source is longer than 64 bytes and its values all differ, so a wrong start or length
    // cannot match.
    for (int i = 0; i < 100; i++) bytes[i] = uint8_t(0xA0 + i);

    struct Case {
        int kind;
        std::vector<uint8_t> head;
    };
    const Case cases[] = {
        {3, {0x38, 0, 0, 0, 3, 0, 0, 0, 0}},
        {0, {0x38, 0, 0, 0, 0, 0, 0, 0, 0}},
        {-2, {0x38, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 0}},
        {0x01020304, {0x38, 1, 2, 3, 4, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        sock->takeWritten();
        EXPECT_TRUE(priv->SendKickRequest(c.kind, bytes));
        std::vector<uint8_t> want = c.head;
        want.insert(want.end(), bytes, bytes + 64);
        EXPECT_EQ(sock->written, want);
        EXPECT_EQ(sock->writeSizes, std::vector<size_t>{73});  // one message, one send
    }
}

TEST_F(PrivilegeTest, KickRequestFailuresReachTheCaller) {
    unsigned char bytes[64] = {};
    sock->failWritesAfter = 0;
    EXPECT_THROW(priv->SendKickRequest(1, bytes), ErrMsg);
    // The write lock was released: the next message goes out.
    sock->failWritesAfter = -1;
    EXPECT_TRUE(priv->SendKickRequest(1, bytes));
    EXPECT_EQ(sock->written.size(), 73u);

    // With no data, or no stream to send on, the answer is false and not an exception.
    EXPECT_FALSE(priv->SendKickRequest(1, nullptr));
    RFBProtocol unconnected;
    RFBPrivilege lone(&unconnected);
    EXPECT_FALSE(lone.SendKickRequest(1, bytes));
}

TEST_F(PrivilegeTest, ViewerConfigIsStoredAsAtMostFourBytes) {
    struct Case {
        int session;
        // Copying stops at a zero byte and the rest is filled with zeros: {9, 0, 3, 4} is stored
        // as {9, 0, 0, 0}. The case before it left 1 to 4 behind, so leftovers would be noticed.
        std::vector<uint8_t> config, stored;
    };
    const Case cases[] = {
        {7, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {-1, {9, 0, 3, 4}, {9, 0, 0, 0}},  // a zero byte ends the configuration
        {0x7FFFFFFF, {0, 5, 6, 7}, {0, 0, 0, 0}},
        {12, {0xFF, 0x80, 1, 0}, {0xFF, 0x80, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.session);
        std::vector<uint8_t> cfg = c.config;
        EXPECT_TRUE(priv->ViewerConfig(c.session, cfg.data()));
        EXPECT_EQ(g_session_id, c.session);
        EXPECT_EQ(std::vector<uint8_t>(g_config, g_config + 4), c.stored);
    }
    // Storing the configuration neither tells the host nor sends anything.
    EXPECT_TRUE(log.calls.empty());
    EXPECT_TRUE(sock->written.empty());
}

}  // namespace

namespace {

// The server initialisation of a login hands session identifier and configuration over
// through a temporary privilege object that does not stay registered.
TEST(PrivilegeLogin, ServerInitStoresViewerConfig) {
    MemSocket* sock = new MemSocket();
    RFBProtocol proto;
    proto.stream = new NtwStream(sock);

    // The server's whole side of the login is queued in advance; the client's replies are not
    // looked at.
    std::vector<uint8_t> server(24, 0xEE);  // challenge
    Put32(server, 0);                       // login accepted
    server.insert(server.end(), 20, 0);     // geometry and pixel format
    // The name's length, the name itself, four more bytes, then the session number 7 and the four
    // configuration bytes.
    Put32(server, 3);
    server.insert(server.end(), {'b', 'm', 'c'});
    server.insert(server.end(), 4, 0);
    Put32(server, 7);
    server.insert(server.end(), {1, 2, 3, 4});
    sock->feed(server);

    Userinfo_t user{};
    std::strcpy(user.userName, "admin");
    std::strcpy(user.passwd, "secret");
    ASSERT_TRUE(proto.Authenticate(user));
    // An empty socket shows that the login read each field at its proper length.
    EXPECT_EQ(sock->pending(), 0u);
    EXPECT_EQ(g_session_id, 7);
    EXPECT_EQ(std::vector<uint8_t>(g_config, g_config + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(proto.privilege, nullptr);
}

}  // namespace
