#include <gtest/gtest.h>

#include "Profiles.h"
#include "Rack.h"

using gateway::Profiles;

namespace {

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

TEST(Profiles, FirstValueWins) {
    setenv("HOME", "/home/op", 1);
    Profiles p;
    std::string err;
    ASSERT_TRUE(p.parse(kHosts, "hosts", err)) << err;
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
    EXPECT_FALSE(gateway::ParseRack("lab77\n", e, err, &p));
    EXPECT_NE(err.find("names no PasswordFile"), std::string::npos) << err;
    EXPECT_FALSE(gateway::ParseRack("unknown-1\n", e, err, nullptr));
    EXPECT_NE(err.find("no profile"), std::string::npos) << err;
}

}  // namespace
