// Encoding 88 frame decode against libjpeg-turbo decompressing the JPEG that holds the same
// quantised coefficients (1920x1088 4:2:0, fast IDCT, fast upsampling, 32-bit pixels, no
// scaling), measured in the same run. Both write 1920x1088 pixels of 4 bytes.
// Usage: ast_jpeg_bench [REPS [DIR]]  (DIR: also write each case's JPEG there, for tjbench)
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
#include "video/ast/ast_jpeg.h"
#include "BenchStats.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Case {
    const char* name;
    int kind;      // test image: 0 photo-like, 1 desktop-like
    int selector;  // normal selector of the stream and the JPEG's tables
};

}  // namespace

int main(int argc, char** argv) {
    const int W = 1920, H = 1080;
    const int reps = argc > 1 ? std::max(3, atoi(argv[1])) : 31;
    const char* dir = argc > 2 ? argv[2] : nullptr;
    const Case cases[] = {
        {"photo   selector 4", 0, 4},
        {"desktop selector 4", 1, 4},
        {"desktop selector 7 (high quality)", 1, 7},
    };
    std::vector<uint8_t> stream(kPayloadBufferSize);
    std::vector<UpdateBlock> rects(8);
    tjhandle tj = tjInitDecompress();
    ast_jpeg* dec = new ast_jpeg(stream.data(), nullptr);
    printf("encoding 88, 1920x1080 rectangle (1920x1088 decoded by both); fast path %s\n",
           ast_jpeg::FastPathSupported() ? "on" : "off");
    printf(
        "times: median per frame; ratio: median of ours / libjpeg-turbo over alternating runs;\n"
        "solo: each decoder run alone back to back, ratio of the medians\n");
    printf("%-36s %8s %10s %10s %10s %7s %7s %10s %10s %7s\n", "case", "payload", "ours ms", "plain ms", "tj ms",
           "ratio", "plain/tj", "solo ours", "solo tj", "ratio");
    int status = 0;
    for (const Case& c : cases) {
        bmcsim::AstJpegOptions o;
        o.normalSel = c.selector;
        bmcsim::AstJpegEncoder enc(o);
        std::vector<uint8_t> payload = enc.encode(bmcsim::Ast2100TestImage(c.kind, W, H, 11), nullptr);
        const std::vector<uint8_t>& jpg = enc.jpeg(0);
        memcpy(stream.data(), payload.data(), payload.size());
        // The peer decodes the JPEG at its own size: any other size makes TurboJPEG scale.
        int jw = 0, jh = 0, sub = 0, cs = 0;
        if (tjDecompressHeader3(tj, jpg.data(), jpg.size(), &jw, &jh, &sub, &cs) != 0 || sub != TJSAMP_420) {
            fprintf(stderr, "%s: unexpected JPEG (%s)\n", c.name, tjGetErrorStr2(tj));
            return 1;
        }
        const int OW = (W + 15) / 16 * 16, OH = (H + 15) / 16 * 16;
        if (jw != OW || jh != OH) {
            fprintf(stderr, "%s: JPEG is %dx%d, decoder writes %dx%d\n", c.name, jw, jh, OW, OH);
            return 1;
        }
        std::vector<uint8_t> frame(size_t(OW) * OH * 4), rgbx(size_t(jw) * jh * 4);
        dec->imageData = frame.data();
        if (dir) {
            std::string path = std::string(dir) + "/ast_jpeg_" + std::to_string(c.kind) + "_" +
                               std::to_string(c.selector) + ".jpg";
            if (FILE* f = fopen(path.c_str(), "wb")) {
                fwrite(jpg.data(), 1, jpg.size(), f);
                fclose(f);
            }
        }
        ASTDecodeInfo info{};
        info.encoding = 88;
        info.width = W;
        info.height = H;
        info.payloadLength = uint32_t(payload.size());
        info.frameCapacity = frame.size();
        auto runOurs = [&](ast_jpeg::Path p) {
            dec->SetPath(p);
            UpdateBlocks_t b{0, rects.data()};
            auto t0 = Clock::now();
            int r = dec->decode(info, b);
            auto t1 = Clock::now();
            if (r != 1) fprintf(stderr, "decode failed\n"), status = 1;
            return std::chrono::duration<double, std::milli>(t1 - t0).count();
        };
        auto runTj = [&]() {
            auto t0 = Clock::now();
            int r = tjDecompress2(tj, jpg.data(), jpg.size(), rgbx.data(), jw, 0, jh, TJPF_BGRX,
                                  TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE);
            auto t1 = Clock::now();
            if (r != 0) fprintf(stderr, "tjDecompress2: %s\n", tjGetErrorStr2(tj)), status = 1;
            return std::chrono::duration<double, std::milli>(t1 - t0).count();
        };
        const ast_jpeg::Path best = ast_jpeg::FastPathSupported() ? ast_jpeg::kFast : ast_jpeg::kReference;
        for (int i = 0; i < 3; i++) runOurs(best), runOurs(ast_jpeg::kReference), runTj();  // warm up
        // Ours and theirs alternate, so each ratio compares runs made moments apart.
        std::vector<double> ours, plain, theirs, ratios, plainRatios;
        for (int i = 0; i < reps; i++) {
            ours.push_back(runOurs(best));
            theirs.push_back(runTj());
            ratios.push_back(ours.back() / theirs.back());
            if (i % 3 == 0) {
                plain.push_back(runOurs(ast_jpeg::kReference));
                plainRatios.push_back(plain.back() / theirs.back());
            }
        }
        // Each alone, back to back as tjbench runs it (caches warm with one decoder's data),
        // in rounds so that a burst of load on the machine hits both alike.
        std::vector<double> oursSolo, theirsSolo;
        for (int round = 0; round < 6; round++) {
            for (int i = 0; i < (reps + 5) / 6; i++) theirsSolo.push_back(runTj());
            for (int i = 0; i < (reps + 5) / 6; i++) oursSolo.push_back(runOurs(best));
        }
        printf("%-36s %7zuK %10.3f %10.3f %10.3f %7.3f %7.2f %10.3f %10.3f %7.3f\n", c.name, payload.size() / 1024,
               benchstats::Median(ours), benchstats::Median(plain), benchstats::Median(theirs),
               benchstats::Median(ratios), benchstats::Median(plainRatios), benchstats::Median(oursSolo),
               benchstats::Median(theirsSolo), benchstats::Median(oursSolo) / benchstats::Median(theirsSolo));
    }
    delete dec;
    tjDestroy(tj);
    return status;
}
