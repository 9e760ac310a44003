/*
 * Opens one TCP stream, as a client or by accepting a peer on a listener shared through static
 * fields, and moves bytes over it with bounded waits. Connect goes through CreateScok to
 * EstablishConnection, which picks the mode by listenMode. After that, read takes bytes from the
 * playback file or from NetRecv, and write goes to NetSend. Both network halves first try without
 * blocking, then poll, then try once more. One call may move fewer bytes than asked, so callers
 * must loop on the returned count. Failures surface as ErrMsg, except in Connect, which returns
 * false.
 */
#include "TcpSocket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "base/ErrMsg.h"

// 0 means no listener yet, a positive value is the listener in use, and -1 records a failed bind
// or listen.
int TcpSocket::Listenfd = 0;
int TcpSocket::RefSocketCount = 0;

namespace {

// Milliseconds left of a wait that began at `start`.
int RemainingMs(const timespec& start, int limitMs) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond part may be negative and still adds up. From 10.9 s to 12.1 s it is 2000 -
    // 800 = 1200 ms, which leaves 28800 of a 30000 ms limit.
    long elapsed = (now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000L;
    return elapsed >= limitMs ? 0 : int(limitMs - elapsed);
}

// poll() rather than select(): a JVM process easily holds descriptors above FD_SETSIZE.
// Returns 1 ready, 0 timed out, -1 failed. Interrupted waits resume with the time left.
int WaitFor(int fd, short events, int limitMs) {
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        pollfd p{fd, events, 0};
        // The time left is worked out again on each pass, so repeated signals cannot stretch the
        // wait. A negative limit waits without end.
        int r = ::poll(&p, 1, limitMs < 0 ? -1 : RemainingMs(start, limitMs));
        if (r > 0) {
            // POLLNVAL means the descriptor is not open, so a following recv or send would have
            // nothing to work on.
            if (p.revents & POLLNVAL) return -1;
            return 1;  // readable, writable, or hung up / in error: the recv or send tells
        }
        if (r == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

void WriteAll(int fd, const char* s, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, s, n);
        // A short write continues with the rest. An error just ends the output, since a signal
        // handler has no caller to tell.
        if (w <= 0) return;
        s += w;
        n -= size_t(w);
    }
}

}  // namespace

// Handlers may run on any thread at any time: only write(2) is safe here.
void signal_handle(int sig) {
    // The signal may land between a failed call and its errno test in the interrupted code, so
    // write must not leave its own value there.
    int saved = errno;
    char line[40] = "a singal ";
    size_t n = std::strlen(line);
    char digits[12];
    int d = 0;
    unsigned v = sig < 0 ? 0u : unsigned(sig);
    // Digits come out lowest first, so 15 is stored as '5', '1' and copied back in reverse.
    // Testing v at the end still yields one digit for 0. The longest line is 9 + 10 + 11 = 30
    // characters, within the 40 reserved.
    do {
        digits[d++] = char('0' + v % 10);
        v /= 10;
    } while (v && d < 11);
    while (d > 0) line[n++] = digits[--d];
    const char tail[] = " is raised\n";
    std::memcpy(line + n, tail, sizeof tail - 1);
    n += sizeof tail - 1;
    WriteAll(STDOUT_FILENO, line, n);
    errno = saved;
}

// Having a handler keeps SIGPIPE from ending the process; the write that raised it then fails with
// EPIPE.
void BrokenPipe_handle(int) {
    int saved = errno;
    const char msg[] = "Close Socket Beause Socket Pipe is broken\n";
    WriteAll(STDOUT_FILENO, msg, sizeof msg - 1);
    errno = saved;
}

TcpSocket::TcpSocket(char* host, int portNumber) { Init(host, portNumber); }

// Sets the same starting state as Init for an empty host, but installs no signal handlers.
TcpSocket::TcpSocket(NoConnect)
    : hostName{},
      port(0),
      recording(0),
      playback(0),
      captureFile(nullptr),
      sourceFile(nullptr),
      sockfd(-1),
      listenMode(0) {}

void TcpSocket::Init(char* host, int p) {
    std::memset(hostName, 0, sizeof hostName);
    recording = 0;
    playback = 0;
    captureFile = nullptr;
    sourceFile = nullptr;
    // -1 marks no connection, so EndSock on a socket that never connected closes no descriptor of
    // its own.
    sockfd = -1;
    listenMode = 0;
    // A name that does not fit stays empty, and Connect then refuses without a lookup.
    if (host != nullptr && std::strlen(host) < sizeof hostName) std::strcpy(hostName, host);
    port = p;
    // A null host selects listening mode.
    SockInit(host == nullptr);
    InitSignal();
}

TcpSocket::~TcpSocket() { EndSock(); }

bool TcpSocket::SockInit(int listen) {
    listenMode = listen;
    return true;
}

void TcpSocket::InitSignal() {
    // Only signals still at their default disposition: a JVM's own handlers (SIGTERM,
    // SIGHUP, ...) carry its shutdown and must stay.
    auto install = [](int sig, void (*handler)(int)) {
        struct sigaction cur;
        if (sigaction(sig, nullptr, &cur) != 0) return;
        // With SA_SIGINFO the handler sits in sa_sigaction, so sa_handler must not be judged.
        // Ignored signals stay ignored too, and a second TcpSocket finds these handlers in place
        // and leaves them.
        if ((cur.sa_flags & SA_SIGINFO) || cur.sa_handler != SIG_DFL) return;
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = handler;
        sigemptyset(&sa.sa_mask);
        // SA_RESTART does not cover poll, which still returns EINTR; WaitFor has its own loop for
        // that.
        sa.sa_flags = SA_RESTART;
        sigaction(sig, &sa, nullptr);
    };
    install(SIGPIPE, BrokenPipe_handle);
    const int others[] = {SIGHUP, SIGABRT, SIGALRM, SIGTERM, SIGSTKFLT, SIGCHLD, SIGXCPU, SIGXFSZ, SIGURG};
    for (int sig : others) install(sig, signal_handle);
}

bool TcpSocket::Connect() {
    if (!listenMode && hostName[0] == '\0') return false;
    sockfd = CreateScok(hostName, port);
    return sockfd >= 0;
}

int TcpSocket::CreateScok(char* host, int p) {
    char service[16];
    std::snprintf(service, sizeof service, "%d", p);
    int fd = EstablishConnection(host, service);
    if (fd >= 0) {
        // 0x40000 is 262144 bytes each way. The kernel may cap the request, and the connection
        // works with any size, so the results are not checked.
        int size = 0x40000;
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    return fd;
}

namespace {

// getaddrinfo with the hints of both modes; null (after the resolver's message) on failure.
addrinfo* Resolve(const char* host, const char* service) {
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    // AI_PASSIVE matters for a null host, where it gives the wildcard address to bind to; with a
    // host name it has no effect. The caller frees the returned list.
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = 0;
    addrinfo* list = nullptr;
    int rc = getaddrinfo(host, service, &hints, &list);
    if (rc != 0) {
        std::fprintf(stderr, "getaddrinfo: %s\n", gai_strerror(rc));
        return nullptr;
    }
    return list;
}

// A socket for the first entry that gives one; *entry is that entry, -1 when none does.
int FirstSocket(addrinfo* list, addrinfo** entry) {
    for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        // An address family the kernel does not support fails here and the next entry gets its
        // turn. SOCK_CLOEXEC keeps the descriptor out of programs started by exec.
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd >= 0) {
            *entry = ai;
            return fd;
        }
        std::fprintf(stderr, "socket() failed: %d\n", fd);
    }
    return -1;
}

}  // namespace

int TcpSocket::EstablishConnection(char* host, char* service) {
    int result = -1;
    addrinfo* ai = nullptr;

    if (!listenMode) {
        addrinfo* list = Resolve(host, service);
        if (list == nullptr) return -1;
        // Only the first entry with a socket is tried.
        int fd = FirstSocket(list, &ai);
        if (fd >= 0) {
            int rc;
            do {
                rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
            } while (rc != 0 && errno == EINTR);
            if (rc != 0) {
                std::printf("connect failed sd:%d\n", fd);
                std::fflush(stdout);
                ::close(fd);
            } else {
                result = fd;
            }
        }
        // ai points into this list, so it can be freed only after connect has used the address.
        freeaddrinfo(list);
    } else {
        // The first listening Connect binds the port; later ones skip this block and accept from
        // the same listener, whatever port they carry.
        if (Listenfd == 0) {
            addrinfo* list = Resolve(nullptr, service);
            if (list == nullptr) return -1;
            int fd = FirstSocket(list, &ai);
            if (fd >= 0) {
                Listenfd = fd;
                int one = 1;
                // Must come before bind, which could otherwise be refused while old connections on
                // the port are in TIME_WAIT.
                setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
                if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
                    std::printf("bind error");
                    std::fflush(stdout);
                    ::close(fd);
                    Listenfd = -1;
                } else if (::listen(fd, 0) != 0) {
                    std::printf("listen error");
                    std::fflush(stdout);
                    ::close(fd);
                    Listenfd = -1;
                }
            }
            freeaddrinfo(list);
        }
        if (Listenfd <= 0) return -1;
        sockaddr_in addr;
        std::memset(&addr, 0, sizeof addr);
        int fd = Accept(Listenfd, addr);
        if (fd > 0) RefSocketCount++;
        result = fd > 0 ? fd : -1;
    }
    enableNagles(result, false);
    return result;
}

int TcpSocket::Accept(int fd, sockaddr_in addr) {
    for (;;) {
        // No time limit: Connect in listening mode blocks until a peer arrives or the wait fails.
        int r = WaitFor(fd, POLLIN, -1);
        if (r < 0) return -1;
        if (r > 0) break;
    }
    // Caps what accept4 stores, so a longer IPv6 peer address is cut off instead of written past
    // addr.
    socklen_t len = sizeof addr;
    return ::accept4(fd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
}

bool TcpSocket::enableNagles(int, bool) { return true; }

// Dotted text is converted without the resolver; other names take the first IPv4 result. The value
// is in network byte order, and all ones stands for failure.
in_addr_t TcpSocket::LookupAddress(char const* name) {
    in_addr a;
    if (inet_aton(name, &a) != 0) return a.s_addr;
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    addrinfo* list = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &list) == 0 && list != nullptr) {
        in_addr_t r = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr.s_addr;
        freeaddrinfo(list);
        return r;
    }
    return 0xFFFFFFFFu;
}

int TcpSocket::read(unsigned char* buf, int len) {
    if (playback) {
        if (sourceFile == nullptr) return 0;
        // The end flag is set by a read that runs past the end. With 10 bytes left, asking for 16
        // returns 10 and the next call throws -5; asking for exactly 10 leaves the flag clear, so
        // the next call throws -4.
        if (std::feof(sourceFile)) throw ErrMsg(-5, "Read: File maybe curropted\n");
        size_t n = std::fread(buf, 1, len < 0 ? 0 : size_t(len), sourceFile);
        if (n < 1) throw ErrMsg(-4, "Read: File closed\n");
        return int(n);
    }
    int n = NetRecv(buf, len);
    // Records the n bytes received, not the len asked for. A throw from NetRecv records nothing,
    // and playback has already returned above.
    if (recording && captureFile != nullptr) captureFile->Append(buf, size_t(n));
    return n;
}

int TcpSocket::NetRecv(unsigned char* buf, int len) {
    // Bytes already waiting are taken without a poll first (one system call, not two);
    // otherwise wait as long as the protocol allows.
    ssize_t n;
    do {
        n = ::recv(sockfd, buf, size_t(len), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) return int(n);
    if (n == 0) throw ErrMsg(-1, "Read: Socket closed\n");
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
        // These two mean that sockfd is no usable socket, as after EndSock has set it to -1; other
        // errors count as a lost connection.
        if (errno == EBADF || errno == ENOTSOCK) throw ErrMsg(-1, "Socket Read Failed\n");
        throw ErrMsg(-1, "Read: Socket closed\n");
    }
    // Each call gets a fresh 30 s, so a message arriving in pieces may take longer in total. A
    // timeout throws -2, which sets it apart from the -1 of a lost connection.
    int w = WaitFor(sockfd, POLLIN, kTimeoutMs);
    if (w == 0) throw ErrMsg(-2, "Socket Read Timeout\n");
    if (w < 0) throw ErrMsg(-1, "Socket Read Failed\n");
    do {
        n = ::recv(sockfd, buf, size_t(len), 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) throw ErrMsg(-1, "Read: Socket closed\n");
    return int(n);
}

int TcpSocket::write(unsigned char* buf, int len) { return NetSend(buf, len); }

int TcpSocket::NetSend(unsigned char* buf, int len) {
    // MSG_NOSIGNAL: a closed peer gives an error here, whatever SIGPIPE's disposition.
    // A socket with room takes the bytes at once; only a full one is waited for.
    ssize_t n;
    do {
        n = ::send(sockfd, buf, size_t(len), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    // May be less than len when the send buffer has little room; the caller sends the rest.
    if (n >= 0) return int(n);
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
        if (errno == EBADF || errno == ENOTSOCK) throw ErrMsg(-1, "Socket Write Failed\n");
        throw ErrMsg(-1, "Write: Socket closed\n");
    }
    int w = WaitFor(sockfd, POLLOUT, kTimeoutMs);
    if (w == 0) throw ErrMsg(-2, "Socket Write Timeout\n");
    if (w < 0) throw ErrMsg(-1, "Socket Write Failed\n");
    do {
        n = ::send(sockfd, buf, size_t(len), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) throw ErrMsg(-1, "Write: Socket closed\n");
    return int(n);
}

void TcpSocket::EndSock() {
    // shutdown wakes a thread blocked in recv on this socket, which close alone does not do. The
    // -1 afterwards keeps a second call from closing a number that has since been given to another
    // descriptor.
    if (sockfd >= 0) {
        ::shutdown(sockfd, SHUT_RDWR);
        ::close(sockfd);
        sockfd = -1;
    }
    if (RefSocketCount == 0 && Listenfd > 0) {
        ::shutdown(Listenfd, SHUT_RDWR);
        ::close(Listenfd);
        Listenfd = 0;
    }
    RefSocketCount--;
}
