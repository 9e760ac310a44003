#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/ErrMsg.h"
#include "protocol/NtwStream.h"
#include "protocol/TcpSocket.h"

namespace {

// A loopback listener the test plays the server on.
struct Listener {
    int fd = -1;
    int port = 0;
    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zero-initialising leaves the port at 0, so bind picks a free one; getsockname below
        // reads back which it was.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 4);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    int accept() { return ::accept(fd, nullptr, nullptr); }
    ~Listener() { ::close(fd); }
};

// Supplies the mutable char* the constructors take. The buffer is static: each call overwrites the
// previous result, and names over 63 characters are cut.
char* Host(const char* s) {
    static char buf[64];
    std::snprintf(buf, sizeof buf, "%s", s);
    return buf;
}

std::string ErrText(const ErrMsg& e) { return e.text; }

TEST(TcpSocket, ConnectReadWriteAndPeerClose) {
    Listener l;
    NtwStream stream(Host("127.0.0.1"), l.port);
    ASSERT_TRUE(stream.Connect());
    int peer = l.accept();
    ASSERT_GE(peer, 0);

    // Read as a big-endian 32-bit value, the first four bytes give 1 * 256 + 2 = 258; the 9 is
    // left for the single-byte read.
    const unsigned char hello[] = {0, 0, 1, 2, 9};
    ASSERT_EQ(::send(peer, hello, sizeof hello, 0), 5);
    EXPECT_EQ(stream.StreamRead32(), 258u);
    EXPECT_EQ(stream.StreamRead8(), 9);

    stream.StreamWriteStart();
    stream.StreamWrite16(0x0102);
    EXPECT_EQ(stream.StreamWriteFlush(), 2);
    unsigned char got[2] = {};
    ASSERT_EQ(::recv(peer, got, 2, MSG_WAITALL), 2);
    EXPECT_EQ(got[0], 1);
    EXPECT_EQ(got[1], 2);

    ::close(peer);
    // All five bytes were consumed above, so this read meets the end of the stream: code -1, as
    // opposed to -2 for a time-out.
    try {
        stream.StreamRead8();
        FAIL() << "read after close";
    } catch (const ErrMsg& e) {
        EXPECT_EQ(e.code, -1);
        EXPECT_EQ(ErrText(e), "Read: Socket closed\n");
    }
    // Writing to the closed peer fails with an error, not a signal that ends the process.
    bool threw = false;
    // The first send after the close can still succeed locally, since the error appears only once
    // the peer's reset has come back. Fifty tries 10 ms apart allow about half a second for that.
    for (int i = 0; i < 50 && !threw; i++) {
        try {
            stream.StreamWriteStart();
            stream.StreamWrite8(1);
            stream.StreamWriteFlush();
        } catch (const ErrMsg& e) {
            threw = true;
            EXPECT_EQ(e.code, -1);
            EXPECT_EQ(ErrText(e), "Write: Socket closed\n");
        }
        usleep(10000);
    }
    EXPECT_TRUE(threw);
}

TEST(TcpSocket, RefusedAndUnresolvableHostsFailConnect) {
    // A port taken from a listener that has just closed refuses connections, which a fixed number
    // could not promise.
    int port;
    {
        Listener l;
        port = l.port;
    }  // closed: nothing listens there now
    NtwStream refused(Host("127.0.0.1"), port);
    EXPECT_FALSE(refused.Connect());
    NtwStream bad(Host("no-such-host.invalid"), 80);
    EXPECT_FALSE(bad.Connect());
}

TEST(TcpSocket, OverlongHostRefusedWithoutLookup) {
    // Sixty characters are too many for the constructor, which leaves the host name empty instead
    // of shortening it; Connect must then fail without holding a descriptor.
    std::string name(60, 'a');
    TcpSocket s(const_cast<char*>(name.c_str()), 80);
    EXPECT_EQ(s.hostName[0], '\0');
    EXPECT_FALSE(s.Connect());
    EXPECT_LT(s.sockfd.load(), 0);
}

TEST(TcpSocket, SilentServerTimesOutAfterThirtySeconds) {
    Listener l;
    NtwStream stream(Host("127.0.0.1"), l.port);
    ASSERT_TRUE(stream.Connect());
    int peer = l.accept();
    // The accepted peer stays open and silent, so the read sees neither data nor a close and the
    // test really waits out the time-out.
    try {
        stream.StreamRead8();
        FAIL();
    } catch (const ErrMsg& e) {
        EXPECT_EQ(e.code, -2);
        EXPECT_EQ(ErrText(e), "Socket Read Timeout\n");
    }
    ::close(peer);
}

struct PlaybackCase {
    std::vector<uint8_t> content;
    unsigned readLen;
    int reads;       // how many reads of readLen before the failing one succeed
    int expectCode;  // code of the failing read
};

TEST(TcpSocket, PlaybackReadsFromFile) {
    const PlaybackCase cases[] = {
        {{1, 2, 3, 4}, 4, 1, -4},        // file ends between reads: fread gets nothing
        {{1, 2, 3, 4, 5, 6}, 4, 1, -5},  // cut inside a field: the second read finds EOF
        {{}, 1, 0, -4},
    };
    for (const PlaybackCase& c : cases) {
        FILE* f = std::tmpfile();
        if (!c.content.empty()) std::fwrite(c.content.data(), 1, c.content.size(), f);
        std::rewind(f);
        TcpSocket* s = new TcpSocket(Host("127.0.0.1"), 1);
        NtwStream stream(s);
        s->playback = 1;
        s->sourceFile = f;
        std::vector<uint8_t> buf(c.readLen);
        for (int i = 0; i < c.reads; i++) {
            EXPECT_EQ(stream.StreamRead(buf.data(), c.readLen), c.readLen);
            EXPECT_TRUE(std::equal(buf.begin(), buf.end(), c.content.begin() + long(i * c.readLen)));
        }
        try {
            stream.StreamRead(buf.data(), c.readLen);
            ADD_FAILURE() << "expected " << c.expectCode;
        } catch (const ErrMsg& e) {
            EXPECT_EQ(e.code, c.expectCode);
            EXPECT_EQ(ErrText(e), c.expectCode == -4 ? "Read: File closed\n" : "Read: File maybe curropted\n");
        }
        std::fclose(f);
    }
}

TEST(TcpSocket, PlaybackWithoutFileDeliversNothing) {
    TcpSocket* s = new TcpSocket(Host("127.0.0.1"), 1);
    NtwStream stream(s);
    // Playback with no file set is not an error: reads report zero bytes and the integer readers
    // return 0, unlike a file that has run out, which throws.
    s->playback = 1;
    unsigned char buf[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    EXPECT_EQ(stream.StreamRead(buf, 8), 0u);
    EXPECT_EQ(stream.StreamRead8(), 0);
    EXPECT_EQ(stream.StreamRead32(), 0u);
}

TEST(TcpSocket, RecordingTapCopiesReceivedBytes) {
    Listener l;
    TcpSocket* s = new TcpSocket(Host("127.0.0.1"), l.port);
    NtwStream stream(s);
    ASSERT_TRUE(stream.Connect());
    int peer = l.accept();
    const unsigned char data[] = {1, 2, 3, 4, 5, 6};
    ::send(peer, data, sizeof data, 0);
    FILE* f = std::tmpfile();
    CaptureFile capture(fileno(f));
    s->captureFile = &capture;
    capture.BeginRecord();
    s->recording = 1;
    unsigned char buf[4];
    stream.StreamRead(buf, 4);
    s->recording = 0;
    stream.StreamRead(buf, 2);
    EXPECT_TRUE(capture.EndRecord());
    std::rewind(f);
    unsigned char back[16];
    ASSERT_EQ(std::fread(back, 1, sizeof back, f), 5u);  // the type byte, then what was read
    EXPECT_EQ(back[0], 0);
    EXPECT_EQ(std::memcmp(back + 1, data, 4), 0);
    std::fclose(f);
    ::close(peer);
}

TEST(TcpSocket, ClientSocketNeverClosesForeignDescriptor) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    {
        // The socket pair stands for descriptors owned by other code. A socket that never
        // connected has none of its own, so its destructor must close nothing.
        TcpSocket s(Host("127.0.0.1"), 1);  // never connected
    }
    EXPECT_EQ(::write(fds[0], "x", 1), 1) << "descriptor still open";
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
