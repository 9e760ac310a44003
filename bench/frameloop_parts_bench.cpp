// The parts of the frame loop, each timed on its own against the simulator: (1) a plain
// socket reader that sends the same update requests as the frame loop and reads each
// answer raw into a buffer, parsing only the header's payload length; (2) the Hermon
// decoder run in-process on each payload that reader received. bench/frameloop.sh puts the
// sum next to the frame loop in the JVM and prints the ratio.
//
// Usage: frameloop_parts_bench --port N --user NAME --mode whole|tiles
//            [--frames N] [--warmup N] [--reps N] [--cycle N] [--width W --height H] [--serve]
// The password comes from the environment variable BMCSIM_PASSWORD. With --serve, one
// repetition runs per "run" line read from standard input (the frame-loop benchmark drives it).
#include <errno.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/ErrMsg.h"
#include "protocol/RMConnection.h"
#include "protocol/TcpSocket.h"
#include "video/HermonVideoDecoder.h"
#include "BenchStats.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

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
    bool serve = false;
};

Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--serve") {
            o.serve = true;
            continue;
        }
        if (i + 1 >= argc) Fail(("missing value for " + a).c_str());
        const char* v = argv[++i];
        if (a == "--port")
            o.port = atoi(v);
        else if (a == "--user")
            o.user = v;
        else if (a == "--mode")
            o.whole = std::string(v) == "whole";
        else if (a == "--frames")
            o.frames = atoi(v);
        else if (a == "--warmup")
            o.warmup = atoi(v);
        else if (a == "--reps")
            o.reps = atoi(v);
        else if (a == "--cycle")
            o.cycle = atoi(v);
        else if (a == "--width")
            o.width = atoi(v);
        else if (a == "--height")
            o.height = atoi(v);
        else
            Fail(("unknown option " + a).c_str());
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
// *firstByte is when the message's type byte arrived.
uint32_t ReadUpdate(int fd, std::vector<unsigned char>& buf, Clock::time_point* firstByte = nullptr) {
    for (;;) {
        unsigned char type;
        RecvAll(fd, &type, 1);
        if (firstByte != nullptr) *firstByte = Clock::now();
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
        // The decoder keeps a pointer into buf, so it is never reallocated.
        if (size_t(len) > buf.size()) Fail("payload larger than the screen's payload buffer");
        RecvAll(fd, buf.data(), size_t(len));
        return uint32_t(len);
    }
}

void Request(int fd, bool incremental, int w, int h) {
    unsigned char m[10] = {3,
                           (unsigned char)(incremental ? 1 : 0),
                           0,
                           0,
                           0,
                           0,
                           (unsigned char)(w >> 8),
                           (unsigned char)w,
                           (unsigned char)(h >> 8),
                           (unsigned char)h};
    SendAll(fd, m, sizeof m);
}

// The parts of one repetition of `frames` frames, each timed on its own: (1) the socket
// reader's request, wait and read of the answer; (2) the decoder on that payload, straight
// from the receive buffer, before the next request, as the frame loop orders them (so the
// simulator sits idle for as long as it does behind the frame loop, and the caches hold
// what they hold there). The decoder is also timed alone, back to back on the payloads of
// one cycle, for comparison.
class Parts {
public:
    explicit Parts(const Options& o)
        : o_(o),
          login_(o),
          rx_(kPayloadBufferSize),
          kept_(size_t(o.cycle)),
          stream_(kPayloadBufferSize),
          frame_(size_t(o.width) * size_t(o.height) * 4),
          rects_(kMaxUpdateBlocks),
          di_{0, 0, uint16_t(o.width), uint16_t(o.height), 89, 0, 0},
          live_(di_, rx_.data(), frame_.data()),
          alone_(di_, stream_.data(), frame_.data()) {
        live_.frameCapacity = alone_.frameCapacity = frame_.size();
        // The frame loop's request sequence: the first requests are full (the resolution
        // change forces 15 more); in the tile case incremental ones follow.
        for (int i = 0; i < o.warmup; i++) {
            Request(login_.fd, !o.whole && i >= 16, o.width, o.height);
            Decode(live_, ReadUpdate(login_.fd, rx_));
        }
        // One cycle of the simulator's payloads for the decoder alone.
        for (auto& k : kept_) {
            Request(login_.fd, !o.whole, o.width, o.height);
            uint32_t len = ReadUpdate(login_.fd, rx_);
            k.assign(rx_.begin(), rx_.begin() + len);
        }
    }

    struct Result {
        double socketMs, decodeMs, bytes, blocks;  // per frame
        double sendMs, waitMs;                     // parts of socketMs: the request; until the first byte
        double decodeAloneMs;
    };

    Result Run() {
        const int fd = login_.fd;
        uint64_t bytes = 0, blocks = 0;
        Clock::duration sock{}, send{}, wait{}, dec{};
        for (int i = 0; i < o_.frames; i++) {
            auto t0 = Clock::now();
            Request(fd, !o_.whole, o_.width, o_.height);
            auto t1 = Clock::now();
            Clock::time_point t2;
            uint32_t len = ReadUpdate(fd, rx_, &t2);
            auto t3 = Clock::now();
            blocks += Decode(live_, len);
            auto t4 = Clock::now();
            sock += t3 - t0;
            send += t1 - t0;
            wait += t2 - t1;
            dec += t4 - t3;
            bytes += 24 + len;
        }

        // The decoder alone, from the screen's payload buffer; the copy there is not timed.
        Clock::duration alone{};
        for (int i = 0; i < o_.frames; i++) {
            const std::vector<unsigned char>& k = kept_[size_t(i % o_.cycle)];
            std::memcpy(stream_.data(), k.data(), k.size());
            auto t0 = Clock::now();
            Decode(alone_, uint32_t(k.size()));
            alone += Clock::now() - t0;
        }
        double f = o_.frames;
        return {Ms(sock) / f, Ms(dec) / f,  double(bytes) / f, double(blocks) / f,
                Ms(send) / f, Ms(wait) / f, Ms(alone) / f};
    }

private:
    // Returns the number of blocks decoded.
    uint64_t Decode(HermonVideoDecoder& d, uint32_t len) {
        d.payloadLength = len;
        d.decodeInfo = di_;
        UpdateBlocks_t b{0, rects_.data()};
        if (!d.Decode(b)) Fail("decode failed");
        return b.count;
    }

    const Options& o_;
    Login login_;
    std::vector<unsigned char> rx_;
    std::vector<std::vector<unsigned char>> kept_;
    std::vector<unsigned char> stream_;
    std::vector<unsigned char> frame_;
    std::vector<UpdateBlock> rects_;
    Decodeinfo di_;
    HermonVideoDecoder live_;   // reads rx_
    HermonVideoDecoder alone_;  // reads stream_
};

void Print(const char* head, const Parts::Result& r) {
    std::printf(
        "%s bytes_per_frame=%.0f blocks_per_frame=%.1f socket_ms=%.4f decode_ms=%.4f sum_ms=%.4f "
        "send_ms=%.4f wait_ms=%.4f read_ms=%.4f decode_alone_ms=%.4f\n",
        head, r.bytes, r.blocks, r.socketMs, r.decodeMs, r.socketMs + r.decodeMs, r.sendMs, r.waitMs,
        r.socketMs - r.sendMs - r.waitMs, r.decodeAloneMs);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    Options o = Parse(argc, argv);
    Parts parts(o);

    if (o.serve) {
        // Driven by the frame-loop benchmark: one repetition per "run" line on standard input,
        // so that the two alternate under the same machine load.
        std::printf("ready\n");
        std::fflush(stdout);
        char line[64];
        while (std::fgets(line, sizeof line, stdin) != nullptr) {
            if (std::strncmp(line, "run", 3) != 0) break;
            Print("parts", parts.Run());
        }
        return 0;
    }

    std::vector<double> sockMs, decMs, aloneMs;
    Parts::Result last{};
    for (int rep = 0; rep < o.reps; rep++) {
        last = parts.Run();
        sockMs.push_back(last.socketMs);
        decMs.push_back(last.decodeMs);
        aloneMs.push_back(last.decodeAloneMs);
        char head[32];
        std::snprintf(head, sizeof head, "parts rep=%d", rep);
        Print(head, last);
    }
    // Breakdown fields stay those of the last repetition.
    last.socketMs = benchstats::Median(sockMs);
    last.decodeMs = benchstats::Median(decMs);
    last.decodeAloneMs = benchstats::Median(aloneMs);
    std::printf("median of %d reps of %d frames (%s):\n", o.reps, o.frames, o.whole ? "whole frames" : "tiles");
    Print("parts", last);
    return 0;
}
