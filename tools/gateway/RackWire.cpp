#include "RackWire.h"

#include <openssl/sha.h>

#include <cstring>

namespace gateway {

void LinkReader::feed(const char* data, size_t n) {
    if (bad_) return;
    buf_.append(data, n);
}

bool LinkReader::next(std::string& kind, std::string& payload) {
    if (bad_) return false;
    auto eol = buf_.find('\n');
    if (eol == std::string::npos) {
        if (buf_.size() > 40) bad_ = true;
        return false;
    }
    auto sp = buf_.find(' ');
    if (sp == std::string::npos || sp == 0 || sp > 16 || sp + 1 >= eol || eol - sp - 1 > 8) {
        bad_ = true;
        return false;
    }
    for (size_t i = 0; i < sp; i++)
        if (buf_[i] < 'a' || buf_[i] > 'z') bad_ = true;
    size_t len = 0;
    for (size_t i = sp + 1; i < eol; i++) {
        if (buf_[i] < '0' || buf_[i] > '9') bad_ = true;
        len = len * 10 + size_t(buf_[i] - '0');
    }
    if (bad_ || len > kLinkMaxPayload) {
        bad_ = true;
        return false;
    }
    if (buf_.size() - eol - 1 < len) return false;
    kind.assign(buf_, 0, sp);
    payload.assign(buf_, eol + 1, len);
    buf_.erase(0, eol + 1 + len);
    return true;
}

std::string LinkMessage(const std::string& kind, const std::string& payload) {
    return kind + " " + std::to_string(payload.size()) + "\n" + payload;
}

namespace {

std::string Base64(const unsigned char* p, size_t n) {
    static const char t[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string o;
    for (size_t i = 0; i < n; i += 3) {
        uint32_t v = uint32_t(p[i]) << 16 | (i + 1 < n ? uint32_t(p[i + 1]) << 8 : 0) | (i + 2 < n ? p[i + 2] : 0);
        o += t[v >> 18 & 63];
        o += t[v >> 12 & 63];
        o += i + 1 < n ? t[v >> 6 & 63] : '=';
        o += i + 2 < n ? t[v & 63] : '=';
    }
    return o;
}

}  // namespace

std::string WebSocketAccept(const std::string& key) {
    std::string s = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char d[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d);
    return Base64(d, sizeof d);
}

std::string WebSocketFrame(int opcode, const std::string& payload) {
    std::string f;
    f += char(0x80 | (opcode & 0x0F));
    size_t n = payload.size();
    if (n < 126) {
        f += char(n);
    } else if (n < 65536) {
        f += char(126);
        f += char(n >> 8);
        f += char(n & 0xFF);
    } else {
        f += char(127);
        for (int i = 7; i >= 0; i--) f += char((uint64_t(n) >> (8 * i)) & 0xFF);
    }
    return f + payload;
}

void WebSocketReader::feed(const char* data, size_t n) {
    if (bad_) return;
    buf_.append(data, n);
    // Frames are taken as they arrive; this much waiting means a client that floods.
    if (buf_.size() > 4 * (kMaxPayload + 14)) bad_ = true;
}

bool WebSocketReader::next(int& opcode, std::string& payload) {
    if (bad_ || buf_.size() < 2) return false;
    auto b0 = static_cast<unsigned char>(buf_[0]), b1 = static_cast<unsigned char>(buf_[1]);
    bool fin = b0 & 0x80;
    int op = b0 & 0x0F;
    if ((b0 & 0x70) != 0 || !(b1 & 0x80) || (op >= 8 && !fin) || (op > 2 && op < 8) || op > 10) {
        bad_ = true;
        return false;
    }
    size_t len = b1 & 0x7F, at = 2;
    if (len == 126) {
        if (buf_.size() < 4) return false;
        len = size_t(static_cast<unsigned char>(buf_[2])) << 8 | static_cast<unsigned char>(buf_[3]);
        at = 4;
    } else if (len == 127) {
        bad_ = true;  // never that long here
        return false;
    }
    if (len > kMaxPayload || (op >= 8 && len > 125)) {
        bad_ = true;
        return false;
    }
    if (buf_.size() < at + 4 + len) return false;
    const char* mask = &buf_[at];
    payload.resize(len);
    for (size_t i = 0; i < len; i++) payload[i] = char(buf_[at + 4 + i] ^ mask[i & 3]);
    opcode = op;
    buf_.erase(0, at + 4 + len);
    return true;
}

}  // namespace gateway
