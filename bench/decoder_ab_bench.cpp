// Two builds of the AST2100 decoder against each other, interleaved frame by frame in one
// process, so that a noisy machine slows both alike: for weighing a change of a percent or
// two, which the end-to-end benchmarks cannot resolve here. Each side is a copy of
// libcorvaneconsole.so (build one, copy it away, build the other); both decode the same
// 1920x1080 frames into frame buffers of their own, and the pictures must come out equal.
//
// Usage: decoder_ab_bench A.so B.so [CASE [REPS]]
//   CASE: hq420 (default), hq444, p420, p444: the content cases of bench/frameloop_ast.sh
// Prints ms per frame of each side and B/A: the median over repetitions of the ratio of
// the two sides' time for the same 8 frames (the same build on both sides gives about 1.0).
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "encoders/Ast2100Encoder.h"
#include "video/RMDecoder.h"
#include "video/ast/ASTDecode.h"

namespace {

// The decoder's constructor and decode, called through the library's own symbols so that
// each side runs the code of its own build.
using Ctor = void (*)(void*, unsigned char*, unsigned char*);
using DecodeFn = int (*)(void*, ASTDecodeInfo&, UpdateBlocks_t&);

struct Side {
    Ctor ctor = nullptr;
    DecodeFn decode = nullptr;
    void* object = nullptr;  // room for the decoder as either build lays it out
    std::vector<uint8_t> stream, frame;
};

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "decoder_ab_bench: %s\n", what.c_str());
    std::exit(1);
}

constexpr size_t kObjectRoom = 1 << 20;

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) Fail("usage: decoder_ab_bench A.so B.so [hq420|hq444|p420|p444 [REPS]]");
    const std::string content = argc > 3 ? argv[3] : "hq420";
    const int reps = argc > 4 ? std::max(3, std::atoi(argv[4])) : 30;
    const int width = 1920, height = 1080, cycle = 8;

    Side sides[2];
    for (int i = 0; i < 2; i++) {
        void* lib = dlopen(argv[1 + i], RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) Fail(dlerror());
        sides[i].ctor = reinterpret_cast<Ctor>(dlsym(lib, "_ZN7ast2100C1EPhS0_"));
        sides[i].decode =
            reinterpret_cast<DecodeFn>(dlsym(lib, "_ZN7ast21006decodeER13ASTDecodeInfoR14UpdateBlocks_t"));
        if (sides[i].ctor == nullptr || sides[i].decode == nullptr)
            Fail(std::string(argv[1 + i]) + ": no ast2100 decoder");
        sides[i].stream.resize(kPayloadBufferSize);
        sides[i].frame.resize(size_t(width) * (height + 16) * 4);
        sides[i].object = std::aligned_alloc(64, kObjectRoom);
        std::memset(sides[i].object, 0, kObjectRoom);
        sides[i].ctor(sides[i].object, sides[i].stream.data(), sides[i].frame.data());
    }

    bmcsim::Ast2100Options o;
    o.vq = false;
    int kind = 1;  // desktop-like
    if (content == "hq420") {
        o.yuv420 = true, o.lumaSel = 7, o.chromaSel = 5;
    } else if (content == "hq444") {
        o.yuv420 = false, o.lumaSel = 7, o.chromaSel = 7;
    } else if (content == "p420") {
        o.yuv420 = true, o.lumaSel = 4, o.chromaSel = 4, kind = 0;
    } else if (content == "p444") {
        o.yuv420 = false, o.lumaSel = 4, o.chromaSel = 4, kind = 0;
    } else {
        Fail("no case " + content);
    }
    bmcsim::Ast2100Encoder enc(o);
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < cycle; i++)
        frames.push_back(enc.encode(bmcsim::Ast2100TestImage(kind, width, height, uint32_t(i + 1)), nullptr));

    std::vector<UpdateBlock> rects(kMaxUpdateBlocks);
    double total[2] = {0, 0};
    std::vector<double> ratios;
    for (int r = 0; r < reps; r++) {
        double t[2] = {0, 0};
        for (int f = 0; f < cycle; f++) {
            for (int k = 0; k < 2; k++) {
                const int s = (r + f) % 2 ? k : 1 - k;  // who goes first alternates
                Side& side = sides[s];
                const std::vector<uint8_t>& p = frames[size_t(f)];
                std::memcpy(side.stream.data(), p.data(), p.size());
                ASTDecodeInfo info{};
                info.encoding = 87;
                info.width = uint16_t(width);
                info.height = uint16_t(height);
                info.payloadLength = uint32_t(p.size());
                info.frameCapacity = side.frame.size();
                UpdateBlocks_t blocks{0, rects.data()};
                const auto t0 = std::chrono::steady_clock::now();
                if (side.decode(side.object, info, blocks) != 1) Fail("a side failed to decode a frame");
                const double ms =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
                t[s] += ms;
                total[s] += ms;
            }
        }
        ratios.push_back(t[1] / t[0]);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("%s: A %.3f ms, B %.3f ms per frame; B/A median %.4f (quartiles %.4f, %.4f) over %d repetitions\n",
                content.c_str(), total[0] / reps / cycle, total[1] / reps / cycle, ratios[ratios.size() / 2],
                ratios[ratios.size() / 4], ratios[ratios.size() * 3 / 4], reps);
    if (sides[0].frame != sides[1].frame) Fail("the two builds give different pictures");
    return 0;
}
