#pragma once
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace bmcsim {

// The peer went away or stopped answering; ends the connection, never the simulator.
struct ConnError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One outgoing message, built field by field in network byte order and sent whole.
class Msg {
public:
    Msg& u8(uint32_t v) {
        b.push_back(uint8_t(v));
        return *this;
    }
    Msg& u16(uint32_t v) {
        b.push_back(uint8_t(v >> 8));
        b.push_back(uint8_t(v));
        return *this;
    }
    Msg& u32(uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
        return *this;
    }
    Msg& bytes(const void* p, size_t n) {
        auto q = static_cast<const uint8_t*>(p);
        b.insert(b.end(), q, q + n);
        return *this;
    }
    Msg& zeros(size_t n) {
        b.insert(b.end(), n, 0);
        return *this;
    }
    // Fixed-width text field: cut or zero-padded to n bytes.
    Msg& text(const std::string& s, size_t n) {
        for (size_t i = 0; i < n; i++) b.push_back(i < s.size() ? uint8_t(s[i]) : 0);
        return *this;
    }
    std::vector<uint8_t> b;
};

// A connected TCP socket with blocking, time-limited reads of exact lengths.
class Conn {
public:
    explicit Conn(int fd) : fd_(fd) {}
    ~Conn();
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    int fd() const { return fd_; }

    // Reads exactly n bytes; throws ConnError on close, error or timeoutMs without data.
    void read(void* p, size_t n, int timeoutMs = 30000);
    uint8_t read8();
    uint16_t read16();
    uint32_t read32();

    // Sends everything; throws ConnError when the peer is gone.
    void write(const void* p, size_t n);
    void send(const Msg& m) { write(m.b.data(), m.b.size()); }

    // Half-closes for sending so the peer sees the end of the stream.
    void shutdownWrite();

private:
    int fd_;
};

// "a.b.c.d:port" of a socket's peer.
std::string PeerName(int fd);

}  // namespace bmcsim
