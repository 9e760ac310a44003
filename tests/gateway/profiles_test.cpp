/*
 * Checks ssh-style host profiles from the pattern matcher up to the rack list that uses them.
 * GlobMatch is tested alone, against fixed rows and against a slow recursive matcher. Profiles
 * then parses one shared sample text and is queried by name, and malformed texts must be refused
 * with their line number. Last, ParseRack uses the same profiles to turn bare names into full
 * entries, so parse() has to come before find() and ParseRack().
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "Profiles.h"
#include "Rack.h"

using gateway::Profiles;

namespace {

// The blocks overlap and their order matters: rack1-bmc3 matches all three, so Port 5901 comes
// from the first and 5999 is ignored, while User comes from the second ahead of nobody. The equals
// sign, the quotes and the ~ are spellings the parser has to accept.
const char* kHosts =
    "# rack one\n"
    "Host rack1-bmc3\n"
    "    HostName 10.0.0.17\n"
    "    Port 5901\n"
    "Host rack1-* lab?\n"
    "    User = admin\n"
    "    PasswordFile \"~/pw/rack1\"\n"
    "    Port 5999\n"
    "Host *\n"
    "    User nobody\n";

// The plain recursive definition, for comparison on small inputs.
bool Reference(const char* p, const char* t) {
    if (*p == '\0') return *t == '\0';
    // A star either matches nothing or takes one character and stays in force. The test of *t
    // keeps the second branch from stepping past the end of the name.
    if (*p == '*') return Reference(p + 1, t) || (*t != '\0' && Reference(p, t + 1));
    if (*t == '\0') return false;
    return (*p == '?' ||
            std::tolower(static_cast<unsigned char>(*p)) == std::tolower(static_cast<unsigned char>(*t))) &&
           Reference(p + 1, t + 1);
}

TEST(Profiles, GlobMatchesLikeSsh) {
    struct {
        const char* pattern;
        const char* name;
        bool match;
    } rows[] = {
        {"rack1-*", "rack1-bmc3", true},
        {"rack1-*", "rack1-", true},
        {"rack1-*", "rack2-bmc3", false},
        {"lab?", "lab7", true},
        {"lab?", "lab77", false},
        {"lab?", "lab", false},
        {"*", "", true},
        {"", "", true},
        {"", "x", false},
        {"*bmc*", "rack1-bmc3", true},
        {"*-*-*", "a-b", false},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXbYcZ", false},
        {"RACK1-*", "rack1-BMC3", true},
        {"**?", "x", true},
        {"?*", "", false},
    };
    for (const auto& r : rows) EXPECT_EQ(gateway::GlobMatch(r.pattern, r.name), r.match) << r.pattern << " " << r.name;

    // Random patterns over a small alphabet agree with the recursive definition.
    unsigned state = 7;
    // The fixed seed gives the same inputs on each run. The upper half of the state is used
    // because the low bits of such a generator repeat after short periods.
    auto next = [&state](unsigned n) {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % n;
    };
    for (int i = 0; i < 20000; i++) {
        std::string p, t;
        for (unsigned k = next(7); k > 0; k--) p += "ab*?A"[next(5)];
        for (unsigned k = next(9); k > 0; k--) t += "abB"[next(3)];
        ASSERT_EQ(gateway::GlobMatch(p.c_str(), t.c_str()), Reference(p.c_str(), t.c_str())) << p << " " << t;
    }

    // Many stars against a long name that almost matches: the recursive definition takes
    // longer than the test's time-out here, a remembered star does not.
    std::string many, name(200, 'a');
    for (int k = 0; k < 24; k++) many += "*a";
    many += "*b";
    EXPECT_FALSE(gateway::GlobMatch(many.c_str(), name.c_str()));
    // The first 24 stars can take nothing, the last one takes the remaining 176 letters, and b
    // ends the name.
    EXPECT_TRUE(gateway::GlobMatch(many.c_str(), (name + "b").c_str()));
}

TEST(Profiles, FirstValueWins) {
    // HOME is set before parse() and find() because the expected password path has ~ replaced by
    // it.
    setenv("HOME", "/home/op", 1);
    Profiles p;
    std::string err;
    ASSERT_TRUE(p.parse(kHosts, "hosts", err)) << err;
    // lab77 has one character too many for lab?, so it falls through to Host *. Port 0 and empty
    // strings mean that no matching block gave a value.
    struct {
        const char* name;
        bool found;
        const char* host;
        int port;
        const char* user;
        const char* pw;
    } rows[] = {
        {"rack1-bmc3", true, "10.0.0.17", 5901, "admin", "/home/op/pw/rack1"},
        {"rack1-bmc4", true, "", 5999, "admin", "/home/op/pw/rack1"},
        {"lab7", true, "", 5999, "admin", "/home/op/pw/rack1"},
        {"lab77", true, "", 0, "nobody", ""},
    };
    for (const auto& r : rows) {
        Profiles::Profile f = p.find(r.name);
        EXPECT_EQ(f.found, r.found) << r.name;
        EXPECT_EQ(f.hostName, r.host) << r.name;
        EXPECT_EQ(f.port, r.port) << r.name;
        EXPECT_EQ(f.user, r.user) << r.name;
        EXPECT_EQ(f.passwordFile, r.pw) << r.name;
    }
    Profiles none;
    ASSERT_TRUE(none.parse("Host a\n  User u\n", "hosts", err));
    EXPECT_FALSE(none.find("b").found);
}

TEST(Profiles, MalformedFiles) {
    struct {
        const char* text;
        const char* error;
    } rows[] = {
        {"User x\n", "line 1: User before any Host line"},
        {"Host a\n  Port 0\n", "line 2: Port must be a number from 1 to 65535"},
        {"Host a\n  Port 12ab\n", "line 2: Port must be"},
        {"Host a\n  Colour red\n", "line 2: unknown keyword Colour"},
        {"Host a\n  User\n", "line 2: User needs a value"},
    };
    for (const auto& r : rows) {
        Profiles p;
        std::string err;
        EXPECT_FALSE(p.parse(r.text, "hosts", err)) << r.text;
        EXPECT_NE(err.find(r.error), std::string::npos) << r.text << " -> " << err;
    }
}

TEST(Profiles, RackLinesNameProfiles) {
    Profiles p;
    std::string err;
    ASSERT_TRUE(p.parse(kHosts, "hosts", err));
    std::vector<gateway::RackEntry> e;
    ASSERT_TRUE(gateway::ParseRack("rack1-bmc3\nrack1-bmc9\nx 1.2.3.4 u f\n", e, err, &p)) << err;
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].host, "10.0.0.17");
    EXPECT_EQ(e[0].port, 5901);
    EXPECT_EQ(e[1].host, "rack1-bmc9");  // no HostName: the name itself
    EXPECT_EQ(e[1].user, "admin");
    // lab77 gets a user from Host * but no password file, which a rack entry cannot do without.
    EXPECT_FALSE(gateway::ParseRack("lab77\n", e, err, &p));
    EXPECT_NE(err.find("names no PasswordFile"), std::string::npos) << err;
    EXPECT_FALSE(gateway::ParseRack("unknown-1\n", e, err, nullptr));
    EXPECT_NE(err.find("no profile"), std::string::npos) << err;
}

}  // namespace
