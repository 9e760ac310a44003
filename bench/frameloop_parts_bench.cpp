// The parts of the frame loop, measured on their own against the simulator: (1) a plain
// socket reader that sends the same update requests as the frame loop and reads each
// answer raw into a buffer, parsing only the header's payload length; (2) the Hermon
// decoder run in-process on the payloads that reader received. bench/frameloop.sh puts the
// sum next to the frame loop in the JVM and prints the ratio.
//
// Usage: frameloop_parts_bench --port N --user NAME --mode whole|tiles
//            [--frames N] [--warmup N] [--reps N] [--cycle N] [--width W --height H]
// The password comes from the environment variable BMCSIM_PASSWORD.
#include <errno.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/ErrMsg.h"
#include "protocol/RMConnection.h"
#include "protocol/TcpSocket.h"
#include "video/HermonVideoDecoder.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "frameloop_parts_bench: %s\n", what);
    std::exit(1);
}

void SendAll(int fd, const unsigned char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) Fail("send failed");
        p += w;
        n -= size_t(w);
    }
}

void RecvAll(int fd, unsigned char* p, size_t n) {
    while (n > 0) {
        ssize_t r = ::recv(fd, p, n, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) Fail("connection closed");
        p += r;
        n -= size_t(r);
    }
}

uint32_t BE32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

struct Options {
    int port = 0;
    std::string user;
    bool whole = true;
    int frames = 200;
    int warmup = 40;
    int reps = 5;
    int cycle = 8;
    int width = 1280, height = 1024;
};

Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (i + 1 >= argc) Fail(("missing value for " + a).c_str());
        const char* v = argv[++i];
        if (a == "--port") o.port = atoi(v);
        else if (a == "--user") o.user = v;
        else if (a == "--mode") o.whole = std::string(v) == "whole";
        else if (a == "--frames") o.frames = atoi(v);
        else if (a == "--warmup") o.warmup = atoi(v);
        else if (a == "--reps") o.reps = atoi(v);
        else if (a == "--cycle") o.cycle = atoi(v);
        else if (a == "--width") o.width = atoi(v);
        else if (a == "--height") o.height = atoi(v);
        else Fail(("unknown option " + a).c_str());
    }
    if (o.port <= 0 || o.user.empty()) Fail("--port and --user are required");
    if (o.cycle < 1) o.cycle = 1;
    // Whole cycles of the simulator's precomputed frames, so both sides get the same bytes.
    o.frames = std::max(o.cycle, (o.frames + o.cycle - 1) / o.cycle * o.cycle);
    return o;
}

// One logged-in connection whose descriptor is then used raw.
struct Login {
    RMConnection conn;
    int fd = -1;

    Login(const Options& o) {
        const char* pw = std::getenv("BMCSIM_PASSWORD");
        if (pw == nullptr) Fail("BMCSIM_PASSWORD not set");
        RMConnInfo_t ci{};
        std::snprintf(ci.ip, sizeof ci.ip, "127.0.0.1");
        ci.port = o.port;
        if (!conn.ConnKeepActive(ci)) Fail("handshake failed");
        Userinfo_t ui{};
        std::memcpy(ui.userName, o.user.data(), std::min(o.user.size(), sizeof ui.userName));
        std::memcpy(ui.passwd, pw, std::min(std::strlen(pw), sizeof ui.passwd));
        if (!conn.CheckVaildUser(ui)) Fail("login failed");
        auto* sock = dynamic_cast<TcpSocket*>(conn.ConnGetProctocl()->stream->streamSocket);
        if (sock == nullptr || sock->sockfd < 0) Fail("no socket");
        fd = sock->sockfd;
    }
};

// Reads messages until a framebuffer update; returns its payload length (payload in buf).
uint32_t ReadUpdate(int fd, std::vector<unsigned char>& buf) {
    for (;;) {
        unsigned char type;
        RecvAll(fd, &type, 1);
        if (type == 22) {  // keep-alive: one flag byte
            unsigned char f;
            RecvAll(fd, &f, 1);
            continue;
        }
        if (type != 0) Fail("unexpected message type (run the simulator with --keepalive 0, no cursor)");
        unsigned char h[23];
        RecvAll(fd, h, sizeof h);
        int32_t len = int32_t(BE32(h + 19));
        if (len < 0) len = 0;
        if (size_t(len) > buf.size()) buf.resize(size_t(len));
        RecvAll(fd, buf.data(), size_t(len));
        return uint32_t(len);
    }
}

void Request(int fd, bool incremental, int w, int h) {
    unsigned char m[10] = {3, (unsigned char)(incremental ? 1 : 0), 0, 0, 0, 0,
                           (unsigned char)(w >> 8), (unsigned char)w, (unsigned char)(h >> 8), (unsigned char)h};
    SendAll(fd, m, sizeof m);
}

}  // namespace

int main(int argc, char** argv) {
    Options o = Parse(argc, argv);
    Login login(o);
    const int fd = login.fd;

    std::vector<unsigned char> rx(kPayloadBufferSize);
    // The last `cycle` payloads, kept for the decoder (copied outside the timed part).
    std::vector<std::vector<unsigned char>> kept(size_t(o.cycle));

    // The frame loop's request sequence: the first requests are full (the resolution
    // change forces 15 more); in the tile case incremental ones follow.
    for (int i = 0; i < o.warmup; i++) {
        Request(fd, !o.whole && i >= 16, o.width, o.height);
        ReadUpdate(fd, rx);
    }

    std::vector<double> sockMs, decMs;
    uint64_t bytes = 0;
    std::vector<unsigned char> stream(kPayloadBufferSize);
    std::vector<unsigned char> frame(size_t(o.width) * size_t(o.height) * 4);
    std::vector<UpdateBlock> rects(kMaxUpdateBlocks);
    Decodeinfo di{0, 0, uint16_t(o.width), uint16_t(o.height), 89, 0, 0};
    HermonVideoDecoder dec(di, stream.data(), frame.data());
    dec.frameCapacity = frame.size();
    uint64_t blocks = 0;

    for (int rep = 0; rep < o.reps; rep++) {
        // (1) socket: request, then header and payload of the answer. The copy for (2) is
        // not timed and happens while no request is outstanding, as the decode does in the loop.
        Clock::duration sock{};
        for (int i = 0; i < o.frames; i++) {
            auto t0 = Clock::now();
            Request(fd, !o.whole, o.width, o.height);
            uint32_t len = ReadUpdate(fd, rx);
            sock += Clock::now() - t0;
            bytes += 24 + len;
            std::vector<unsigned char>& k = kept[size_t(i % o.cycle)];
            k.assign(rx.begin(), rx.begin() + len);
        }
        sockMs.push_back(Ms(sock) / o.frames);

        // (2) decoder on the same payloads, from the screen's payload buffer as in the loop.
        Clock::duration dect{};
        for (int i = 0; i < o.frames; i++) {
            const std::vector<unsigned char>& k = kept[size_t(i % o.cycle)];
            std::memcpy(stream.data(), k.data(), k.size());
            dec.payloadLength = uint32_t(k.size());
            dec.decodeInfo = di;
            UpdateBlocks_t b{0, rects.data()};
            auto t0 = Clock::now();
            bool ok = dec.Decode(b);
            dect += Clock::now() - t0;
            if (!ok) Fail("decode failed");
            blocks += b.count;
        }
        decMs.push_back(Ms(dect) / o.frames);
    }

    double s = Median(sockMs), d = Median(decMs);
    std::printf("parts mode=%s frames=%d reps=%d bytes_per_frame=%.0f blocks_per_frame=%.1f socket_ms=%.4f "
                "decode_ms=%.4f sum_ms=%.4f\n",
                o.whole ? "whole" : "tiles", o.frames, o.reps, double(bytes) / (double(o.frames) * o.reps),
                double(blocks) / (double(o.frames) * o.reps), s, d, s + d);
    for (int r = 0; r < o.reps; r++)
        std::printf("parts rep=%d socket_ms=%.4f decode_ms=%.4f\n", r, sockMs[size_t(r)], decMs[size_t(r)]);
    return 0;
}
