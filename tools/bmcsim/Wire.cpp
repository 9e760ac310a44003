/*
 * Moves exact byte counts over a socket, looping on poll, recv and send until the count is met and
 * turning failures into ConnError. The fixed-width readers sit on read() and assemble big-endian
 * values, the order in which Msg lays them out.
 */
#include "Wire.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bmcsim {

Conn::~Conn() {
    if (fd_ >= 0) close(fd_);
}

// The timeout restarts with each chunk received, so it limits silence, not the duration of the
// whole read.
void Conn::read(void* p, size_t n, int timeoutMs) {
    auto q = static_cast<uint8_t*>(p);
    while (n > 0) {
        pollfd pf{fd_, POLLIN, 0};
        int r = poll(&pf, 1, timeoutMs);
        if (r < 0) {
            if (errno == EINTR) continue;
            throw ConnError(std::string("poll: ") + strerror(errno));
        }
        if (r == 0) throw ConnError("read timeout");
        ssize_t got = recv(fd_, q, n, 0);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            throw ConnError(std::string("recv: ") + strerror(errno));
        }
        // n is above zero here, so a zero result can only mean that the peer ended its stream.
        if (got == 0) throw ConnError("peer closed the connection");
        q += got;
        n -= size_t(got);
    }
}

uint8_t Conn::read8() {
    uint8_t v;
    read(&v, 1);
    return v;
}

uint16_t Conn::read16() {
    uint8_t v[2];
    read(v, 2);
    return uint16_t(v[0] << 8 | v[1]);
}

uint32_t Conn::read32() {
    uint8_t v[4];
    read(v, 4);
    // The casts come first because a byte of 0x80 or more, promoted to int, would be shifted into
    // the sign bit.
    return uint32_t(v[0]) << 24 | uint32_t(v[1]) << 16 | uint32_t(v[2]) << 8 | v[3];
}

void Conn::write(const void* p, size_t n) {
    auto q = static_cast<const uint8_t*>(p);
    while (n > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
        // would by default kill the whole process.
        ssize_t sent = ::send(fd_, q, n, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            throw ConnError(std::string("send: ") + strerror(errno));
        }
        q += sent;
        n -= size_t(sent);
    }
}

void Conn::shutdownWrite() { ::shutdown(fd_, SHUT_WR); }

std::string PeerName(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "?";
    char host[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (ss.ss_family == AF_INET) {
        auto a = reinterpret_cast<sockaddr_in*>(&ss);
        inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
        port = ntohs(a->sin_port);
    } else if (ss.ss_family == AF_INET6) {
        auto a = reinterpret_cast<sockaddr_in6*>(&ss);
        inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
        port = ntohs(a->sin6_port);
    }
    return std::string(host) + ":" + std::to_string(port);
}

}  // namespace bmcsim
