#pragma once
// A scripted peer on a free loopback port: accepts one connection, runs the script on it,
// then keeps what the client still sends until the client closes (bounded by the client).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

class LoopbackPeer {
public:
    using Bytes = std::vector<uint8_t>;
    using Script = std::function<void(LoopbackPeer&, int fd)>;

    explicit LoopbackPeer(Script script) {
        lfd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(lfd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        ::listen(lfd_, 1);
        socklen_t len = sizeof a;
        ::getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this, script] {
            int c = ::accept(lfd_, nullptr, nullptr);
            if (c < 0) return;
            fd_ = c;
            script(*this, c);
            ::shutdown(c, SHUT_WR);
            Read(1 << 20);
            ::close(c);
        });
    }
    ~LoopbackPeer() { Join(); }

    int port() const { return port_; }
    // Waits for the script and the client's close; afterwards received is complete.
    void Join() {
        if (lfd_ >= 0) ::shutdown(lfd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        if (lfd_ >= 0) ::close(lfd_);
        lfd_ = -1;
    }

    static void Send(int fd, const Bytes& b) { ::send(fd, b.data(), b.size(), MSG_NOSIGNAL); }
    // Reads n bytes (fewer if the client closes) into received.
    void Read(size_t n) {
        Bytes b(4096);
        while (n > 0) {
            ssize_t r = ::recv(fd_, b.data(), std::min(n, b.size()), 0);
            if (r <= 0) return;
            received.insert(received.end(), b.begin(), b.begin() + r);
            n -= size_t(r);
        }
    }

    Bytes received;

private:
    int lfd_ = -1, fd_ = -1, port_ = 0;
    std::thread thread_;
};
