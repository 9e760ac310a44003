#include "RackLink.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "RackWire.h"
#include "Snapshot.h"

namespace gateway {

std::unique_ptr<RackLink> RackLink::FromEnvironment() {
    const char* v = std::getenv("CORVANE_RACK_LINK");
    if (v == nullptr || *v == '\0') return nullptr;
    char* end = nullptr;
    long fd = std::strtol(v, &end, 10);
    unsetenv("CORVANE_RACK_LINK");
    int type = 0;
    socklen_t len = sizeof type;
    if (*end != '\0' || fd < 3 || fd > 1000 || ::getsockopt(int(fd), SOL_SOCKET, SO_TYPE, &type, &len) != 0)
        return nullptr;
    ::fcntl(int(fd), F_SETFD, FD_CLOEXEC);
    return std::unique_ptr<RackLink>(new RackLink(int(fd)));
}

RackLink::RackLink(int fd) : fd_(fd) {
    timeval t{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
    reader_ = std::thread([this] { read(); });
}

RackLink::~RackLink() {
    ::shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    ::close(fd_);
}

void RackLink::read() {
    LinkReader r;
    char buf[256];
    for (;;) {
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return;
        r.feed(buf, size_t(n));
        std::string kind, payload;
        while (r.next(kind, payload))
            if (kind == "watch") indexWatched_ = payload == "1";
        if (r.bad()) return;
    }
}

void RackLink::send(const std::string& kind, const std::string& payload, std::string& last) {
    std::lock_guard<std::mutex> g(mu_);
    if (payload == last) return;
    std::string m = LinkMessage(kind, payload);
    size_t off = 0;
    while (off < m.size()) {
        ssize_t n = ::send(fd_, m.data() + off, m.size() - off, MSG_NOSIGNAL);
        if (n <= 0) {
            // Half a message would put the link out of step: end it.
            if (off > 0) ::shutdown(fd_, SHUT_RDWR);
            return;
        }
        off += size_t(n);
    }
    last = payload;
}

void RackLink::state(const std::string& json) { send("state", json, lastState_); }

void RackLink::thumbnail(const std::string& jpeg) { send("thumb", jpeg, lastThumb_); }

std::string ThumbnailJpeg(const FrameView& f, int maxW, int quality) {
    if (f.pixels == nullptr || f.width <= 0 || f.height <= 0) return "";
    int step = std::max(1, (f.width + maxW - 1) / maxW);
    int w = f.width / step, h = f.height / step;
    if (w <= 0 || h <= 0) return "";
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    int bi = f.order == PixelOrder::XBGR ? 1 : 0;  // blue's byte; green and red follow
    for (int y = 0; y < h; y++) {
        const unsigned char* row = f.pixels + size_t(y) * step * f.stride;
        uint8_t* o = &rgb[size_t(y) * w * 3];
        for (int x = 0; x < w; x++, o += 3) {
            const unsigned char* p = row + size_t(x) * step * 4 + bi;
            o[0] = p[2];
            o[1] = p[1];
            o[2] = p[0];
        }
    }
    return EncodeJpeg(rgb, w, h, quality);
}

}  // namespace gateway
