// AST2100 frame decode against libjpeg-turbo decompressing the JPEG that holds the same
// quantised coefficients (fast IDCT, fast upsampling, 32-bit pixels), measured in the
// same run. Prints time per frame and the ratio ours / libjpeg-turbo for each case.
//
// Both sides produce the same pixels: the JPEG's own size (the image rounded to the block
// size, 1920x1088 in 4:2:0), which is also what our decoder fills. The peer is checked to
// decode at scale 1/1; asking it for fewer rows than the JPEG has would make it pick a
// scaled IDCT, a slower and different piece of work.
//
//   ast2100_bench [reps] [--dump DIR] [--only TEXT] [--profile]
//   --dump DIR   writes each case's JPEG into DIR (for tjbench)
//   --only TEXT  runs the cases whose name contains TEXT
//   --profile    runs only our fast path, reps times per case (for perf)
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "encoders/Ast2100Encoder.h"
#include "video/DecoderRecords.h"
#include "video/RMDecoder.h"
#include "video/ast/ast2100.h"
#include "video/ast/ast_jpeg.h"
#include "BenchStats.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

const char* SubsampName(int s) { return s == TJSAMP_444 ? "444" : s == TJSAMP_420 ? "420" : "other"; }

// libjpeg-turbo decoding one JPEG at its own size into 32-bit pixels.
struct Peer {
    tjhandle tj;
    const std::vector<uint8_t>* jpg = nullptr;
    int w = 0, h = 0, subsamp = -1;
    std::vector<uint8_t> out;

    explicit Peer(tjhandle t) : tj(t) {}
    bool Load(const std::vector<uint8_t>& j) {
        jpg = &j;
        int cs = 0;
        if (tjDecompressHeader3(tj, j.data(), j.size(), &w, &h, &subsamp, &cs) != 0) {
            fprintf(stderr, "tjDecompressHeader3: %s\n", tjGetErrorStr2(tj));
            return false;
        }
        // The scaled size for the requested output must be the JPEG's own: scale 1/1.
        const tjscalingfactor one{1, 1};
        if (TJSCALED(w, one) != w || TJSCALED(h, one) != h) return false;
        out.assign(size_t(w) * h * 4, 0);
        return true;
    }
    double Run() {
        auto t0 = Clock::now();
        int r = tjDecompress2(tj, jpg->data(), jpg->size(), out.data(), w, w * 4, h, TJPF_BGRX,
                              TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE);
        auto t1 = Clock::now();
        if (r != 0) fprintf(stderr, "tjDecompress2: %s\n", tjGetErrorStr2(tj));
        return Ms(t0, t1);
    }
};

struct Case {
    const char* name;
    int kind;
    bool yuv420;
    bool vq;
    int lumaSel, chromaSel;
};

void Dump(const char* dir, const std::string& name, const std::vector<uint8_t>& jpg) {
    if (!dir) return;
    std::string path = std::string(dir) + "/" + name + ".jpg";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f || fwrite(jpg.data(), 1, jpg.size(), f) != jpg.size()) fprintf(stderr, "cannot write %s\n", path.c_str());
    if (f) fclose(f);
}

std::string FileName(const char* label) {
    std::string s;
    for (const char* p = label; *p && *p != '('; p++) {
        if (*p == ' ') {
            if (!s.empty() && s.back() != '_') s += '_';
        } else if (*p == '/') {
            s += '-';
        } else if (*p != ':' && *p != '+') {
            s += *p;
        }
    }
    while (!s.empty() && s.back() == '_') s.pop_back();
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    const int W = 1920, H = 1080;
    int reps = 21;
    const char* dumpDir = nullptr;
    const char* only = nullptr;
    bool profile = false;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--dump") && i + 1 < argc)
            dumpDir = argv[++i];
        else if (!strcmp(argv[i], "--only") && i + 1 < argc)
            only = argv[++i];
        else if (!strcmp(argv[i], "--profile"))
            profile = true;
        else
            reps = std::max(3, atoi(argv[i]));
    }
    const Case cases[] = {
        {"photo   4:4:4 4/4", 0, false, false, 4, 4},
        {"photo   4:2:0 4/4", 0, true, false, 4, 4},
        {"desktop 4:4:4 4/4", 1, false, false, 4, 4},
        {"desktop 4:2:0 4/4", 1, true, false, 4, 4},
        {"desktop 4:4:4 4/4 +VQ (JPEG has those blocks DCT-coded)", 1, false, true, 4, 4},
        {"hq desktop 4:4:4 7/7", 1, false, false, 7, 7},
        {"hq desktop 4:2:0 7/5", 1, true, false, 7, 5},
    };
    std::vector<uint8_t> stream(kPayloadBufferSize), frame(size_t(W) * (H + 16) * 4);
    std::vector<UpdateBlock> rects(kMaxUpdateBlocks);
    ast2100* dec = new ast2100(stream.data(), frame.data());
    printf("ast2100 object: %zu bytes (+ fast-path tables %zu bytes); fast path %s\n", sizeof(ast2100),
           ast2100::FastTablesBytes(), ast2100::FastPathSupported() ? "on" : "off (CPU lacks it)");
    printf("times: median per frame; ratio: median of ours / libjpeg-turbo over alternating runs\n");
    printf("both sides write the pixels of the JPEG's own size (column 'out'), libjpeg-turbo at scale 1/1\n");
    printf("%-58s %8s %10s %10s %10s %10s %7s\n", "case (1920x1080 image, selectors luma/chroma)", "payload", "out",
           "ours ms", "plain ms", "tj ms", "ratio");
    tjhandle tj = tjInitDecompress();
    Peer peer(tj);
    int failures = 0;
    for (const Case& c : cases) {
        if (only && !strstr(c.name, only)) continue;
        bmcsim::Ast2100Options o;
        o.yuv420 = c.yuv420;
        o.vq = c.vq;
        o.lumaSel = c.lumaSel;
        o.chromaSel = c.chromaSel;
        bmcsim::Ast2100Encoder enc(o);
        bmcsim::Image img = bmcsim::Ast2100TestImage(c.kind, W, H, 11);
        std::vector<uint8_t> payload = enc.encode(img, nullptr);
        const std::vector<uint8_t>& jpg = enc.jpeg(0);
        const int bs = enc.blockSize();
        const int outW = (W + bs - 1) / bs * bs, outH = (H + bs - 1) / bs * bs;
        if (!peer.Load(jpg) || peer.w != outW || peer.h != outH ||
            peer.subsamp != (c.yuv420 ? TJSAMP_420 : TJSAMP_444)) {
            fprintf(stderr, "%s: JPEG is %dx%d %s, ours fills %dx%d\n", c.name, peer.w, peer.h,
                    SubsampName(peer.subsamp), outW, outH);
            failures++;
            continue;
        }
        Dump(dumpDir, FileName(c.name), jpg);
        memcpy(stream.data(), payload.data(), payload.size());
        ASTDecodeInfo info{};
        info.width = W;
        info.height = H;
        info.payloadLength = uint32_t(payload.size());
        info.frameCapacity = frame.size();
        auto runOurs = [&](ast2100::Path p) {
            dec->SetPath(p);
            UpdateBlocks_t b{0, rects.data()};
            auto t0 = Clock::now();
            int r = dec->decode(info, b);
            auto t1 = Clock::now();
            if (r != 1) fprintf(stderr, "decode failed\n");
            return Ms(t0, t1);
        };
        const ast2100::Path best = ast2100::FastPathSupported() ? ast2100::kFast : ast2100::kReference;
        if (profile) {
            std::vector<double> ours;
            for (int i = 0; i < reps; i++) ours.push_back(runOurs(best));
            printf("%-58s %7zuK %10s %10.3f\n", c.name, payload.size() / 1024, "", benchstats::Median(ours));
            continue;
        }
        for (int i = 0; i < 3; i++) runOurs(best), runOurs(ast2100::kReference), peer.Run();  // warm up
        // Ours and theirs alternate, so each ratio compares runs made moments apart; the
        // median of those ratios is what is reported.
        std::vector<double> ours, plain, theirs, ratios;
        for (int i = 0; i < reps; i++) {
            ours.push_back(runOurs(best));
            theirs.push_back(peer.Run());
            ratios.push_back(ours.back() / theirs.back());
            if (i % 3 == 0) plain.push_back(runOurs(ast2100::kReference));
        }
        double a = benchstats::Median(ours), p = benchstats::Median(plain), t = benchstats::Median(theirs);
        char out[32];
        snprintf(out, sizeof out, "%dx%d", outW, outH);
        printf("%-58s %7zuK %10s %10.3f %10.3f %10.3f %7.3f\n", c.name, payload.size() / 1024, out, a, p, t,
               benchstats::Median(ratios));
    }
    // Encoding 88 (plain decoder only), 4:2:0 by format: 16x16 blocks, 1920x1088 out.
    printf("%-58s %8s %10s %10s %10s %10s %7s\n", "encoding 88 (1920x1080 image, normal selector 4)", "payload", "out",
           "ours ms", "", "tj ms", "ratio");
    ast_jpeg* jdec = new ast_jpeg(stream.data(), frame.data());
    for (int kind = 0; kind < 2 && !profile; kind++) {
        bmcsim::AstJpegOptions o;
        bmcsim::AstJpegEncoder enc(o);
        std::vector<uint8_t> payload = enc.encode(bmcsim::Ast2100TestImage(kind, W, H, 11), nullptr);
        const char* name = kind ? "88 desktop 4:2:0" : "88 photo   4:2:0";
        if (only && !strstr(name, only)) continue;
        if (!peer.Load(enc.jpeg(0)) || peer.w != W || peer.h != (H + 15) / 16 * 16) {
            fprintf(stderr, "%s: JPEG is %dx%d\n", name, peer.w, peer.h);
            failures++;
            continue;
        }
        Dump(dumpDir, FileName(name), enc.jpeg(0));
        memcpy(stream.data(), payload.data(), payload.size());
        ASTDecodeInfo info{};
        info.encoding = 88;
        info.width = W;
        info.height = H;
        info.payloadLength = uint32_t(payload.size());
        info.frameCapacity = frame.size();
        std::vector<double> ours, theirs, ratios;
        for (int i = 0; i < reps / 2 + 3; i++) {
            UpdateBlocks_t b{0, rects.data()};
            auto t0 = Clock::now();
            jdec->decode(info, b);
            auto t1 = Clock::now();
            double t = peer.Run();
            if (i >= 3) {
                ours.push_back(Ms(t0, t1));
                theirs.push_back(t);
                ratios.push_back(ours.back() / theirs.back());
            }
        }
        char out[32];
        snprintf(out, sizeof out, "%dx%d", peer.w, peer.h);
        printf("%-58s %7zuK %10s %10.3f %10s %10.3f %7.3f\n", name, payload.size() / 1024, out,
               benchstats::Median(ours), "", benchstats::Median(theirs), benchstats::Median(ratios));
    }
    delete jdec;
    tjDestroy(tj);
    delete dec;
    return failures ? 1 : 0;
}
