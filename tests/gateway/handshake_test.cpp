#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "AuthThrottle.h"
#include "Listener.h"
#include "../../tools/gateway/Options.h"
#include "RfbHandshake.h"

using namespace gateway;

namespace {

using R = RfbHandshake::Result;

// A client scripted as bytes; what the server wrote is kept.
struct Script {
    explicit Script(std::string bytes) : in(std::move(bytes)) {}
    std::string in;
    size_t at = 0;
    std::string out;
    RfbHandshake make() {
        return RfbHandshake(
            [this](void* b, size_t n, int) {
                if (in.size() - at < n) return false;
                std::memcpy(b, in.data() + at, n);
                at += n;
                return true;
            },
            [this](const void* b, size_t n) {
                out.append(static_cast<const char*>(b), n);
                return true;
            });
    }
};

std::string AnswerFor(const uint8_t ch[16], const std::string& pw) {
    uint8_t a[16];
    RfbHandshake::Answer(ch, pw, a);
    return std::string(reinterpret_cast<char*>(a), 16);
}

TEST(RfbHandshake, VersionsSecurityAndAnswers) {
    const uint8_t ch[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    RfbHandshake::Passwords pw{{"secret1"}, {"viewer1"}};
    std::string right = AnswerFor(ch, "secret1"), view = AnswerFor(ch, "viewer1"), wrong = AnswerFor(ch, "nope");
    struct {
        const char* name;
        std::string client;
        R want;
        int minor;
        bool counted;
    } rows[] = {
        {"3.8 full", "RFB 003.008\n\x02" + right, R::Full, 8, true},
        {"3.8 view only", "RFB 003.008\n\x02" + view, R::ViewOnly, 8, true},
        {"3.8 wrong", "RFB 003.008\n\x02" + wrong, R::Failed, 8, true},
        {"3.7 full", "RFB 003.007\n\x02" + right, R::Full, 7, true},
        {"3.3 full (no type chosen)", "RFB 003.003\n" + right, R::Full, 3, true},
        {"3.889 speaks 3.8", "RFB 003.889\n\x02" + right, R::Full, 8, true},
        {"3.5 speaks 3.3", "RFB 003.005\n" + right, R::Full, 3, true},
        {"None chosen", std::string("RFB 003.008\n\x01", 13), R::BadSecurity, 8, true},
        {"not RFB", "GET / HTTP/1.1\r\n", R::BadVersion, 0, false},
        {"major 4", "RFB 004.000\n", R::BadVersion, 0, false},
        {"version cut", "RFB 003.0", R::Gone, 8, false},
        {"answer cut", "RFB 003.008\n\x02" + right.substr(0, 10), R::Gone, 8, true},
    };
    for (const auto& r : rows) {
        Script s(r.client);
        RfbHandshake hs = s.make();
        int begun = 0, ended = 0;
        RfbHandshake::Outcome how = RfbHandshake::Outcome::Abandoned;
        R got = hs.run(
            pw, ch, [&] { return begun++, 0; }, [&](RfbHandshake::Outcome o) { ended++, how = o; });
        EXPECT_EQ(got, r.want) << r.name;
        if (r.minor) {
            EXPECT_EQ(hs.minor(), r.minor) << r.name;
        }
        EXPECT_EQ(begun, r.counted ? 1 : 0) << r.name;
        EXPECT_EQ(ended, begun) << r.name << ": every counted attempt ends once";
        if (r.want == R::Full || r.want == R::ViewOnly) {
            EXPECT_EQ(how, RfbHandshake::Outcome::Right) << r.name;
        }
        if (r.want == R::Failed) {
            EXPECT_EQ(how, RfbHandshake::Outcome::Wrong) << r.name;
        }
        if (r.want == R::Gone || r.want == R::BadSecurity) {
            EXPECT_EQ(how, RfbHandshake::Outcome::Abandoned) << r.name;
        }
        // The server's answer ends with the result: 0 for success, 1 and (3.8) a reason for a failure.
        if (r.want == R::Full) {
            EXPECT_EQ(s.out.substr(s.out.size() - 4), std::string("\0\0\0\0", 4)) << r.name;
        }
        if (r.want == R::Failed) {
            EXPECT_NE(s.out.find("authentication failed"), std::string::npos) << r.name;
        }
    }
}

TEST(RfbHandshake, ThrottledClientIsToldTheWaitAndNoChallenge) {
    const uint8_t ch[16] = {};
    for (const char* v : {"RFB 003.008\n", "RFB 003.003\n"}) {
        Script s(v);
        RfbHandshake hs = s.make();
        bool ended = false;
        R got = hs.run(
            {{"secret1"}, {}}, ch, [] { return 7; }, [&](RfbHandshake::Outcome) { ended = true; });
        EXPECT_EQ(got, R::Throttled) << v;
        EXPECT_FALSE(ended) << v;
        EXPECT_NE(s.out.find("try again in 7 s"), std::string::npos) << v;
        // No security type offered: a zero count (3.7+) or type 0 (3.3) before the reason.
        EXPECT_EQ(s.out[12], '\0') << v;
    }
}

std::string U32(uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

TEST(RfbHandshake, VeNCryptPlainOverTls) {
    const uint8_t ch[16] = {};
    RfbHandshake::Passwords pw{{"secret1"}, {}, "alice", "a long real password"};
    auto plain = [](const std::string& u, const std::string& p) {
        return U32(uint32_t(u.size())) + U32(uint32_t(p.size())) + u + p;
    };
    const std::string start = std::string("RFB 003.008\n\x13\x00\x02", 15) + U32(262);
    struct {
        const char* name;
        std::string client;
        R want;
        bool tls;
    } rows[] = {
        {"right", start + plain("alice", "a long real password"), R::Full, true},
        {"password cut to 8", start + plain("alice", "a long r"), R::Failed, true},
        {"other user", start + plain("bob", "a long real password"), R::Failed, true},
        {"other subtype", std::string("RFB 003.008\n\x13\x00\x02", 15) + U32(256), R::BadSecurity, false},
        {"other version", std::string("RFB 003.008\n\x13\x00\x01", 15), R::BadSecurity, false},
        {"credentials too long", start + U32(5) + U32(100000), R::Gone, true},
    };
    for (const auto& r : rows) {
        Script s(r.client);
        RfbHandshake hs = s.make();
        bool started = false;
        hs.setStartTls([&] { return started = true; });
        int begun = 0, ended = 0;
        EXPECT_EQ(hs.run(
                      pw, ch, [&] { return begun++, 0; }, [&](RfbHandshake::Outcome) { ended++; }),
                  r.want)
            << r.name;
        EXPECT_EQ(started, r.tls) << r.name;
        EXPECT_EQ(ended, begun) << r.name;
    }
    // Without a password for it VeNCrypt is not offered.
    Script s(std::string("RFB 003.008\n\x13", 13));
    RfbHandshake hs = s.make();
    hs.setStartTls([] { return true; });
    EXPECT_EQ(hs.run({{"secret1"}, {}}, ch, nullptr, nullptr), R::BadSecurity);
    EXPECT_EQ(s.out.substr(12, 2), std::string("\x01\x02", 2));
}

TEST(RfbHandshake, PeopleByNameOnlyWithoutASharedPassword) {
    const uint8_t ch[16] = {};
    RfbHandshake::Passwords pw;
    pw.person = [](const std::string& u, const std::string& p) {
        return u == "carol" && p == "carol's password" ? 2 : u == "alice" && p == "alice's password" ? 0 : -1;
    };
    auto plain = [](const std::string& u, const std::string& p) {
        return U32(uint32_t(u.size())) + U32(uint32_t(p.size())) + u + p;
    };
    const std::string start = std::string("RFB 003.008\n\x13\x00\x02", 15) + U32(262);
    struct {
        const char* name;
        std::string client;
        bool tls;
        R want;
        const char* user;
        int role;
    } rows[] = {
        {"power by name", start + plain("carol", "carol's password"), true, R::Full, "carol", 2},
        {"view by name", start + plain("alice", "alice's password"), true, R::Full, "alice", 0},
        {"wrong password", start + plain("carol", "alice's password"), true, R::Failed, "carol", -1},
        {"VNC authentication chosen anyway", std::string("RFB 003.008\n\x02", 13), true, R::BadSecurity, "", -1},
        {"no TLS to log in by name", std::string("RFB 003.008\n", 12), false, R::BadSecurity, "", -1},
        {"3.3 has no VeNCrypt", std::string("RFB 003.003\n", 12), true, R::BadSecurity, "", -1},
    };
    for (const auto& r : rows) {
        Script s(r.client);
        RfbHandshake hs = s.make();
        if (r.tls) hs.setStartTls([] { return true; });
        EXPECT_EQ(hs.run(pw, ch, nullptr, nullptr), r.want) << r.name;
        EXPECT_EQ(hs.user(), r.user) << r.name;
        EXPECT_EQ(hs.role(), r.role) << r.name;
        // VNC authentication is never offered, nor a challenge sent.
        if (r.tls && std::string(r.name) != "3.3 has no VeNCrypt") {
            EXPECT_EQ(s.out.substr(12, 2), std::string("\x01\x13", 2)) << r.name;
        }
        EXPECT_EQ(s.out.find(std::string(reinterpret_cast<const char*>(ch), 16)), std::string::npos) << r.name;
    }
}

TEST(Throttle, AttemptsUnderWayCountOnceTheAddressFailed) {
    AuthThrottle t;
    auto now = AuthThrottle::Clock::now();
    using O = AuthThrottle::Outcome;
    // A clean address may open several at once.
    for (int i = 0; i < 6; i++) EXPECT_EQ(t.begin("a", "vnc", now).count(), 0) << i;
    for (int i = 0; i < 6; i++) t.end("a", "vnc", O::Right, now);
    // After one failure, challenges opened together count as issued: two more, then a wait.
    ASSERT_EQ(t.begin("b", "vnc", now).count(), 0);
    t.end("b", "vnc", O::Wrong, now);
    int let = 0;
    for (int i = 0; i < 60; i++) let += t.begin("b", "vnc", now).count() == 0;
    EXPECT_EQ(let, 2);
    // An abandoned attempt is no failure.
    ASSERT_EQ(t.begin("c", "vnc", now).count(), 0);
    t.end("c", "vnc", O::Abandoned, now);
    EXPECT_EQ(t.delay("c", now).count(), 0);
}

TEST(Throttle, AccountLimitAcrossAddressesSparesKnownOnes) {
    AuthThrottle t;
    auto now = AuthThrottle::Clock::now();
    using O = AuthThrottle::Outcome;
    ASSERT_EQ(t.begin("known", "vnc", now).count(), 0);
    t.end("known", "vnc", O::Right, now);
    int judged = 0;
    for (int a = 0; a < 100; a++)
        for (int i = 0; i < 3; i++) {
            std::string addr = "10.0." + std::to_string(a);
            if (t.begin(addr, "vnc", now).count() != 0) continue;
            judged++;
            t.end(addr, "vnc", O::Wrong, now);
        }
    EXPECT_EQ(judged, AuthThrottle::kAccountFailures);
    EXPECT_GT(t.begin("new", "vnc", now).count(), 0) << "a new address waits";
    EXPECT_EQ(t.begin("known", "vnc", now).count(), 0) << "an address that logged in does not";
    EXPECT_EQ(t.begin("new", "other", now).count(), 0) << "per account";
    EXPECT_EQ(t.begin("new2", "vnc", now + AuthThrottle::kAccountWindow).count(), 0) << "the window passes";
}

TEST(Throttle, NamesChosenByClientsDoNotPileUp) {
    AuthThrottle t;
    auto now = AuthThrottle::Clock::now();
    using O = AuthThrottle::Outcome;
    // A failed log-in under each of many names, from many addresses.
    for (int i = 0; i < 5000; i++) {
        std::string addr = "10.1." + std::to_string(i), name = "person:n" + std::to_string(i);
        if (t.begin(addr, name, now).count() == 0) t.end(addr, name, O::Wrong, now);
    }
    EXPECT_EQ(t.accounts(), 5000u) << "each failure counts for its name within the window";
    // Right answers and refusals leave nothing behind; once the window has passed, the
    // failed names go too.
    ASSERT_EQ(t.begin("10.2.0", "person:ok", now).count(), 0);
    t.end("10.2.0", "person:ok", O::Right, now);
    EXPECT_EQ(t.accounts(), 5000u);
    auto later = now + AuthThrottle::kAccountWindow;
    EXPECT_EQ(t.begin("10.2.1", "person:x", later).count(), 0);
    EXPECT_EQ(t.accounts(), 1u);
    t.end("10.2.1", "person:x", O::Abandoned, later);
    EXPECT_EQ(t.accounts(), 0u);
}

TEST(Throttle, ANameGuessedAtFromManyAddressesWaits) {
    AuthThrottle t;
    auto now = AuthThrottle::Clock::now();
    ASSERT_EQ(t.begin("known", "vnc", now).count(), 0);
    t.end("known", "vnc", AuthThrottle::Outcome::Right, now);
    for (int i = 0; i < AuthThrottle::kAccountFailures; i++) {
        std::string addr = "10.3." + std::to_string(i);
        ASSERT_EQ(t.nameWait(addr, "person:carol", now).count(), 0) << i;
        t.nameResult("person:carol", true, now);
    }
    EXPECT_GT(t.nameWait("10.4.0", "person:carol", now).count(), 0);
    EXPECT_EQ(t.nameWait("known", "person:carol", now).count(), 0) << "an address that logged in";
    EXPECT_EQ(t.nameWait("10.4.0", "person:dave", now).count(), 0) << "per name";
    EXPECT_EQ(t.nameWait("10.4.0", "person:carol", now + AuthThrottle::kAccountWindow).count(), 0);
    // The log-in page counts under the same name: its failures make VeNCrypt wait too.
    for (int i = 0; i < AuthThrottle::kAccountFailures; i++) {
        std::string addr = "10.5." + std::to_string(i);
        ASSERT_EQ(t.begin(addr, "person:erin", now).count(), 0) << i;
        t.end(addr, "person:erin", AuthThrottle::Outcome::Wrong, now);
    }
    EXPECT_GT(t.nameWait("10.6.0", "person:erin", now).count(), 0);
}

TEST(Passwords, VncReadsEight) {
    std::string view = "SamePref-view", same = "secret1", other = "viewer1";
    struct {
        const char* name;
        std::string full;
        const std::string* view;
        const char* want;  // part of the reason, "" when usable
    } rows[] = {
        {"eight", "12345678", nullptr, ""},
        {"longer", "SamePref-full", nullptr, "only the first 8"},
        {"long view-only", "secret1", &view, "only the first 8"},
        {"view-only is the full one", "secret1", &same, "full control"},
        {"distinct", "secret1", &other, ""},
    };
    for (const auto& r : rows) {
        std::string got = VncPasswordProblem(r.full, r.view);
        if (*r.want == '\0')
            EXPECT_EQ(got, "") << r.name;
        else
            EXPECT_NE(got.find(r.want), std::string::npos) << r.name << ": " << got;
    }
}

struct TempDir {
    std::string path;
    TempDir() {
        char t[] = "/tmp/gwtestXXXXXX";
        path = mkdtemp(t);
    }
    ~TempDir() { std::system(("rm -rf " + path).c_str()); }
};

TEST(PasswordFile, WholeFirstLineFromFilesAndPipes) {
    TempDir d;
    std::string f = d.path + "/pw";
    int fd = ::open(f.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_EQ(::write(fd, "s3cret\r\nsecond\n", 15), 15);
    ::close(fd);
    std::string out, err;
    EXPECT_TRUE(ReadPasswordFile(f, out, err)) << err;
    EXPECT_EQ(out, "s3cret");
    ::chmod(f.c_str(), 0644);
    EXPECT_FALSE(ReadPasswordFile(f, out, err));
    EXPECT_NE(err.find("bad permissions 0644"), std::string::npos) << err;

    // A pipe written in pieces is read up to its line end, not its first byte.
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    std::thread w([&] {
        for (const char* part : {"p", "ipe", "pw\nrest"}) {
            ASSERT_GT(::write(p[1], part, std::strlen(part)), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        ::close(p[1]);
    });
    std::string path = "/proc/self/fd/" + std::to_string(p[0]);
    EXPECT_TRUE(ReadPasswordFile(path, out, err)) << err;
    EXPECT_EQ(out, "pipepw");
    w.join();
    ::close(p[0]);
}

TEST(PasswordFile, FifoWithoutWriterEndsAtTheTimeOutOrWhenStopped) {
    TempDir d;
    std::string f = d.path + "/fifo";
    ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0);
    std::string out, err;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(ReadPasswordFile(f, out, err, 300, [] { return false; }));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, 250);
    EXPECT_LT(ms, 2000);
    EXPECT_NE(err.find("no line within"), std::string::npos) << err;
    t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(ReadPasswordFile(f, out, err, 60000, [] { return true; }));
    ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ms, 1000);
    EXPECT_NE(err.find("stopped"), std::string::npos) << err;
}

TEST(Http, BadRequestsAreAnswered) {
    struct {
        const char* name;
        std::string text;
        bool complete;
        int want;
    } rows[] = {
        {"put", "PUT / HTTP/1.1\r\n\r\n", true, 405},
        {"head cut off", "GET / HTTP/1.1\r\nHost: x\r\n", false, 408},
        {"head too long", "GET / HTTP/1.1\r\nX: " + std::string(9000, 'a'), false, 431},
        {"no http", "\x01\x02garbage", false, 400},
        {"bad request line", "GET nothing\r\n\r\n", true, 400},
    };
    for (const auto& r : rows) {
        HttpResponse resp;
        BadRequest(r.text, r.complete, resp);
        EXPECT_EQ(resp.status, r.want) << r.name;
    }
}

TEST(Http, WebSocketOnlyFromOurOwnPage) {
    struct {
        const char* origin;
        const char* host;
        bool secure, want;
    } rows[] = {
        {"", "gw:6080", false, true},  // not a browser
        {"http://gw:6080", "gw:6080", false, true},
        {"HTTP://GW:6080", "gw:6080", false, true},
        {"https://gw:6080", "gw:6080", true, true},
        {"http://gw:6080", "gw:6080", true, false},  // a plain page for a TLS socket
        {"http://evil.example", "gw:6080", false, false},
        {"http://gw:6081", "gw:6080", false, false},
        {"null", "gw:6080", false, false},
    };
    for (const auto& r : rows) {
        HttpRequest q;
        q.origin = r.origin;
        q.host = r.host;
        q.secure = r.secure;
        EXPECT_EQ(OriginAllowed(q), r.want) << r.origin << " for " << r.host;
    }
}

}  // namespace
