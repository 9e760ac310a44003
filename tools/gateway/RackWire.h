#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace gateway {

// The rack's two small wires: the link between the front and each child (a socket pair,
// messages "KIND LEN\n" then LEN bytes), and the WebSocket frames of the index page's
// stream (RFC 6455, the server's side).

constexpr size_t kLinkMaxPayload = size_t(1) << 20;

// Reads link messages out of a byte stream. feed() appends what arrived; next() takes one
// whole message. A malformed header (not "kind len" of [a-z] and digits, too long, or a
// payload over kLinkMaxPayload) makes bad() true for good: the link is dropped.
class LinkReader {
public:
    void feed(const char* data, size_t n);
    bool next(std::string& kind, std::string& payload);
    bool bad() const { return bad_; }

private:
    std::string buf_;
    bool bad_ = false;
};

std::string LinkMessage(const std::string& kind, const std::string& payload);

// Sec-WebSocket-Accept for a client's Sec-WebSocket-Key.
std::string WebSocketAccept(const std::string& key);
// One unmasked server frame: opcode 1 text, 2 binary, 8 close, 9 ping, 10 pong.
std::string WebSocketFrame(int opcode, const std::string& payload);

// Client frames (masked, as RFC 6455 wants from a browser), one at a time. A frame that is
// unmasked, fragmented control, over kMaxPayload, or with reserved bits makes bad() true.
class WebSocketReader {
public:
    static constexpr size_t kMaxPayload = 4096;  // the index page sends only control frames
    void feed(const char* data, size_t n);
    bool next(int& opcode, std::string& payload);
    bool bad() const { return bad_; }

private:
    std::string buf_;
    bool bad_ = false;
};

}  // namespace gateway
