#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackPeer.h"
#include "MemSocket.h"
#include "base/ErrMsg.h"
#include "protocol/HostCallbacks.h"
#include "protocol/RFBProtocol.h"
#include "protocol/RMConnection.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The shifts 24, 16, 8, 0 give the high byte first: 0x01020304 is appended as 1, 2, 3, 4.
void Put32(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

// Server initialisation with a desktop name and the vendor tail.
Bytes ServerInit(const std::string& name, uint32_t session, const Bytes& config) {
    // In RFB, screen size and pixel format take 20 bytes before the name length; here they are
    // only filler.
    Bytes b(20, 0x11);
    Put32(b, uint32_t(name.size()));
    b.insert(b.end(), name.begin(), name.end());
    Put32(b, 0xDEADBEEF);  // skipped
    Put32(b, session);
    b.insert(b.end(), config.begin(), config.end());
    return b;
}

Userinfo_t User(const std::string& name, const std::string& pass) {
    Userinfo_t u;
    // Clearing the record first pads short names with zeros. A name that fills its field is left
    // without a terminator, so readers must go by the field size.
    std::memset(&u, 0, sizeof u);
    std::memcpy(u.userName, name.data(), std::min(name.size(), sizeof u.userName));
    std::memcpy(u.passwd, pass.data(), std::min(pass.size(), sizeof u.passwd));
    return u;
}

struct Scripted : ::testing::Test {
    MemSocket* sock = new MemSocket();
    RFBProtocol proto;
    void SetUp() override {
        proto.stream = new NtwStream(sock);
        // These globals outlive a test, so values from an earlier login could otherwise satisfy a
        // later check.
        g_session_id = -1;
        std::memset(g_config, 0, 4);
    }
};

TEST_F(Scripted, VersionEchoedUnchanged) {
    const char* versions[] = {"RFB 003.008\n", "RFB 055.008\n", "xyzxyzxyzxyz"};
    for (const char* v : versions) {
        // Exactly 12 bytes without the terminator. The last string is no valid version at all and
        // must still be echoed.
        sock->feed(v, 12);
        EXPECT_TRUE(proto.ProcVersion());
        Bytes w = sock->takeWritten();
        EXPECT_EQ(std::string(w.begin(), w.end()), std::string(v, 12));
    }
}

TEST_F(Scripted, LastSecurityTypeAnswered) {
    // The first byte is the count. The answer is the last entry, not the highest or a preferred
    // one: {4, 16, 1, 2, 5} gives 5 although 16 is offered.
    const Bytes lists[] = {{3, 1, 2, 16}, {1, 7}, {4, 16, 1, 2, 5}};
    for (const Bytes& l : lists) {
        sock->feed(l);
        EXPECT_TRUE(proto.ProcSecurity());
        EXPECT_EQ(sock->takeWritten(), Bytes{l.back()});
        EXPECT_EQ(sock->pending(), 0u);
    }
}

TEST_F(Scripted, EmptySecurityListFailsHandshake) {
    // A count of zero offers no type to choose, so the step must fail without sending anything.
    sock->feed(Bytes{0});
    EXPECT_FALSE(proto.ProcSecurity());
    EXPECT_TRUE(sock->written.empty());
}

TEST_F(Scripted, LoginAcceptedReadsServerInitWhole) {
    // An empty name and a very long one both have to be read to their exact end, or the fields
    // behind them would be misread.
    const std::string names[] = {"", std::string(5000, 'n')};
    for (const std::string& name : names) {
        sock->feed(Bytes(24, 0xCC));  // challenge
        // A zero status means the login was accepted, so server init follows directly.
        sock->feed(Bytes{0, 0, 0, 0});
        sock->feed(ServerInit(name, 0x01020304, {'a', 'b', 'c', 'd'}));
        sock->feed(Bytes{0x42});  // the next message must still be unread afterwards
        EXPECT_TRUE(proto.Authenticate(User("admin", "secret")));

        Bytes w = sock->takeWritten();
        // 48 bytes of credentials and the single client init byte.
        ASSERT_EQ(w.size(), 49u);
        Bytes creds(48, 0);
        std::memcpy(creds.data(), "admin", 5);
        std::memcpy(creds.data() + 24, "secret", 6);
        EXPECT_TRUE(std::equal(creds.begin(), creds.end(), w.begin()));
        EXPECT_EQ(w[48], 0) << "client init asks for exclusive access";
        EXPECT_EQ(sock->pending(), 1u);
        EXPECT_EQ(g_session_id, 0x01020304);
        EXPECT_EQ(Bytes(g_config, g_config + 4), (Bytes{'a', 'b', 'c', 'd'}));
        EXPECT_EQ(proto.privilege, nullptr) << "temporary privilege object gone";
        sock->takeWritten();
        // Removes the extra byte so that the next round starts with its challenge.
        proto.stream->StreamRead8();
    }
}

TEST_F(Scripted, CredentialsAreFixed24ByteFieldsInOneWrite) {
    struct Case {
        std::string user, pass;
    } cases[] = {
        {std::string(24, 'u'), std::string(24, 'p')},  // no terminator
        {"a", ""},
        {std::string(30, 'x'), "pw"},  // cut by the record itself
    };
    for (const Case& c : cases) {
        sock->feed(Bytes(24, 0));
        // Status 1 is a refusal; the zero behind it is the length of the reason text.
        sock->feed(Bytes{0, 0, 0, 1});
        sock->feed(Bytes{0, 0, 0, 0});
        EXPECT_FALSE(proto.Authenticate(User(c.user, c.pass)));
        // Name and password must leave together; two writes of 24 bytes would give the same data
        // but fail here.
        ASSERT_EQ(sock->writeSizes.size(), 1u);
        Bytes w = sock->takeWritten();
        ASSERT_EQ(w.size(), 48u);
        // The expected fields are cut and zero-padded in the same way: 30 letters become 24, and
        // "a" becomes one letter and 23 zeros.
        std::string u = c.user.substr(0, 24), p = c.pass.substr(0, 24);
        u.resize(24, '\0');
        p.resize(24, '\0');
        EXPECT_EQ(std::string(w.begin(), w.begin() + 24), u);
        EXPECT_EQ(std::string(w.begin() + 24, w.end()), p);
    }
}


TEST_F(Scripted, RefusalConsumesWholeText) {
    // The lengths run from no text at all to one that does not fit in 16 bits. Unread text would
    // be taken for the next message, which the extra byte detects.
    for (uint32_t len : {0u, 10u, 64u, 100u, 70000u}) {
        sock->feed(Bytes(24, 0));
        Bytes status;
        Put32(status, 1);
        Put32(status, len);
        sock->feed(status);
        sock->feed(Bytes(len, 'r'));
        sock->feed(Bytes{0x42});
        EXPECT_FALSE(proto.Authenticate(User("a", "b")));
        EXPECT_EQ(sock->pending(), 1u) << len;
        EXPECT_EQ(proto.stream->StreamRead8(), 0x42);
        sock->takeWritten();
    }
}

// The server's own text with a refusal, for the user to read: kept up to the field's 63 bytes
// and a terminator, empty when none came (a server that closes instead of sending it).
TEST_F(Scripted, RefusalTextIsKept) {
    struct Case {
        bool login;  // a refused login, else an empty security list
        std::string text;
        bool sendText;
        std::string kept;
    } cases[] = {
        {true, "Account locked", true, "Account locked"},
        {true, "", true, ""},
        {true, std::string(100, 'x'), true, std::string(63, 'x')},
        {false, "No security types configured", true, "No security types configured"},
        {false, std::string(64, 'y'), true, std::string(63, 'y')},
        {false, "", false, ""},
    };
    for (const Case& c : cases) {
        std::memcpy(proto.refusal, "stale", 6);
        Bytes b;
        if (c.login) {
            b = Bytes(24, 0);
            Put32(b, 1);
        } else {
            b.push_back(0);
        }
        if (c.sendText) {
            Put32(b, uint32_t(c.text.size()));
            b.insert(b.end(), c.text.begin(), c.text.end());
        }
        sock->feed(b);
        EXPECT_FALSE(c.login ? proto.Authenticate(User("a", "b")) : proto.ProcSecurity()) << c.text;
        EXPECT_EQ(std::string(proto.refusal), c.kept);
        sock->takeWritten();
        // The connection ends after a refusal: a text longer than the field is left unread.
        if (sock->pending() > 0) proto.stream->StreamReadSkip(unsigned(sock->pending()));
    }
}

// The four bytes are copied up to the first zero and the rest is cleared: {1, 0, 3, 4} is stored
// as {1, 0, 0, 0}. The session id is stored even when the config comes out empty.
TEST(ViewerConfig, StoredAsShortString) {
    struct Case {
        const char cfg[4];
        Bytes expect;
    } cases[] = {
        {{1, 2, 3, 4}, {1, 2, 3, 4}},
        {{1, 0, 3, 4}, {1, 0, 0, 0}},
        {{0, 2, 3, 4}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        storeViewerConfig(7, c.cfg);
        EXPECT_EQ(g_session_id, 7);
        EXPECT_EQ(Bytes(g_config, g_config + 4), c.expect);
    }
}

// A real connection: handshake and login through RMConnection against a scripted peer.
TEST(RMConnectionTest, HandshakeAndLoginOverLoopback) {
    // The peer alternates sends and reads in protocol order; its reads of 12, 1, 48 and 1 bytes
    // add up to the 62 checked below.
    LoopbackPeer peer([](LoopbackPeer& p, int c) {
        LoopbackPeer::Send(c, Bytes{'R', 'F', 'B', ' ', '0', '0', '3', '.', '0', '0', '8', '\n'});
        p.Read(12);
        LoopbackPeer::Send(c, Bytes{2, 1, 16});
        p.Read(1);
        LoopbackPeer::Send(c, Bytes(24, 0x5A));
        p.Read(48);
        LoopbackPeer::Send(c, Bytes{0, 0, 0, 0});
        p.Read(1);
        LoopbackPeer::Send(c, ServerInit("bmc", 99, {9, 8, 7, 6}));
    });

    {
        // The inner block destroys the connection before the peer is joined.
        RMConnection conn;
        RMConnInfo_t info{};
        std::strcpy(info.ip, "127.0.0.1");
        info.port = peer.port();
        EXPECT_TRUE(conn.ConnKeepActive(info));
        EXPECT_TRUE(conn.CheckVaildUser(User("operator", "pw")));
        EXPECT_EQ(g_session_id, 99);
    }
    peer.Join();  // after the client closed
    const Bytes& fromClient = peer.received;
    ASSERT_EQ(fromClient.size(), 62u);
    EXPECT_EQ(std::string(fromClient.begin(), fromClient.begin() + 12), "RFB 003.008\n");
    // Offset 12 is the chosen security type, 13 to 60 hold the two credential fields, and 61 is
    // the client init byte.
    EXPECT_EQ(fromClient[12], 16);
    EXPECT_EQ(std::string(fromClient.begin() + 13, fromClient.begin() + 21), "operator");
    EXPECT_EQ(fromClient[61], 0);
}

TEST(RMConnectionTest, FailuresGiveFalse) {
    RMConnection conn;
    RMConnInfo_t info{};
    // The address field is filled to its last byte, so the connect has to respect its size and
    // report failure instead of throwing.
    std::memset(info.ip, 'a', sizeof info.ip);  // no terminator
    info.port = 1;
    EXPECT_FALSE(conn.ConnKeepActive(info));

    // The peer closes during login: the transport error becomes false.
    RMConnection conn2;
    MemSocket* s = new MemSocket();
    // Only 10 of the 24 challenge bytes exist, so the first read of the login runs dry.
    s->feed(Bytes(10, 0));
    // The stream is set directly, which skips the connect and the handshake.
    conn2.protocol->stream = new NtwStream(s);
    EXPECT_FALSE(conn2.CheckVaildUser(User("a", "b")));
}

}  // namespace
