/*
 * Direct checks of the gateway's front-door functions: sorting a connection by its first bytes,
 * parsing a request head, serving files below a root, reading listen addresses, delaying repeated
 * failures and reading rack lines. The tests share no state and open no sockets. Most inputs sit
 * in tables whose name or text is printed on failure. The file test builds and removes its own
 * directory, and the throttle test passes times in as arguments, so nothing has to wait.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "AuthThrottle.h"
#include "Listener.h"
#include "Rack.h"

using namespace gateway;

namespace {

TEST(Classify, FirstBytesSortTheConnection) {
    struct {
        const char* name;
        // A std::string and not a C string because the TLS row ends in a zero byte: it is built
        // with length 5, where a C string would stop at 4.
        std::string bytes;
        // True means no more bytes will come. The same unfinished head is NeedMore while false and
        // Bad once true; an empty input goes from NeedMore to Rfb.
        bool final;
        ConnKind want;
    } rows[] = {
        {"silent client", "", true, ConnKind::Rfb},
        {"nothing yet", "", false, ConnKind::NeedMore},
        {"half a method", "GE", false, ConnKind::NeedMore},
        {"head not finished", "GET / HTTP/1.1\r\nHost: x\r\n", false, ConnKind::NeedMore},
        {"head cut off", "GET / HTTP/1.1\r\nHost: x\r\n", true, ConnKind::Bad},
        {"page", "GET /vnc.html HTTP/1.1\r\nHost: x\r\n\r\n", false, ConnKind::Http},
        {"head request", "HEAD / HTTP/1.1\r\n\r\n", false, ConnKind::Http},
        {"upgrade", "GET /websockify HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n", false,
         ConnKind::WebSocket},
        {"upgrade in other case", "GET / HTTP/1.1\r\nupgrade: WebSocket\r\n\r\n", false, ConnKind::WebSocket},
        {"upgrade mentioned elsewhere", "GET /?Upgrade: websocket HTTP/1.1\r\nX: websocket\r\n\r\n", false,
         ConnKind::Http},
        {"login form", "POST /login HTTP/1.1\r\nContent-Length: 3\r\n\r\n", false, ConnKind::Http},
        {"other method", "PUT / HTTP/1.1\r\n\r\n", false, ConnKind::Bad},
        {"tls hello", std::string("\x16\x03\x01\x02\x00", 5), false, ConnKind::Tls},
        {"rfb bytes first", "RFB 003.008\n", false, ConnKind::Bad},
        {"bad request line", "GET nothing\r\n\r\n", false, ConnKind::Bad},
    };
    for (const auto& r : rows) EXPECT_EQ(Classify(r.bytes.data(), r.bytes.size(), r.final), r.want) << r.name;
}

TEST(Http, RequestLineAndAuthorization) {
    HttpRequest r;
    // The head ends after its last header line, without the blank line, and has two spaces before
    // "Basic"; both must be accepted and the spaces dropped from the value.
    ASSERT_TRUE(ParseHttpRequest("GET /a/b.js?x=1&y HTTP/1.1\r\nHost: h\r\nAuthorization:  Basic eDp5\r\n", r));
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, "/a/b.js");
    EXPECT_EQ(r.query, "x=1&y");
    EXPECT_EQ(r.authorization, "Basic eDp5");
    // In order: a protocol other than HTTP, no target, a target without a leading slash, no CRLF.
    for (const char* bad : {"GET / FTP/1.0\r\n", "GET\r\n", "GET x HTTP/1.1\r\n", "no line end"})
        EXPECT_FALSE(ParseHttpRequest(bad, r)) << bad;
}

TEST(Http, FilesOnlyFromTheRoot) {
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char dir[] = "/tmp/gwtestXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string root = dir;
    // The temporary stream closes at the end of the statement, so the bytes are on file before
    // ServeFile reads them.
    std::ofstream(root + "/vnc.html") << "<html>";
    std::ofstream(root + "/.hidden") << "x";
    HttpResponse r;
    ASSERT_TRUE(ServeFile(root, "/vnc.html", r));
    EXPECT_EQ(r.body, "<html>");
    EXPECT_EQ(r.contentType, "text/html; charset=utf-8");
    // "/.hidden" does exist, so its refusal comes from the leading dot and not from a missing
    // file.
    for (const char* p : {"/../etc/passwd", "/.hidden", "/%2e%2e/x", "/", "/missing.js", "relative", "/a\\b"})
        EXPECT_FALSE(ServeFile(root, p, r)) << p;
    std::remove((root + "/vnc.html").c_str());
    std::remove((root + "/.hidden").c_str());
    // rmdir takes only an empty directory, so both files go first.
    rmdir(dir);
}

TEST(Listen, AddressForms) {
    struct {
        const char* text;
        // Host and port are compared only when this is true; the values in the failing rows are
        // fillers.
        bool ok;
        const char* host;
        int port;
    } rows[] = {
        {"127.0.0.1:5910", true, "127.0.0.1", 5910},
        {"[::1]:0", true, "::1", 0},
        {":5910", true, "0.0.0.0", 5910},
        {"localhost:1", true, "localhost", 1},
        {"::1:5910", false, "", 0},
        {"127.0.0.1", false, "", 0},
        {"127.0.0.1:65536", false, "", 0},
        {"127.0.0.1:-1", false, "", 0},
        {"[::1]5910", false, "", 0},
        {"h:", false, "", 0},
    };
    for (const auto& r : rows) {
        ListenAddress a;
        EXPECT_EQ(ParseListenAddress(r.text, a), r.ok) << r.text;
        if (r.ok) {
            EXPECT_EQ(a.host, r.host) << r.text;
            EXPECT_EQ(a.port, r.port) << r.text;
        }
    }
    for (const char* h : {"127.0.0.1", "127.8.9.1", "::1", "localhost"}) EXPECT_TRUE(IsLoopback(h)) << h;
    for (const char* h : {"0.0.0.0", "10.0.0.1", "::", "example.org", "128.0.0.1"}) EXPECT_FALSE(IsLoopback(h)) << h;
}

TEST(Throttle, DelayFromTheThirdFailure) {
    AuthThrottle t;
    auto now = AuthThrottle::Clock::now();
    using ms = std::chrono::milliseconds;
    t.failed("a", now);
    t.failed("a", now);
    EXPECT_EQ(t.delay("a", now), ms(0)) << "two failures are free";
    t.failed("a", now);
    EXPECT_EQ(t.delay("a", now), ms(2000));
    EXPECT_EQ(t.delay("a", now + ms(500)), ms(1500)) << "counted from the last failure";
    EXPECT_EQ(t.delay("a", now + ms(2500)), ms(0));
    t.failed("a", now);
    EXPECT_EQ(t.delay("a", now), ms(4000)) << "doubles";
    // This makes 24 failures. Doubling from 2000 ms at the third would pass 60000 at the eighth
    // (64000), so the cap has long applied.
    for (int i = 0; i < 20; i++) t.failed("a", now);
    EXPECT_EQ(t.delay("a", now), ms(60000)) << "capped";
    EXPECT_EQ(t.delay("b", now), ms(0)) << "per address";
    t.succeeded("a");
    EXPECT_EQ(t.delay("a", now), ms(0));
}

TEST(Rack, FileLines) {
    std::vector<RackEntry> e;
    std::string err;
    ASSERT_TRUE(
        ParseRack("# rack 3\nweb-1 10.0.0.5 admin /pw/1\n\n db.2 [fd00::9]:5901 root /pw/2 # primary\n"
                  "x 10.0.0.7:623 u f\n",
                  e, err))
        << err;
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].name, "web-1");
    EXPECT_EQ(e[0].host, "10.0.0.5");
    // The line gives no port, so the default 5900 is filled in.
    EXPECT_EQ(e[0].port, 5900);
    EXPECT_EQ(e[1].host, "fd00::9");
    EXPECT_EQ(e[1].port, 5901);
    EXPECT_EQ(e[1].passwordFile, "/pw/2");
    EXPECT_EQ(e[2].port, 623);
    struct {
        const char* text;
        // Only a part of the message, looked up with find, so the wording after it is free to
        // change.
        const char* error;
    } bad[] = {
        {"", "no consoles"},
        {"a h u\n", "line 1: want"},
        {"a h u f g\n", "line 1: want"},
        {"a h u f\na h2 u f\n", "line 2: name \"a\" also on line 1"},
        {"a<b h u f\n", "line 1: name"},
        {"a h:99999 u f\n", "line 1: bad port"},
        {"a h: u f\n", "line 1: bad port"},
        {"a [h u f\n", "line 1: unclosed"},
        {"a :5900 u f\n", "line 1: empty host"},
    };
    for (const auto& b : bad) {
        std::vector<RackEntry> out;
        EXPECT_FALSE(ParseRack(b.text, out, err)) << b.text;
        EXPECT_NE(err.find(b.error), std::string::npos) << b.text << " -> " << err;
    }
}

}  // namespace
