/*
 * Turns a hosts file into an ordered list of pattern blocks and answers lookups by name from it.
 * load() checks who owns the file and who may write it, then hands the whole text to parse(),
 * which appends one block per Host line and fills in the keywords that follow. find() walks the
 * blocks in file order and merges the values of those whose patterns match through GlobMatch().
 * Blocks are kept between calls, so a second parse() adds to the first, and one that fails leaves
 * what it had read so far.
 */
#include "Profiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace gateway {

namespace {

// Counting '\r' as a blank lets files with CRLF line ends parse like the others. A string of
// blanks alone gives "".
std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// substr(1) keeps the slash: with HOME=/home/ops, "~/bmc.pw" becomes "/home/ops/bmc.pw". Other
// forms, such as "~bob/x", come back unchanged.
std::string ExpandHome(const std::string& v) {
    if (v.rfind("~/", 0) != 0) return v;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + v.substr(1);
}

}  // namespace

bool GlobMatch(const char* p, const char* t) {
    // One remembered star instead of recursion: time grows with pattern times name, not
    // exponentially with the number of stars. Letters match in either case, as in the
    // console tools (and ssh) reading the same file.
    auto same = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    };
    const char* star = nullptr;   // the pattern just after the latest '*'
    const char* taken = nullptr;  // the text that star has taken up to
    while (*t != '\0') {
        if (*p == '*') {
            star = ++p;
            taken = t;
        } else if (*p != '\0' && (*p == '?' || same(*p, *t))) {
            p++;
            t++;
        } else if (star != nullptr) {
            // The latest star takes one more character and matching resumes after it. For "a*c"
            // and "abcc" the star takes "b", then "bc", and the last 'c' then matches the end of
            // the text.
            p = star;
            t = ++taken;
        } else {
            return false;
        }
    }
    while (*p == '*') p++;
    // With the text used up, what is left of the pattern may be stars only, since these match an
    // empty run.
    return *p == '\0';
}

std::string Profiles::DefaultPath() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && *xdg != '\0') return std::string(xdg) + "/corvane/hosts";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config/corvane/hosts";
}

bool Profiles::load(const std::string& path, std::string& error) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return true;
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    // Like ssh: the file belongs to the user (or root) and nobody else can change it.
    if (st.st_uid != ::getuid() && st.st_uid != 0) {
        error = "bad owner of " + path + ": it does not belong to this user";
        return false;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        error = "bad permissions of " + path + ": other users can change it (chmod go-w " + path + ")";
        return false;
    }
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    return parse(text.str(), path, error);
}

bool Profiles::parse(const std::string& text, const std::string& source, std::string& error) {
    std::istringstream lines(text);
    std::string line;
    int n = 0;
    Block* current = nullptr;
    while (std::getline(lines, line)) {
        n++;
        line = Trim(line);
        if (line.empty() || line[0] == '#') continue;
        size_t sep = line.find_first_of(" \t=");
        std::string key = line.substr(0, sep);
        std::string value = sep == std::string::npos ? "" : Trim(line.substr(sep));
        // "Port 5900", "Port=5900" and "Port = 5900" all end as "5900": the separator search stops
        // at the first blank or '=', and an '=' still in front is removed here.
        if (!value.empty() && value[0] == '=') value = Trim(value.substr(1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        std::string where = source + " line " + std::to_string(n);
        if (value.empty()) {
            error = where + ": " + key + " needs a value";
            return false;
        }
        std::string k = Lower(key);
        if (k == "host") {
            blocks_.emplace_back();
            // Taken anew after each emplace_back(), which may move the blocks and leave the
            // earlier pointer dangling.
            current = &blocks_.back();
            std::istringstream pats(value);
            std::string p;
            while (pats >> p) current->patterns.push_back(p);
            continue;
        }
        if (current == nullptr) {
            error = where + ": " + key + " before any Host line";
            return false;
        }
        Profile& v = current->values;
        if (k == "hostname") {
            v.hostName = value;
        } else if (k == "port") {
            char* end = nullptr;
            long p = std::strtol(value.c_str(), &end, 10);
            // Text without digits leaves end at its first character, so the first test rejects it
            // too. Port 0 has to be refused, because find() reads 0 as not set.
            if (*end != '\0' || p < 1 || p > 65535) {
                error = where + ": Port must be a number from 1 to 65535, not '" + value + "'";
                return false;
            }
            v.port = int(p);
        } else if (k == "user") {
            v.user = value;
        } else if (k == "passwordfile") {
            v.passwordFile = ExpandHome(value);
        } else {
            error = where + ": unknown keyword " + key + " (known: Host, HostName, Port, User, PasswordFile)";
            return false;
        }
    }
    return true;
}

Profiles::Profile Profiles::find(const std::string& name) const {
    Profile out;
    for (const Block& b : blocks_) {
        bool match = false;
        for (const auto& p : b.patterns) match = match || GlobMatch(p.c_str(), name.c_str());
        if (!match) continue;
        out.found = true;
        const Profile& v = b.values;
        // Each field is settled on its own by the first matching block that has it. With "Host
        // web1 / Port 5901" before "Host * / Port 5900 / User ops", web1 gets port 5901 and user
        // ops.
        if (out.hostName.empty()) out.hostName = v.hostName;
        if (out.port == 0) out.port = v.port;
        if (out.user.empty()) out.user = v.user;
        if (out.passwordFile.empty()) out.passwordFile = v.passwordFile;
    }
    return out;
}

}  // namespace gateway
