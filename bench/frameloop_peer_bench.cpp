// The peer of the AST frame-loop benchmark (bench/frameloop_ast.sh): libjpeg-turbo
// decoding, at full size, the JPEGs that hold the same quantised coefficients as the frames
// the simulator serves. It rebuilds those frames as the simulator does for
// --precompute-content (test image variant i + 1 for frame i of the cycle) with the same
// encoder and options. Each repetition also times our decoder alone on the same payloads,
// in this process, as the ceiling the frame loop can reach.
//
// Usage: frameloop_peer_bench --encoding ast2100|astjpeg [--enc-opt KEY=VALUE ...]
//            --content photo|desktop [--width W --height H] [--cycle N] [--frames N] [--serve]
//            [--dump DIR]
// Without --serve it prints one repetition; with it, one per "run" line read from standard
// input: "peer tj_ms=... ours_decode_ms=... jpeg_w=... jpeg_h=...". --dump writes the cycle's
// JPEGs as DIR/frame-N.jpg (for tjbench) first. --library SO also times the decoder of that
// copy of libcorvaneconsole.so (lib_decode_ms): the very machine code the JVM runs, here
// without a JVM, so code placement and the JVM's surroundings can be told apart.
// sock_decode_ms: our decoder on payloads that came through a loopback TCP socket (the kernel
// wrote them into the stream buffer, as in the frame loop) instead of a memcpy.
// --batch N --pause-ms M pauses M ms (untimed) before every N frames of each side, as the
// queued-frame harness waits for its batches, so that both start batches with the same caches.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "encoders/Ast2100Encoder.h"
#include "encoders/VideoEncoder.h"
#include "video/DecoderRecords.h"
#include "video/RMDecoder.h"
#include "video/ast/ast2100.h"
#include "video/ast/ast_jpeg.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "frameloop_peer_bench: %s\n", what.c_str());
    std::exit(1);
}

struct Frame {
    std::vector<uint8_t> payload, jpeg;
};

}  // namespace

int main(int argc, char** argv) {
    std::string encoding, content, dump, library;
    bmcsim::EncoderOptions opts;
    int width = 1920, height = 1080, cycle = 8, frames = 64, batch = 0, pauseMs = 0;
    bool serve = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--serve") {
            serve = true;
            continue;
        }
        if (i + 1 >= argc) Fail("missing value for " + a);
        std::string v = argv[++i];
        if (a == "--encoding")
            encoding = v;
        else if (a == "--enc-opt") {
            auto eq = v.find('=');
            if (eq == std::string::npos) Fail("--enc-opt wants KEY=VALUE");
            opts[v.substr(0, eq)] = v.substr(eq + 1);
        } else if (a == "--content")
            content = v;
        else if (a == "--width")
            width = atoi(v.c_str());
        else if (a == "--height")
            height = atoi(v.c_str());
        else if (a == "--cycle")
            cycle = std::max(1, atoi(v.c_str()));
        else if (a == "--frames")
            frames = std::max(1, atoi(v.c_str()));
        else if (a == "--dump")
            dump = v;
        else if (a == "--library")
            library = v;
        else if (a == "--batch")
            batch = std::max(0, atoi(v.c_str()));
        else if (a == "--pause-ms")
            pauseMs = std::max(0, atoi(v.c_str()));
        else
            Fail("unknown option " + a);
    }
    if (content != "photo" && content != "desktop") Fail("--content photo|desktop is required");
    if (width < 16 || height < 16 || width > 4096 || height > 4096) Fail("bad size");
    std::unique_ptr<bmcsim::VideoEncoder> enc;
    try {
        enc = bmcsim::CreateEncoder(encoding, opts);
    } catch (const std::exception& e) {
        Fail(e.what());
    }
    auto* e87 = dynamic_cast<bmcsim::Ast2100Encoder*>(enc.get());
    auto* e88 = dynamic_cast<bmcsim::AstJpegEncoder*>(enc.get());
    if (!e87 && !e88) Fail("encoding must be ast2100 or astjpeg");

    tjhandle tj = tjInitDecompress();
    std::vector<Frame> cyc(static_cast<size_t>(cycle));
    int jw = 0, jh = 0;
    for (int i = 0; i < cycle; i++) {
        bmcsim::Image img = bmcsim::Ast2100TestImage(content == "photo" ? 0 : 1, width, height, uint32_t(i + 1));
        cyc[size_t(i)].payload = enc->encode(img, nullptr);
        cyc[size_t(i)].jpeg = e87 ? e87->jpeg(0) : e88->jpeg(0);
        int w = 0, h = 0, ss = 0, cs = 0;
        const std::vector<uint8_t>& j = cyc[size_t(i)].jpeg;
        if (j.empty() || tjDecompressHeader3(tj, j.data(), j.size(), &w, &h, &ss, &cs) != 0)
            Fail("no JPEG for the frame (VQ blocks only?)");
        const int bs = (e87 && !e87->options().yuv420) ? 8 : 16;
        // Full size: the JPEG is the frame rounded to the block size, which is what our
        // decoder fills too, so neither side scales.
        if (w != (width + bs - 1) / bs * bs || h != (height + bs - 1) / bs * bs)
            Fail("JPEG size differs from the frame");
        jw = w, jh = h;
        if (!dump.empty()) {
            std::string path = dump + "/frame-" + std::to_string(i) + ".jpg";
            FILE* f = std::fopen(path.c_str(), "wb");
            if (f == nullptr || std::fwrite(j.data(), 1, j.size(), f) != j.size() || std::fclose(f) != 0)
                Fail("cannot write " + path);
        }
    }
    std::vector<uint8_t> out(size_t(jw) * jh * 4);
    std::vector<uint8_t> stream(kPayloadBufferSize), frame(size_t(jw) * (jh + 16) * 4);
    std::vector<UpdateBlock> rects(kMaxUpdateBlocks);
    std::unique_ptr<ast2100> d87;
    std::unique_ptr<ast_jpeg> d88;
    ASTDecode* dec;
    if (e87)
        dec = (d87 = std::make_unique<ast2100>(stream.data(), frame.data())).get();
    else
        dec = (d88 = std::make_unique<ast_jpeg>(stream.data(), frame.data())).get();

    auto pause = [&](int i) {
        if (batch > 0 && pauseMs > 0 && i % batch == 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    };
    auto runTj = [&]() {
        double total = 0;
        for (int i = 0; i < frames; i++) {
            pause(i);
            const std::vector<uint8_t>& j = cyc[size_t(i % cycle)].jpeg;
            auto t0 = Clock::now();
            if (tjDecompress2(tj, j.data(), j.size(), out.data(), jw, jw * 4, jh, TJPF_BGRX,
                              TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE) != 0)
                Fail(std::string("tjDecompress2: ") + tjGetErrorStr2(tj));
            total += Ms(t0, Clock::now());
        }
        return total / frames;
    };
    auto runOurs = [&]() {
        double total = 0;
        for (int i = 0; i < frames; i++) {
            pause(i);
            const std::vector<uint8_t>& p = cyc[size_t(i % cycle)].payload;
            if (p.size() > stream.size()) Fail("payload too large");
            memcpy(stream.data(), p.data(), p.size());  // the copy stands for the socket read: not timed
            ASTDecodeInfo info{};
            info.encoding = e87 ? 87 : 88;
            info.width = uint16_t(width);
            info.height = uint16_t(height);
            info.payloadLength = uint32_t(p.size());
            info.frameCapacity = frame.size();
            UpdateBlocks_t b{0, rects.data()};
            auto t0 = Clock::now();
            if (dec->decode(info, b) != 1) Fail("our decoder failed on the payload");
            total += Ms(t0, Clock::now());
        }
        return total / frames;
    };
    // The library's own decoder, called through its symbols.
    using Ctor = void (*)(void*, unsigned char*, unsigned char*);
    using DecodeFn = int (*)(void*, ASTDecodeInfo&, UpdateBlocks_t&);
    Ctor libCtor = nullptr;
    DecodeFn libDecode = nullptr;
    void* libObject = nullptr;
    std::vector<uint8_t> libStream, libFrame;
    if (!library.empty()) {
        void* lib = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) Fail(dlerror());
        libCtor = reinterpret_cast<Ctor>(dlsym(lib, e87 ? "_ZN7ast2100C1EPhS0_" : "_ZN8ast_jpegC1EPhS0_"));
        libDecode =
            reinterpret_cast<DecodeFn>(dlsym(lib, e87 ? "_ZN7ast21006decodeER13ASTDecodeInfoR14UpdateBlocks_t"
                                                      : "_ZN8ast_jpeg6decodeER13ASTDecodeInfoR14UpdateBlocks_t"));
        if (libCtor == nullptr || libDecode == nullptr) Fail(library + ": no decoder symbols");
        libStream.resize(kPayloadBufferSize);
        libFrame.resize(frame.size());
        libObject = std::aligned_alloc(64, size_t(1) << 20);  // room for the object as that build lays it out
        std::memset(libObject, 0, size_t(1) << 20);
        libCtor(libObject, libStream.data(), libFrame.data());
    }
    auto runLib = [&]() {
        if (libDecode == nullptr) return 0.0;
        double total = 0;
        for (int i = 0; i < frames; i++) {
            pause(i);
            const std::vector<uint8_t>& p = cyc[size_t(i % cycle)].payload;
            memcpy(libStream.data(), p.data(), p.size());
            ASTDecodeInfo info{};
            info.encoding = e87 ? 87 : 88;
            info.width = uint16_t(width);
            info.height = uint16_t(height);
            info.payloadLength = uint32_t(p.size());
            info.frameCapacity = libFrame.size();
            UpdateBlocks_t b{0, rects.data()};
            auto t0 = Clock::now();
            if (libDecode(libObject, info, b) != 1) Fail("the library's decoder failed on the payload");
            total += Ms(t0, Clock::now());
        }
        return total / frames;
    };
    // A loopback connection to this process: each payload is sent, then received into the
    // stream buffer, untimed.
    int tx = -1, rx = -1;
    {
        int l = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t al = sizeof a;
        if (l < 0 || bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 1) != 0 ||
            getsockname(l, reinterpret_cast<sockaddr*>(&a), &al) != 0)
            Fail("loopback listener");
        tx = socket(AF_INET, SOCK_STREAM, 0);
        int big = 4 << 20;
        setsockopt(tx, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
        if (connect(tx, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Fail("loopback connect");
        rx = accept(l, nullptr, nullptr);
        setsockopt(rx, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        close(l);
        if (rx < 0) Fail("loopback accept");
    }
    auto runSock = [&]() {
        double total = 0;
        for (int i = 0; i < frames; i++) {
            pause(i);
            const std::vector<uint8_t>& p = cyc[size_t(i % cycle)].payload;
            size_t sent = 0, got = 0;
            while (got < p.size()) {
                if (sent < p.size()) {
                    ssize_t n = send(tx, p.data() + sent, p.size() - sent, MSG_DONTWAIT);
                    if (n > 0) sent += size_t(n);
                }
                ssize_t n = recv(rx, stream.data() + got, p.size() - got, sent < p.size() ? MSG_DONTWAIT : 0);
                if (n > 0) got += size_t(n);
            }
            ASTDecodeInfo info{};
            info.encoding = e87 ? 87 : 88;
            info.width = uint16_t(width);
            info.height = uint16_t(height);
            info.payloadLength = uint32_t(p.size());
            info.frameCapacity = frame.size();
            UpdateBlocks_t b{0, rects.data()};
            auto t0 = Clock::now();
            if (dec->decode(info, b) != 1) Fail("our decoder failed on the payload");
            total += Ms(t0, Clock::now());
        }
        return total / frames;
    };
    runTj(), runOurs(), runLib(), runSock();  // warm up
    auto one = [&]() {
        double t = runTj(), o = runOurs(), l = runLib(), k = runSock();
        std::printf(
            "peer tj_ms=%.4f ours_decode_ms=%.4f lib_decode_ms=%.4f sock_decode_ms=%.4f jpeg_w=%d jpeg_h=%d "
            "payload_bytes=%zu\n",
            t, o, l, k, jw, jh, cyc[0].payload.size());
        std::fflush(stdout);
    };
    if (!serve) {
        one();
    } else {
        std::printf("ready\n");
        std::fflush(stdout);
        char line[64];
        while (std::fgets(line, sizeof line, stdin) != nullptr)
            if (std::strncmp(line, "run", 3) == 0) one();
    }
    tjDestroy(tj);
    return 0;
}
