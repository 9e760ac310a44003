#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "Audit.h"
#include "Gateway.h"
#include "Login.h"
#include "Users.h"

using namespace gateway;

namespace {

// A scratch directory of the test's own (0700), removed at the end.
struct Scratch {
    std::string dir;
    Scratch() {
        char t[] = "/tmp/accounts_test.XXXXXX";
        dir = mkdtemp(t);
    }
    ~Scratch() { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string write(const std::string& name, const std::string& text, mode_t mode = 0600) {
        std::string p = dir + "/" + name;
        std::ofstream(p) << text;
        chmod(p.c_str(), mode);
        return p;
    }
};

std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const std::string& AliceHash() {
    static const std::string h = HashPassword("alice's secret");
    return h;
}

TEST(UsersFile, LinesAreParsedOrRefusedWithTheirNumber) {
    const std::string y = AliceHash();
    struct {
        const char* name;
        std::string text;
        size_t entries;     // when it parses
        const char* error;  // part of the error, else nullptr
    } rows[] = {
        {"three roles, comments, CRLF",
         "# team\n\nalice:view:" + y + "\r\nbob:operate:" + y + "\n  # x\ncarol:power:" + y, 3, nullptr},
        {"no hash", "alice:view\n", 0, "line 1: want NAME:ROLE:HASH"},
        {"unknown role", "alice:admin:" + y, 0, "view, operate or power"},
        {"bad name", "al ice:view:" + y, 0, "a name is"},
        {"long name", std::string(65, 'a') + ":view:" + y, 0, "a name is"},
        {"twice", "alice:view:" + y + "\nalice:power:" + y, 0, "line 2: alice is also on line 1"},
        {"md5", "alice:view:$1$saltsalt$2vpvCE2Y3SgdBnCsT5lqk0", 0, "not a yescrypt"},
        {"sha512", "alice:view:$6$salt$abc", 0, "not a yescrypt"},
        {"plain text", "alice:view:hunter2", 0, "not a yescrypt"},
        {"cheap bcrypt", "alice:view:$2b$04$abcdefghijklmnopqrstuuMXQXGiCfyfRBzVM7HxbBfiNUYjoZ0Pi", 0, "cost below"},
        {"broken yescrypt", "alice:view:$y$", 0, "malformed"},
    };
    for (const auto& r : rows) {
        std::vector<UserEntry> out;
        std::string error;
        bool ok = ParseUsers(r.text, out, error);
        if (r.error == nullptr) {
            EXPECT_TRUE(ok) << r.name << ": " << error;
            EXPECT_EQ(out.size(), r.entries) << r.name;
        } else {
            EXPECT_FALSE(ok) << r.name;
            EXPECT_NE(error.find(r.error), std::string::npos) << r.name << ": " << error;
        }
    }
}

TEST(UsersFile, PasswordsAreCheckedAgainstTheHash) {
    Users u;
    u.set({{"alice", Role::Operate, AliceHash()}});
    Role role = Role::View;
    EXPECT_TRUE(u.check("alice", "alice's secret", role));
    EXPECT_EQ(role, Role::Operate);
    EXPECT_FALSE(u.check("alice", "alice's secreT", role));
    EXPECT_FALSE(u.check("alice", "", role));
    EXPECT_FALSE(u.check("bob", "alice's secret", role));
    EXPECT_EQ(AliceHash().rfind("$y$", 0), 0u);
    EXPECT_NE(HashPassword("alice's secret"), AliceHash());  // a salt of its own each time
}

TEST(UsersFile, RefusedWhenOthersCanChangeIt) {
    Scratch s;
    std::string line = "alice:power:" + AliceHash() + "\n";
    struct {
        const char* name;
        mode_t file, dir;
        const char* error;
    } rows[] = {
        {"owner only", 0600, 0700, nullptr},
        {"others may read", 0644, 0755, nullptr},
        {"group may write", 0620, 0700, "can be changed by its group"},
        {"anyone may write", 0602, 0700, "can be changed by anyone"},
        {"directory open to all", 0600, 0777, "the directory"},
        {"sticky directory", 0600, 01777, nullptr},
    };
    for (const auto& r : rows) {
        std::string p = s.write("users", line, r.file);
        chmod(s.dir.c_str(), r.dir);
        Users u;
        std::string error;
        bool ok = u.load(p, error);
        chmod(s.dir.c_str(), 0700);
        if (r.error == nullptr) {
            EXPECT_TRUE(ok) << r.name << ": " << error;
        } else {
            EXPECT_FALSE(ok) << r.name;
            EXPECT_NE(error.find(r.error), std::string::npos) << r.name << ": " << error;
        }
    }
    if (geteuid() == 0) {
        std::string p = s.write("users", line, 0600);
        ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
        Users u;
        std::string error;
        EXPECT_FALSE(u.load(p, error));
        EXPECT_NE(error.find("owned by another user"), std::string::npos) << error;
    }
}

TEST(UsersFile, ReloadTellsWhoWasRemovedOrLowered) {
    Scratch s;
    const std::string y = AliceHash();
    std::string p = s.write("users", "alice:power:" + y + "\nbob:operate:" + y + "\ncarol:view:" + y + "\n");
    Users u;
    std::string error;
    ASSERT_TRUE(u.load(p, error)) << error;
    s.write("users", "alice:operate:" + y + "\ncarol:power:" + y + "\n");
    std::vector<std::pair<std::string, int>> lost;
    ASSERT_TRUE(u.reload(lost, error)) << error;
    std::vector<std::pair<std::string, int>> want = {{"alice", int(Role::Operate)}, {"bob", -1}};
    EXPECT_EQ(lost, want);
    // A broken file keeps the accounts as they were.
    s.write("users", "carol:root:" + y + "\n");
    EXPECT_FALSE(u.reload(lost, error));
    Role r;
    EXPECT_TRUE(u.roleOf("carol", r));
    EXPECT_EQ(r, Role::Power);
}

TEST(WebSessions, ForgedExpiredAndEndedCookiesAreRefused) {
    using namespace std::chrono;
    WebSessions ws(minutes(30), hours(12));
    auto t0 = WebSessions::Clock::now();
    std::string id;
    std::string token = ws.create("alice", Role::Power, "127.0.0.1", id, t0);
    ASSERT_EQ(token.size(), 43u);  // 32 random bytes, base64url
    Person who;
    EXPECT_TRUE(ws.check(token, who, t0 + minutes(1)));
    EXPECT_EQ(who.name, "alice");
    EXPECT_EQ(who.session, id);
    std::string forged = token;
    forged[5] = forged[5] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(ws.check(forged, who, t0 + minutes(1)));
    EXPECT_FALSE(ws.check("", who, t0));
    EXPECT_FALSE(ws.check(std::string(4096, 'A'), who, t0));
    // Used every 20 minutes it lives on, up to its absolute end.
    auto t = t0;
    for (int i = 0; i < 35; i++) {
        t += minutes(20);
        ASSERT_TRUE(ws.check(token, who, t)) << i;
    }
    EXPECT_FALSE(ws.check(token, who, t0 + hours(12)));
    // Idle too long.
    std::string t2 = ws.create("bob", Role::View, "127.0.0.1", id, t0);
    EXPECT_FALSE(ws.check(t2, who, t0 + minutes(31)));
    // Logged out.
    std::string t3 = ws.create("carol", Role::View, "127.0.0.1", id, t0);
    EXPECT_EQ(ws.end(t3), id);
    EXPECT_FALSE(ws.check(t3, who, t0));
    EXPECT_EQ(ws.end(t3), "");
    // A person removed, or lowered below the session's role.
    std::string t4 = ws.create("dave", Role::Power, "127.0.0.1", id, t0);
    std::string t5 = ws.create("dave", Role::View, "127.0.0.1", id, t0);
    EXPECT_EQ(ws.endPerson("dave", int(Role::Operate)).size(), 1u);
    EXPECT_FALSE(ws.check(t4, who, t0));
    EXPECT_TRUE(ws.check(t5, who, t0));
    EXPECT_EQ(ws.endPerson("dave", -1).size(), 1u);
    EXPECT_FALSE(ws.check(t5, who, t0));
}

TEST(WebForms, CookiesFormsAndRedirectTargets) {
    EXPECT_EQ(CookieValues("a=1; corvane_session=abc; b=2", "corvane_session"), std::vector<std::string>{"abc"});
    EXPECT_EQ(CookieValues("corvane_session=\"q\";corvane_session=r", "corvane_session"),
              (std::vector<std::string>{"q", "r"}));
    EXPECT_TRUE(CookieValues("xcorvane_session=1; corvane_sessionx=2; =3; ;", "corvane_session").empty());

    struct {
        const char* body;
        bool ok;
        const char* name;
        const char* password;
    } forms[] = {
        {"name=alice&password=a%20b+c%26d", true, "alice", "a b c&d"},
        {"password=x&name=al%C3%A9&name=mallory", true, "al\xC3\xA9", "x"},
        {"name=&password", true, "", ""},
        {"&&name=bob&", true, "bob", ""},
        {"name=a%2", false, "", ""},
        {"name=a%zz", false, "", ""},
        {"name=a%00b", false, "", ""},
    };
    for (const auto& f : forms) {
        std::map<std::string, std::string> m;
        EXPECT_EQ(ParseForm(f.body, m), f.ok) << f.body;
        if (f.ok) {
            EXPECT_EQ(m["name"], f.name) << f.body;
            EXPECT_EQ(m["password"], f.password) << f.body;
        }
    }
    struct {
        const char* next;
        const char* want;
    } nexts[] = {
        {"/c/web1/?view_only=1", "/c/web1/?view_only=1"},
        {"", "/"},
        {"//evil.example/", "/"},
        {"/\\evil.example", "/"},
        {"https://evil.example/", "/"},
        {"/a b", "/"},
        {"/a\r\nSet-Cookie: x", "/"},
    };
    for (const auto& n : nexts) EXPECT_EQ(SafeNext(n.next), n.want) << n.next;
}

TEST(PersonHeader, OnlyTheFrontsTokenCounts) {
    struct {
        const char* value;
        bool ok;
        const char* name;
        Role role;
    } rows[] = {
        {"tok123 alice power", true, "alice", Role::Power},
        {"tok123 bob view", true, "bob", Role::View},
        {"tok124 alice power", false, "", Role::View},
        {"tok12 alice power", false, "", Role::View},
        {"tok123 alice root", false, "", Role::View},
        {"tok123  power", false, "", Role::View},
        {"tok123 alice", false, "", Role::View},
        {"tok123 carol operate 0a1b", true, "carol", Role::Operate},
        {"tok123 carol operate 0A1B", false, "", Role::View},
        {"tok123 carol operate ", false, "", Role::View},
        {"", false, "", Role::View},
    };
    for (const auto& r : rows) {
        Person who;
        EXPECT_EQ(ParsePersonHeader(r.value, "tok123", who), r.ok) << r.value;
        if (r.ok) {
            EXPECT_EQ(who.name, r.name);
            EXPECT_EQ(who.role, r.role);
        }
        EXPECT_FALSE(ParsePersonHeader(r.value, "", who)) << "no token: " << r.value;
    }
}

TEST(Audit, LinesAreOneJsonObjectWhateverTheNames) {
    struct {
        const char* name;
        std::string person;
        const char* want;
    } rows[] = {
        {"plain", "alice", "\"person\":\"alice\""},
        {"quote and backslash", "a\"b\\c", "\"person\":\"a\\\"b\\\\c\""},
        {"line end", "a\nb\r", "\"person\":\"a\\u000ab\\u000d\""},
        {"utf-8", "al\xC3\xA9", "\"person\":\"al\xC3\xA9\""},
        {"not utf-8", "a\xFF\xC3", "\"person\":\"a\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"overlong", "\xC0\xAF", "\"person\":\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto& r : rows) {
        std::string line = AuditLine("T", "login", r.person, "::1", "web1", {{"chars", 5}, {"role", "view"}});
        EXPECT_NE(line.find(r.want), std::string::npos) << r.name << ": " << line;
        EXPECT_EQ(line.find('\n'), std::string::npos) << r.name;
        EXPECT_EQ(line.rfind("{\"time\":\"T\",\"event\":\"login\",", 0), 0u) << line;
        EXPECT_NE(line.find(",\"chars\":5,\"role\":\"view\"}"), std::string::npos) << line;
    }
    // A huge name cannot make a line longer than a pipe carries whole.
    std::string huge = AuditLine("T", "login-failed", std::string(100000, 'x'), "", "", {});
    EXPECT_LT(huge.size(), 4000u);
    EXPECT_NE(huge.find("\"cut\":true"), std::string::npos);
}

TEST(Audit, FileIsPrivateNeverALinkAndCutBySize) {
    Scratch s;
    std::string target = s.write("elsewhere", "");
    std::string link = s.dir + "/link.log";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    std::string error;
    EXPECT_FALSE(AuditOpen(link, 0, 3, error));
    EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;

    AuditSyslog(false);
    std::string log = s.dir + "/audit.log";
    ASSERT_TRUE(AuditOpen(log, 600, 2, error)) << error;
    struct stat st {};
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (int i = 0; i < 12; i++) Audit("typed", "alice", "127.0.0.1", {{"keys", i}}, "web1");
    std::string now = Slurp(log), one = Slurp(log + ".1"), two = Slurp(log + ".2");
    EXPECT_LE(now.size(), 600u);
    EXPECT_FALSE(one.empty());
    EXPECT_FALSE(two.empty());
    EXPECT_EQ(Slurp(log + ".3"), "");  // only two cut files are kept
    EXPECT_NE(now.find("\"keys\":11}\n"), std::string::npos) << now;
    // Every file holds whole lines.
    for (const std::string& f : {now, one, two}) {
        EXPECT_EQ(f.back(), '\n');
        EXPECT_EQ(f.front(), '{');
    }
    std::string recent = AuditRecent("web1", 3);
    EXPECT_EQ(recent.find("\"keys\":8"), std::string::npos) << recent;
    EXPECT_NE(recent.find("\"keys\":9"), std::string::npos) << recent;
    EXPECT_EQ(AuditRecent("nothing here", 3), "[]");
    // Closed by pointing the trail at a file of its own for the other tests.
    ASSERT_TRUE(AuditOpen(s.dir + "/rest.log", 0, 1, error));
}

}  // namespace

namespace {

TEST(FrontAccounts, LogOutAndLostPeopleAreToldToTheConsoles) {
    Scratch s;
    const std::string y = AliceHash();
    std::string p = s.write("users", "alice:power:" + y + "\nbob:operate:" + y + "\n");
    AuthThrottle throttle;
    std::vector<std::string> told;
    FrontAccounts front;
    std::string error;
    ASSERT_TRUE(front.load(
        p, false, std::chrono::minutes(30), std::chrono::hours(12), throttle,
        [&](const std::string& q) { told.push_back(q); }, error))
        << error;
    // Log in through the form, then out with the cookie.
    HttpRequest req;
    req.method = "POST";
    req.path = "/login";
    req.peer = "127.0.0.1";
    req.contentType = "application/x-www-form-urlencoded";
    req.body = "name=alice&password=alice%27s+secret&next=/c/web1/";
    HttpResponse resp;
    ASSERT_TRUE(front.login().serve(req, resp));
    ASSERT_EQ(resp.status, 303);
    std::string cookie;
    for (auto& h : resp.headers)
        if (h.rfind("Set-Cookie: ", 0) == 0) cookie = h.substr(12, h.find(';') - 12);
    ASSERT_FALSE(cookie.empty());
    HttpRequest page;
    page.method = "GET";
    page.path = "/c/web1/";
    page.cookie = cookie;
    Person who;
    HttpResponse r2;
    ASSERT_TRUE(front.login().admit(page, r2, who));
    EXPECT_EQ(who.name, "alice");
    HttpRequest out = req;
    out.path = "/logout";
    out.body.clear();
    out.cookie = cookie;
    HttpResponse r3;
    ASSERT_TRUE(front.login().serve(out, r3));
    EXPECT_EQ(r3.status, 303);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], "session=" + who.session);
    HttpResponse r4;
    EXPECT_FALSE(front.login().admit(page, r4, who));
    EXPECT_EQ(r4.status, 302);

    s.write("users", "alice:operate:" + y + "\n");
    told.clear();
    ASSERT_TRUE(front.reload(error)) << error;
    std::vector<std::string> want = {"person=alice&below=operate", "person=bob"};
    EXPECT_EQ(told, want);
}

}  // namespace
