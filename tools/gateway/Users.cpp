/*
 * Keeps the accounts that log-ins are checked against, read from a text file whose owner and mode
 * are checked first. load() opens the file, judges the path and the descriptor, parses the whole
 * text and only then swaps the new map in through set(), so a refused file leaves the accounts as
 * they were. reload() runs load() again and compares the maps from before and after. The readers
 * share that map under mu_, which is not recursive: it must be free when a method that locks it is
 * called.
 */
#include "Users.h"

#include <crypt.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>

namespace gateway {

namespace {

constexpr size_t kMaxFile = 1 << 20;
constexpr size_t kMaxName = 64;
// The cost is a power of two: 10 means 1024 rounds, and each step up doubles the work.
constexpr int kMinBcryptCost = 10;

}  // namespace

// The colon is not allowed, as it separates the fields of the users file. The cast matters:
// isalnum is undefined for a negative char, which a UTF-8 byte can be.
bool UserNameOk(const std::string& n) {
    if (n.empty() || n.size() > kMaxName) return false;
    for (char c : n)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '@' || c == '-'))
            return false;
    return true;
}

namespace {

// crypt_r's state is large (about 32 KiB): on the heap, wiped after use.
struct CryptState {
    // Zeroed, because crypt_r expects its state cleared before the first use.
    crypt_data data{};
    // A plain memset just before the memory is freed could be dropped by the compiler as a dead
    // store.
    ~CryptState() { explicit_bzero(&data, sizeof data); }
};

// A valid hash of a password nobody knows, to spend the same time on unknown names.
const std::string& DummyHash() {
    static const std::string h = HashPassword("no such person: the time taken says nothing");
    return h;
}

// The stored hash doubles as the setting: crypt_r takes scheme, cost and salt from its front, and
// the right password gives the same whole string again.
bool Verify(const std::string& password, const std::string& hash) {
    auto st = std::make_unique<CryptState>();
    const char* r = crypt_r(password.c_str(), hash.c_str(), &st->data);
    // Failure can come as a string starting with '*' instead of null, depending on the library.
    if (r == nullptr || r[0] == '*') return false;
    size_t n = std::strlen(r);
    // The lengths must agree before CRYPTO_memcmp, which reads n bytes of both and takes the same
    // time wherever they differ.
    return n == hash.size() && CRYPTO_memcmp(r, hash.data(), n) == 0;
}

// "users" gives ".", "/users" gives "/", and "/etc/gw/users" gives "/etc/gw".
std::string DirOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string OwnerProblem(const struct stat& st, const std::string& what) {
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return what + " is owned by another user (uid " + std::to_string(st.st_uid) +
               "): they could change the accounts";
    return "";
}

}  // namespace

const char* RoleName(Role r) {
    switch (r) {
    case Role::View: return "view";
    case Role::Operate: return "operate";
    case Role::Power: return "power";
    }
    // Reached only by a value outside the enum, such as Role(7) from a cast; it gets the name of
    // the least role.
    return "view";
}

bool ParseRole(const std::string& s, Role& out) {
    if (s == "view")
        out = Role::View;
    else if (s == "operate")
        out = Role::Operate;
    else if (s == "power")
        out = Role::Power;
    else
        return false;
    return true;
}

// The answers are worded to follow "the password of NAME is" in the message of ParseUsers; keep
// new ones in that form.
std::string HashProblem(const std::string& hash) {
    bool yescrypt = hash.rfind("$y$", 0) == 0;
    bool bcrypt = hash.rfind("$2b$", 0) == 0 || hash.rfind("$2y$", 0) == 0;
    if (!yescrypt && !bcrypt) return "not a yescrypt ($y$) or bcrypt ($2b$) hash";
    if (bcrypt) {
        // $2b$NN$: the cost is two digits.
        if (hash.size() < 7 || !std::isdigit(static_cast<unsigned char>(hash[4])) ||
            !std::isdigit(static_cast<unsigned char>(hash[5])) || hash[6] != '$')
            return "a malformed bcrypt hash";
        // "$2b$09$" gives 0 * 10 + 9 = 9 and is refused; "$2b$12$" gives 12 and passes.
        if ((hash[4] - '0') * 10 + (hash[5] - '0') < kMinBcryptCost)
            return "a bcrypt hash of cost below " + std::to_string(kMinBcryptCost);
    }
    // The setting alone passes the library's check: the hash itself must be there too.
    auto last = hash.rfind('$');
    std::string digest = hash.substr(last + 1);
    bool chars = !digest.empty() &&
                 digest.find_first_not_of("./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") ==
                     std::string::npos;
    // A bcrypt hash is 7 characters of prefix, 22 of salt and 31 of digest, 60 together. For
    // yescrypt, "$y$" followed directly by 43 characters has its last '$' at 2 and is refused,
    // since the parameters are absent.
    if (!chars || (bcrypt && hash.size() != 60) || (yescrypt && (digest.size() != 43 || last < 6)))
        return "a malformed hash";
    int c = crypt_checksalt(hash.c_str());
    if (c == CRYPT_SALT_INVALID) return "a malformed hash";
    if (c == CRYPT_SALT_METHOD_DISABLED || c == CRYPT_SALT_METHOD_LEGACY) return "a hash of a scheme no longer trusted";
    if (c == CRYPT_SALT_TOO_CHEAP) return "a hash too cheap to compute";
    return "";
}

std::string HashPassword(const std::string& password) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // No random bytes given: the library takes them from the kernel (getrandom).
    if (crypt_gensalt_rn("$y$", 0, nullptr, 0, salt, sizeof salt) == nullptr) return "";
    auto st = std::make_unique<CryptState>();
    const char* r = crypt_r(password.c_str(), salt, &st->data);
    if (r == nullptr || r[0] == '*') return "";
    // r points into st->data; the returned string is copied from it before st is destroyed and
    // wiped.
    return r;
}

bool ReadNewPassword(std::string& out, std::string& error) {
    out.clear();
    if (!::isatty(0)) {
        // A pipe: its first line.
        char c;
        // One byte at a time, so that what follows the newline stays in the pipe for the next
        // reader.
        while (out.size() < 4096) {
            ssize_t n = ::read(0, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || c == '\n') break;
            out += c;
        }
        if (!out.empty() && out.back() == '\r') out.pop_back();
        if (out.empty()) {
            error = "no password on standard input";
            return false;
        }
        return true;
    }
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = std::string("/dev/tty: ") + std::strerror(errno);
        return false;
    }
    termios old{};
    bool restore = ::tcgetattr(fd, &old) == 0;
    if (restore) {
        termios quiet = old;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // With ECHO off, ECHONL still shows the Enter key's newline, so the next prompt starts on
        // its own line.
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    auto ask = [&](const char* prompt, std::string& line) {
        if (::write(fd, prompt, std::strlen(prompt)) < 0) return false;
        line.clear();
        char c;
        for (;;) {
            ssize_t n = ::read(fd, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return !line.empty();
            if (c == '\n' || c == '\r') return true;
            // Characters past the limit are read but dropped; left unread, they would become the
            // answer to the second prompt.
            if (line.size() < 4096) line += c;
        }
    };
    std::string again;
    bool ok = ask("Password: ", out) && ask("Again: ", again);
    if (restore) ::tcsetattr(fd, TCSAFLUSH, &old);
    ::close(fd);
    // Compared before the second copy is wiped on the next line.
    bool same = ok && out == again;
    if (!again.empty()) explicit_bzero(&again[0], again.size());
    if (!ok || out.empty()) {
        error = "no password given";
    } else if (!same) {
        error = "the two passwords differ";
    } else {
        return true;
    }
    if (!out.empty()) explicit_bzero(&out[0], out.size());
    out.clear();
    return false;
}

bool ParseUsers(const std::string& text, std::vector<UserEntry>& out, std::string& error) {
    out.clear();
    // Name to line number, for the message about a duplicate.
    std::map<std::string, int> seen;
    int lineNo = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        auto nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        lineNo++;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto first = line.find_first_not_of(" \t");
        // Leading blanks are skipped only for this test: " ann:view:..." keeps its space and fails
        // the name check.
        if (first == std::string::npos || line[first] == '#') continue;
        std::string where = "line " + std::to_string(lineNo) + ": ";
        auto c1 = line.find(':');
        // For "ann:view:HASH" c1 is 3 and c2 is 8, so the role is the 8 - 3 - 1 = 4 characters
        // from 4. Whatever follows the second colon is the hash.
        auto c2 = c1 == std::string::npos ? std::string::npos : line.find(':', c1 + 1);
        if (c2 == std::string::npos) {
            error = where + "want NAME:ROLE:HASH";
            return false;
        }
        UserEntry e;
        e.name = line.substr(0, c1);
        std::string role = line.substr(c1 + 1, c2 - c1 - 1);
        e.hash = line.substr(c2 + 1);
        if (!UserNameOk(e.name)) {
            error = where + "a name is 1 to 64 letters, digits or . _ @ -";
            return false;
        }
        if (!ParseRole(role, e.role)) {
            error = where + "the role of " + e.name + " is view, operate or power";
            return false;
        }
        std::string problem = HashProblem(e.hash);
        if (!problem.empty()) {
            error = where + "the password of " + e.name + " is " + problem +
                    " (make one with corvane-gateway --hash-password " + e.name + ":" + role + ")";
            return false;
        }
        // Refused here because set() would quietly keep the later of the two.
        if (seen.count(e.name)) {
            error = where + e.name + " is also on line " + std::to_string(seen[e.name]);
            return false;
        }
        seen[e.name] = lineNo;
        out.push_back(std::move(e));
    }
    return true;
}

std::string UsersFileProblem(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return path + ": " + std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return path + " is not a regular file";
    std::string p = OwnerProblem(st, path);
    if (!p.empty()) return p;
    // 022 is the write bits of group and others: 0664 leaves 020 and is refused, 0644 leaves 0 and
    // passes.
    if (st.st_mode & 022)
        return path + " can be changed by " + ((st.st_mode & 002) ? "anyone" : "its group") +
               ": make it writable by its owner only (chmod 600)";
    std::string dir = DirOf(path);
    struct stat ds {};
    if (::stat(dir.c_str(), &ds) != 0) return dir + ": " + std::strerror(errno);
    p = OwnerProblem(ds, "the directory " + dir);
    if (!p.empty()) return p;
    // In a sticky directory such as /tmp, others cannot rename or remove a file they do not own,
    // so shared write access is accepted there.
    if ((ds.st_mode & 022) && !(ds.st_mode & S_ISVTX))
        return "the directory " + dir + " can be changed by others: they could put another file in its place";
    return "";
}

bool Users::load(const std::string& path, std::string& error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    // The checks on the path, then on what was opened: the same file, still ours alone.
    std::string problem = UsersFileProblem(path);
    struct stat st {
    }, now{};
    // An inode number is unique only within its device, so both are compared. The open descriptor
    // keeps the inode from being reused meanwhile.
    if (problem.empty() && (::fstat(fd, &st) != 0 || ::stat(path.c_str(), &now) != 0 || st.st_ino != now.st_ino ||
                            st.st_dev != now.st_dev))
        problem = path + " changed while it was read";
    if (problem.empty() && st.st_size > off_t(kMaxFile)) problem = path + " is larger than 1 MiB";
    std::string text;
    if (problem.empty()) {
        char buf[8192];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0 && text.size() <= kMaxFile) text.append(buf, size_t(n));
        if (n < 0) problem = path + ": " + std::strerror(errno);
    }
    ::close(fd);
    if (!problem.empty()) {
        error = "users file refused: " + problem;
        return false;
    }
    // Parsed into a local, so an error on a late line leaves users_ untouched.
    std::vector<UserEntry> entries;
    if (!ParseUsers(text, entries, error)) {
        error = path + ": " + error;
        return false;
    }
    if (entries.empty()) {
        error = path + ": no accounts";
        return false;
    }
    set(std::move(entries));
    // Locked only now, since set() takes mu_ itself. path_ changes only on success, so reload()
    // returns to the last file that was accepted.
    std::lock_guard<std::mutex> g(mu_);
    path_ = path;
    return true;
}

void Users::set(std::vector<UserEntry> entries) {
    std::map<std::string, UserEntry> m;
    // The key is copied before the assignment moves e, as std::move alone moves nothing.
    for (auto& e : entries) m[e.name] = std::move(e);
    std::lock_guard<std::mutex> g(mu_);
    users_.swap(m);
}

bool Users::reload(std::vector<std::pair<std::string, int>>& lost, std::string& error) {
    lost.clear();
    std::map<std::string, UserEntry> before;
    std::string path;
    {
        std::lock_guard<std::mutex> g(mu_);
        // Copied before load() replaces the map, and the lock is let go because load() takes it.
        before = users_;
        path = path_;
    }
    if (path.empty()) {
        error = "no users file";
        return false;
    }
    if (!load(path, error)) return false;
    std::lock_guard<std::mutex> g(mu_);
    // Power to View gives {name, 0}, a removed name gives -1, and a kept or raised role is not
    // listed. VncFrontend::endPerson reads such a number as the highest role that may stay.
    for (auto& b : before) {
        auto it = users_.find(b.first);
        if (it == users_.end())
            lost.push_back({b.first, -1});
        else if (int(it->second.role) < int(b.second.role))
            lost.push_back({b.first, int(it->second.role)});
    }
    return true;
}

// role is written for a known name even when the password is wrong, so it counts only when true is
// returned.
bool Users::check(const std::string& name, const std::string& password, Role& role) const {
    std::string hash;
    bool known = false;
    {
        std::lock_guard<std::mutex> g(mu_);
        auto it = users_.find(name);
        if (it != users_.end()) {
            hash = it->second.hash;
            role = it->second.role;
            known = true;
        }
    }
    // Hashing is slow on purpose, so it runs on a copy with the lock released; other log-ins need
    // not wait for it.
    bool ok = Verify(password, known ? hash : DummyHash());
    // known is needed as well: the dummy hash has a password too, and a match with it must not
    // admit an unknown name.
    return known && ok;
}

bool Users::roleOf(const std::string& name, Role& role) const {
    std::lock_guard<std::mutex> g(mu_);
    auto it = users_.find(name);
    if (it == users_.end()) return false;
    role = it->second.role;
    return true;
}

size_t Users::size() const {
    std::lock_guard<std::mutex> g(mu_);
    return users_.size();
}

}  // namespace gateway
