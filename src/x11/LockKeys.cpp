/*
 * Asks whether the X server accepts a connection, then lets Xlib open the display and reads or
 * flips the lock indicators over that connection. The probe uses its own socket and closes it; a
 * DISPLAY that is a socket path skips the probe. MarkLockUsage and LedState both build on
 * ReadIndicators, and both must test for a negative result before testing bits, because a negative
 * int has high bits set and would look like lit LEDs. Nothing is kept between calls.
 */
#include "LockKeys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace lockkeys {

namespace {

// A remote display that does not answer would hold XOpenDisplay in connect() for minutes.
const int kProbeTimeoutMs = 300;

// Leaves the descriptor open and non-blocking whatever the result, so the caller must close it on
// both paths.
bool ConnectWithin(int fd, const sockaddr* addr, socklen_t len) {
    int fl = fcntl(fd, F_GETFL, 0);
    if (fl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0) return false;
    if (connect(fd, addr, len) == 0) return true;
    if (errno != EINPROGRESS) return false;
    pollfd p{fd, POLLOUT, 0};
    int r;
    // A signal ends poll early with EINTR; that says nothing about the peer, so the wait starts
    // again.
    do r = poll(&p, 1, kProbeTimeoutMs);
    while (r < 0 && errno == EINTR);
    if (r != 1) return false;
    // Writable only means the connect has finished, perhaps by being refused; SO_ERROR tells
    // which.
    int err = 0;
    socklen_t el = sizeof err;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el) == 0 && err == 0;
}

bool ProbeUnix(const std::string& path, bool abstract) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    size_t off = abstract ? 1 : 0;  // abstract names start with a NUL byte
    if (path.size() + off >= sizeof a.sun_path) {
        close(fd);
        return false;
    }
    std::memcpy(a.sun_path + off, path.data(), path.size());
    // An abstract name is measured by length, so a trailing NUL would become part of it; a file
    // path counts its terminator. "/tmp/.X11-unix/X0" has 17 characters, which gives 18 bytes
    // after the offset either way.
    socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + off + path.size() + (abstract ? 0 : 1));
    bool ok = ConnectWithin(fd, reinterpret_cast<sockaddr*>(&a), len);
    close(fd);
    return ok;
}

bool ProbeTcp(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0) return false;
    bool ok = false;
    // Addresses are tried in turn, each with its own timeout: three silent ones take about 900 ms.
    for (addrinfo* ai = res; ai && !ok; ai = ai->ai_next) {
        int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) continue;
        ok = ConnectWithin(fd, ai->ai_addr, ai->ai_addrlen);
        close(fd);
    }
    freeaddrinfo(res);
    return ok;
}

// Whether the display named by DISPLAY accepts connections right now.
bool DisplayReachable() {
    const char* d = std::getenv("DISPLAY");
    if (!d || !*d) return false;
    std::string name(d);
    if (name[0] == '/') return true;  // a socket path Xlib handles itself; local, so no long wait
    // The last colon separates the display number, since an IPv6 host has colons of its own.
    size_t colon = name.rfind(':');
    if (colon == std::string::npos) return false;
    std::string host = name.substr(0, colon);
    bool decnet = !host.empty() && host.back() == ':';
    if (decnet) return false;  // DECnet is not supported by this Xlib
    const char* num = name.c_str() + colon + 1;
    char* end = nullptr;
    // Parsing stops at the dot, so "1.0" gives display 1 and the screen number is ignored.
    long n = std::strtol(num, &end, 10);
    // Display n listens on TCP port 6000 + n; this bound keeps the port within 65535.
    if (end == num || n < 0 || n > 65535 - 6000) return false;
    size_t slash = host.find('/');  // "unix/host" or "tcp/host" protocol prefixes
    std::string proto = slash == std::string::npos ? "" : host.substr(0, slash);
    if (slash != std::string::npos) host = host.substr(slash + 1);
    if (proto != "tcp" && (host.empty() || host == "unix")) {
        std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
        // A server may listen on only one of the two socket kinds, so either one answering is
        // enough.
        return ProbeUnix(path, true) || ProbeUnix(path, false);
    }
    return ProbeTcp(host, 6000 + int(n));
}

Display* OpenDisplay() {
    if (!DisplayReachable()) return nullptr;
    return XOpenDisplay(nullptr);
}

int ReadState(Display* dpy) {
    unsigned int state = 0;
    if (XkbGetIndicatorState(dpy, XkbUseCoreKbd, &state) != Success) {
        std::puts("Error while reading Indicator status");
        std::fflush(stdout);
        return kReadFailed;
    }
    // Three bits keep the mask within 0 to 7, apart from the negative error codes.
    return int(state & 7u);
}

int IndicatorOf(int usage) {
    switch (usage) {
    case kUsageCapsLock: return kIndicatorCaps;
    case kUsageNumLock: return kIndicatorNum;
    case kUsageScrollLock: return kIndicatorScroll;
    default: return 0;
    }
}

}  // namespace

bool IsLockUsage(int usage) { return IndicatorOf(usage) != 0; }

int ReadIndicators() {
    Display* dpy = OpenDisplay();
    if (!dpy) return kNoDisplay;
    int state = ReadState(dpy);
    XCloseDisplay(dpy);
    return state;
}

int MarkLockUsage(int usage) {
    int bit = IndicatorOf(usage);
    if (!bit) return usage;
    int state = ReadIndicators();
    if (state < 0) return -1;
    // With only Num Lock lit (state 2), Caps Lock usage 57 (0x39) becomes 0xFF39; with state 1 it
    // stays 57.
    return (state & bit) ? usage : (usage | 0xFF00);
}

int LedState() {
    int state = ReadIndicators();
    if (state < 0) return 0;
    // Scroll and Caps swap places: Caps alone goes from 1 to 4, Num with Scroll from 6 to 3.
    return ((state & kIndicatorScroll) ? 1 : 0) | ((state & kIndicatorNum) ? 2 : 0) |
           ((state & kIndicatorCaps) ? 4 : 0);
}

void ToggleLock(int usage) {
    Display* dpy = OpenDisplay();
    if (!dpy) return;
    KeySym sym = 0;
    switch (usage) {
    case kUsageScrollLock: sym = 0xFF14; break;
    case kUsageNumLock: sym = 0xFF7F; break;
    case kUsageCapsLock: sym = 0xFFE5; break;
    default: break;
    }
    int evBase, errBase, major, minor;
    if (sym && XTestQueryExtension(dpy, &evBase, &errBase, &major, &minor)) {
        // Key code 0 would be a protocol error, and Xlib's default handler ends the process.
        KeyCode code = XKeysymToKeycode(dpy, sym);
        if (code != 0) {
            // The release must follow the press, or the server would go on treating the key as
            // held.
            XTestFakeKeyEvent(dpy, code, True, 0);
            XTestFakeKeyEvent(dpy, code, False, 0);
        }
    }
    XCloseDisplay(dpy);  // flushes the two events
}

}  // namespace lockkeys
