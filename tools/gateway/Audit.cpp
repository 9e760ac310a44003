/*
 * Keeps an audit trail of gateway events as one-line JSON objects. Audit stamps and escapes an
 * event and Emit hands the line on: in a rack child to the pipe to the front, otherwise to the
 * private, rotated file if one is open and to syslog if it is on. The front's reader thread passes
 * the children's lines through the same Emit, which also keeps the latest lines per console for
 * AuditRecent. One Trail behind a mutex holds the shared state. Until AuditOpen or AuditToFd is
 * called, events go to syslog and the recent lists alone.
 */
#include "Audit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace gateway {

namespace {

constexpr size_t kRecentPerConsole = 50;
// A line through the children's pipe arrives whole only up to PIPE_BUF.
constexpr size_t kMaxLine = 4000;

// The process's one trail; mu guards every other field. A descriptor of -1 means that target is
// not in use.
struct Trail {
    std::mutex mu;
    std::string path;
    int fd = -1;
    // Bytes in the current file, counted here so that Emit needs no stat for each line. A
    // rotateBytes of 0 turns rotation off.
    uint64_t size = 0, rotateBytes = 0;
    int keep = 5;
    int childFd = -1;  // a rack child's pipe to the front
    std::string console;
    bool syslogOn = true, syslogOpen = false;
    std::map<std::string, std::deque<std::string>> recent;
};

// Built on first use, so it is ready however early the first caller comes.
Trail& T() {
    static Trail t;
    return t;
}

// UTC with zero-padded, fixed-width fields, so that comparing two stamps as text compares their
// times; AuditRecent's sort depends on this.
std::string Now() {
    auto now = std::chrono::system_clock::now();
    std::time_t s = std::chrono::system_clock::to_time_t(now);
    int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm tm{};
    gmtime_r(&s, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    return buf;
}

// Opens (creating 0600) the trail's file without following a symlink; it must be ours.
int OpenPrivate(const std::string& path, std::string& error, uint64_t& size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
        error = path + ": " + (errno == ELOOP ? "is a symbolic link" : std::strerror(errno));
        return -1;
    }
    struct stat st {};
    // The checks use the open descriptor, not the path, so they describe the very file that will
    // be written even if the name is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = path + ": not a regular file";
        ::close(fd);
        return -1;
    }
    if (st.st_uid != ::geteuid()) {
        error = path + ": owned by another user";
        ::close(fd);
        return -1;
    }
    // An older file others could read is made private before anything more goes in.
    if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0) {
        error = path + ": cannot make it private: " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    // An existing file is appended to, so its present length has to count towards the rotation
    // limit.
    size = uint64_t(st.st_size);
    return fd;
}

bool WriteWhole(int fd, const std::string& s) {
    // O_APPEND: one write puts the line at the end whole; a short write is finished.
    size_t off = 0;
    while (off < s.size()) {
        ssize_t n = ::write(fd, s.data() + off, s.size() - off);
        // A signal before any byte was written is no failure; the same write is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += size_t(n);
    }
    return true;
}

// The caller holds mu. With keep 5, .4 becomes .5 and replaces the old one, then .3 becomes .4 and
// so on down, and last the live file becomes .1. Going from the highest number down keeps each
// rename from overwriting a file that has yet to move.
void RotateLocked(Trail& t) {
    ::close(t.fd);
    t.fd = -1;
    for (int i = t.keep - 1; i >= 1; i--)
        ::rename((t.path + "." + std::to_string(i)).c_str(), (t.path + "." + std::to_string(i + 1)).c_str());
    ::rename(t.path.c_str(), (t.path + ".1").c_str());
    std::string error;
    // On success this also resets t.size. On failure fd stays -1, and later events skip the file
    // until AuditOpen succeeds.
    t.fd = OpenPrivate(t.path, error, t.size);
    if (t.fd < 0) std::fprintf(stderr, "corvane-gateway: audit: %s\n", error.c_str());
}

// Finds the raw key, quotes included. JsonString escapes quotes inside values, so a person's name
// containing this text cannot match. A backslash is dropped and the character after it kept, so
// a\"b reads back as a"b.
std::string ConsoleOf(const std::string& line) {
    static const char key[] = "\"console\":\"";
    auto at = line.find(key);
    if (at == std::string::npos) return "";
    std::string out;
    for (size_t i = at + sizeof key - 1; i < line.size(); i++) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            out += line[++i];
            continue;
        }
        if (line[i] == '"') break;
        out += line[i];
    }
    return out;
}

// Writes one finished line (from this process or a child) to the file, syslog and the
// recent events.
void Emit(const std::string& line) {
    Trail& t = T();
    std::lock_guard<std::mutex> g(t.mu);
    // Filed by the name in the line itself, because in the front the lines of many consoles pass
    // through here.
    auto& q = t.recent[ConsoleOf(line)];
    q.push_back(line);
    if (q.size() > kRecentPerConsole) q.pop_front();
    // A child stops after the pipe: the front runs the line through its own Emit, and writing to
    // syslog here as well would log it twice.
    if (t.childFd >= 0) {
        if (!WriteWhole(t.childFd, line + "\n")) std::fprintf(stderr, "corvane-gateway: audit: the front is gone\n");
        return;
    }
    if (t.fd >= 0) {
        // With a limit of 1000, a file of 950 bytes and a 60-byte line, 950 + 60 + 1 is over, so
        // the file rotates first. The size test lets a line longer than the limit into an empty
        // file instead of rotating an empty one.
        if (t.rotateBytes > 0 && t.size > 0 && t.size + line.size() + 1 > t.rotateBytes) RotateLocked(t);
        // Tested again because the rotation may have failed to open a new file.
        if (t.fd >= 0 && WriteWhole(t.fd, line + "\n"))
            t.size += line.size() + 1;
        else
            std::fprintf(stderr, "corvane-gateway: audit: cannot write %s: %s\n", t.path.c_str(), std::strerror(errno));
    }
    // The line is passed as an argument and not as the format, so a percent sign in a name stays
    // plain text.
    if (t.syslogOn) {
        if (!t.syslogOpen) {
            ::openlog("corvane-gateway", LOG_PID | LOG_NDELAY, LOG_AUTHPRIV);
            t.syslogOpen = true;
        }
        ::syslog(LOG_INFO, "%s", line.c_str());
    }
}

void AppendUtf8(std::string& out, const std::string& s, size_t& i) {
    // One UTF-8 sequence starting at s[i], or U+FFFD for a bad one; advances i past it.
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length. Continuation bytes, and C0 and C1, which could only start
    // overlong forms, get 0 and count as bad.
    int len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
    if (c >= 0xF5) len = 0;
    bool ok = len > 0 && i + size_t(len) <= s.size();
    for (int k = 1; ok && k < len; k++) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok && len == 3) {
        unsigned char d = static_cast<unsigned char>(s[i + 1]);
        // After E0 a second byte below A0 is an overlong form; after ED one from A0 up is a
        // surrogate, which UTF-8 excludes.
        ok = !(c == 0xE0 && d < 0xA0) && !(c == 0xED && d >= 0xA0);
    }
    if (ok && len == 4) {
        unsigned char d = static_cast<unsigned char>(s[i + 1]);
        // After F0 a second byte below 90 is overlong; after F4 one from 90 up lies beyond
        // U+10FFFF.
        ok = !(c == 0xF0 && d < 0x90) && !(c == 0xF4 && d >= 0x90);
    }
    if (!ok) {
        out += "\xEF\xBF\xBD";
        // Skips only the one byte, so a good character behind a broken sequence survives: E2 82 41
        // gives two replacement characters and then A.
        i++;
        return;
    }
    out.append(s, i, size_t(len));
    i += size_t(len);
}

}  // namespace

std::string JsonString(const std::string& s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            AppendUtf8(out, s, i);
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += char(c);
        }
        i++;
    }
    return out + "\"";
}

std::string AuditLine(const std::string& time, const std::string& event, const std::string& person,
                      const std::string& address, const std::string& console, const std::vector<AuditField>& extra) {
    std::string line = "{\"time\":" + JsonString(time) + ",\"event\":" + JsonString(event) +
                       ",\"person\":" + JsonString(person) + ",\"address\":" + JsonString(address) +
                       ",\"console\":" + JsonString(console);
    for (const AuditField& f : extra) {
        line += "," + JsonString(f.key) + ":";
        line += f.isNumber ? std::to_string(f.number) : JsonString(f.text);
    }
    line += "}";
    // Measured after escaping, where a single control byte has already become six characters. A
    // 256-byte cut through a UTF-8 sequence is harmless to the JSON, as JsonString replaces the
    // broken piece.
    if (line.size() > kMaxLine) {
        // Only a hostile name or address gets this long: the event stays, the extras go.
        line = "{\"time\":" + JsonString(time) + ",\"event\":" + JsonString(event) +
               ",\"person\":" + JsonString(person.substr(0, 256)) +
               ",\"address\":" + JsonString(address.substr(0, 256)) +
               ",\"console\":" + JsonString(console.substr(0, 256)) + ",\"cut\":true}";
    }
    return line;
}

void Audit(const std::string& event, const std::string& person, const std::string& address,
           const std::vector<AuditField>& extra, const std::string& console) {
    std::string c = console;
    if (c.empty()) {
        // The lock is released before Emit, which takes the same non-recursive mutex and would
        // otherwise deadlock.
        std::lock_guard<std::mutex> g(T().mu);
        c = T().console;
    }
    Emit(AuditLine(Now(), event, person, address, c, extra));
}

bool AuditOpen(const std::string& path, uint64_t rotateBytes, int keep, std::string& error) {
    Trail& t = T();
    uint64_t size = 0;
    // The new file is opened before the old one is touched, so a failure leaves the current trail
    // running.
    int fd = OpenPrivate(path, error, size);
    if (fd < 0) return false;
    std::lock_guard<std::mutex> g(t.mu);
    if (t.fd >= 0) ::close(t.fd);
    t.fd = fd;
    t.size = size;
    t.path = path;
    t.rotateBytes = rotateBytes;
    // At least one old file is kept, since rotation always renames the live file to .1.
    t.keep = keep < 1 ? 1 : keep;
    return true;
}

void AuditSetConsole(const std::string& name) {
    std::lock_guard<std::mutex> g(T().mu);
    T().console = name;
}

std::string AuditConsole() {
    std::lock_guard<std::mutex> g(T().mu);
    return T().console;
}

// From here on Emit sends each line to fd alone; a negative fd brings back the file and syslog.
void AuditToFd(int fd) {
    std::lock_guard<std::mutex> g(T().mu);
    T().childFd = fd;
}

void AuditSyslog(bool on) {
    std::lock_guard<std::mutex> g(T().mu);
    T().syslogOn = on;
}

// Returns the write end for the children, or -1 when no pipe can be made. A detached thread owns
// the read end and runs until every copy of the write end is closed.
int AuditChildPipe() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return -1;
    // The children inherit the write end; it must survive their exec.
    int fl = ::fcntl(p[1], F_GETFD);
    ::fcntl(p[1], F_SETFD, fl & ~FD_CLOEXEC);
    std::thread([rd = p[0]] {
        std::string pending;
        char buf[8192];
        for (;;) {
            ssize_t n = ::read(rd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            pending.append(buf, size_t(n));
            size_t start = 0;
            // A read may end in mid-line: from {a}, a newline and {b, the first object is emitted
            // and {b waits in pending for the rest.
            for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
                std::string line = pending.substr(start, nl - start);
                // Only lines of the children's own making: one object, no longer than a line can be.
                if (line.size() >= 2 && line.size() <= kMaxLine && line.front() == '{' && line.back() == '}')
                    Emit(line);
            }
            pending.erase(0, start);
            // An unfinished line this long could no longer pass the length test, so dropping it
            // loses nothing acceptable and bounds the buffer.
            if (pending.size() > kMaxLine) pending.clear();
        }
        ::close(rd);
    }).detach();
    return p[1];
}

std::string AuditRecent(const std::string& console, size_t n) {
    Trail& t = T();
    std::lock_guard<std::mutex> g(t.mu);
    // The pointers lead into the deques, which is why the lock is held until the text is built.
    std::vector<const std::string*> lines;
    if (console.empty()) {
        for (auto& e : t.recent)
            for (auto& l : e.second) lines.push_back(&l);
        // Lines start with their time: sorting them sorts by time.
        std::sort(lines.begin(), lines.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
    } else {
        auto it = t.recent.find(console);
        if (it != t.recent.end())
            for (auto& l : it->second) lines.push_back(&l);
    }
    // Keeps the newest n: of 120 lines with n 50, it starts at index 70.
    size_t from = lines.size() > n ? lines.size() - n : 0;
    std::string out = "[";
    // Each line is already a JSON object, so commas and brackets are enough to form an array; with
    // no lines the result is [].
    for (size_t i = from; i < lines.size(); i++) out += (i > from ? "," : "") + *lines[i];
    return out + "]";
}

}  // namespace gateway
