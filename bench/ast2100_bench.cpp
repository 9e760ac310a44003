// AST2100 frame decode against libjpeg-turbo decompressing the JPEG that holds the same
// quantised coefficients (fast IDCT, fast upsampling, 32-bit pixels), measured in the
// same run. Prints time per frame and the ratio ours / libjpeg-turbo for each case.
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "encoders/Ast2100Encoder.h"
#include "video/DecoderRecords.h"
#include "video/RMDecoder.h"
#include "video/ast/ast2100.h"
#include "video/ast/ast_jpeg.h"

namespace {

using Clock = std::chrono::steady_clock;

double MedianMs(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Case {
    const char* name;
    int kind;
    bool yuv420;
    bool vq;
};

}  // namespace

int main(int argc, char** argv) {
    const int W = 1920, H = 1080;
    int reps = argc > 1 ? atoi(argv[1]) : 21;
    const Case cases[] = {
        {"photo   4:4:4", 0, false, false},
        {"photo   4:2:0", 0, true, false},
        {"desktop 4:4:4", 1, false, false},
        {"desktop 4:2:0", 1, true, false},
        {"desktop 4:4:4 +VQ (JPEG has those blocks DCT-coded)", 1, false, true},
    };
    std::vector<uint8_t> stream(kPayloadBufferSize), frame(size_t(W) * (H + 16) * 4), rgbx(size_t(W) * H * 4);
    std::vector<UpdateBlock> rects(kMaxUpdateBlocks);
    ast2100* dec = new ast2100(stream.data(), frame.data());
    printf("ast2100 object: %zu bytes (+ fast-path tables %zu bytes); fast path %s\n", sizeof(ast2100),
           ast2100::FastTablesBytes(), ast2100::FastPathSupported() ? "on" : "off (CPU lacks it)");
    printf("times: median per frame; ratio: median of ours / libjpeg-turbo over alternating runs\n");
    printf("%-52s %8s %10s %10s %10s %7s\n", "case (1920x1080, selectors 4/4)", "payload", "ours ms", "plain ms",
           "tj ms", "ratio");
    tjhandle tj = tjInitDecompress();
    for (const Case& c : cases) {
        bmcsim::Ast2100Options o;
        o.yuv420 = c.yuv420;
        o.vq = c.vq;
        bmcsim::Ast2100Encoder enc(o);
        bmcsim::Image img = bmcsim::Ast2100TestImage(c.kind, W, H, 11);
        std::vector<uint8_t> payload = enc.encode(img, nullptr);
        const std::vector<uint8_t>& jpg = enc.jpeg(0);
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
            return std::chrono::duration<double, std::milli>(t1 - t0).count();
        };
        auto runTj = [&]() {
            auto t0 = Clock::now();
            int r = tjDecompress2(tj, jpg.data(), jpg.size(), rgbx.data(), W, 0, H, TJPF_BGRX,
                                  TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE);
            auto t1 = Clock::now();
            if (r != 0) fprintf(stderr, "tjDecompress2: %s\n", tjGetErrorStr2(tj));
            return std::chrono::duration<double, std::milli>(t1 - t0).count();
        };
        const ast2100::Path best = ast2100::FastPathSupported() ? ast2100::kFast : ast2100::kReference;
        for (int i = 0; i < 3; i++) runOurs(best), runOurs(ast2100::kReference), runTj();  // warm up
        // Ours and theirs alternate, so each ratio compares runs made moments apart; the
        // median of those ratios is what is reported.
        std::vector<double> ours, plain, theirs, ratios;
        for (int i = 0; i < reps; i++) {
            ours.push_back(runOurs(best));
            theirs.push_back(runTj());
            ratios.push_back(ours.back() / theirs.back());
            if (i % 3 == 0) plain.push_back(runOurs(ast2100::kReference));
        }
        double a = MedianMs(ours), p = MedianMs(plain), t = MedianMs(theirs);
        printf("%-52s %7zuK %10.3f %10.3f %10.3f %7.3f\n", c.name, payload.size() / 1024, a, p, t, MedianMs(ratios));
    }
    // Encoding 88 (plain decoder only), 4:2:0 by format.
    printf("%-52s %8s %10s %10s %10s %7s\n", "encoding 88 (1920x1080, normal selector 4)", "payload", "ours ms", "",
           "tj ms", "ratio");
    ast_jpeg* jdec = new ast_jpeg(stream.data(), frame.data());
    for (int kind = 0; kind < 2; kind++) {
        bmcsim::AstJpegOptions o;
        bmcsim::AstJpegEncoder enc(o);
        std::vector<uint8_t> payload = enc.encode(bmcsim::Ast2100TestImage(kind, W, H, 11), nullptr);
        const std::vector<uint8_t>& jpg = enc.jpeg(0);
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
            tjDecompress2(tj, jpg.data(), jpg.size(), rgbx.data(), W, 0, H, TJPF_BGRX, TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE);
            auto t2 = Clock::now();
            if (i >= 3) {
                ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
                theirs.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
                ratios.push_back(ours.back() / theirs.back());
            }
        }
        double a = MedianMs(ours), t = MedianMs(theirs);
        printf("%-52s %7zuK %10.3f %10s %10.3f %7.3f\n", kind ? "desktop 4:2:0" : "photo   4:2:0", payload.size() / 1024,
               a, "", t, MedianMs(ratios));
    }
    delete jdec;
    tjDestroy(tj);
    delete dec;
    return 0;
}
