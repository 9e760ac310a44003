// Whole-frame decode time of the Hermon, Yarkon and Pilot3 decoders at their typical sizes,
// each next to memcpy of the same frame-buffer bytes measured in the same run (the least any
// decoder must do: write the frame). Payloads come from the simulator's encoders, from a
// synthetic desktop: flat panels, a window of small text-like marks and a smooth photo area.
// Prints the payload size, ms per frame for decoder and memcpy, and their ratio.
// Usage: chipvideo_bench [REPS [FILTER]]  (FILTER: run only cases whose label contains it)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "encoders/VideoEncoder.h"
#include "video/Encodings.h"
#include "video/RMDecoder.h"
#include "BenchStats.h"

namespace {


bmcsim::Image Desktop(int w, int h) {
    bmcsim::Image img(w, h, 0x2D5F8A);
    uint32_t state = 12345;
    auto rnd = [&] { return state = state * 1103515245 + 12345, state >> 16; };
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            if (y < 24) img.at(x, y) = 0xD0D0D0;  // title bar
            if (x > w / 8 && x < w / 2 && y > h / 6 && y < h * 5 / 6) {
                // Window with rows of text-like marks.
                img.at(x, y) = 0xFFFFFF;
                if ((y / 16) % 2 == 0 && (y % 16) > 3 && (y % 16) < 12 && (x / 7) % 9 != 0 && (rnd() & 3) == 0)
                    img.at(x, y) = 0x101010;
            }
            if (x > w * 5 / 8 && y > h / 4 && y < h * 3 / 4) {
                // Photo-like: smooth gradients with a little noise.
                uint32_t r = (x * 255 / w + (rnd() & 7)) & 255, g = (y * 255 / h + (rnd() & 7)) & 255,
                         b = ((x + y) * 128 / (w + h) + (rnd() & 7)) & 255;
                img.at(x, y) = r << 16 | g << 8 | b;
            }
        }
    return img;
}

struct Case {
    const char* label;
    const char* encoder;
    bmcsim::EncoderOptions opts;
    int width, height;
};

}  // namespace

int main(int argc, char** argv) {
    const int reps = argc > 1 ? std::atoi(argv[1]) : 31;
    const Case cases[] = {
        {"hermon rgb555 1280x1024", "hermon", {{"depth", "555"}}, 1280, 1024},
        {"hermon 2-2-2  1280x1024", "hermon", {{"depth", "222"}}, 1280, 1024},
        {"yarkon plain  1024x768", "yarkon", {}, 1024, 768},
        {"yarkon rle    1024x768", "yarkon", {{"wrap", "rle"}}, 1024, 768},
        {"yarkon huff   1024x768", "yarkon", {{"wrap", "huffman"}}, 1024, 768},
        {"yarkon raw    1024x768", "yarkon", {{"tiles", "raw"}}, 1024, 768},
        {"pilot3 565    1024x768", "pilot3", {{"depth", "16"}}, 1024, 768},
        {"pilot3 32-bit 1024x768", "pilot3", {{"depth", "32"}}, 1024, 768},
        {"pilot3 pal8   1024x768", "pilot3", {{"depth", "8"}}, 1024, 768},
        {"pilot3 pal4   1024x768", "pilot3", {{"depth", "4"}}, 1024, 768},
        {"pilot3 text   640x400", "pilot3", {{"depth", "text"}}, 640, 400},
    };
    std::vector<unsigned char> stream(kPayloadBufferSize), frame(size_t(1280) * 1024 * 4), copy(frame.size());
    std::vector<UpdateBlock> rects(kMaxUpdateBlocks);
    std::printf("%-26s %9s %10s %10s %7s   (median of %d; peer: memcpy of the frame bytes)\n", "case", "payload",
                "decode ms", "memcpy ms", "ratio", reps);
    for (const Case& c : cases) {
        if (argc > 2 && !std::strstr(c.label, argv[2])) continue;
        auto enc = bmcsim::CreateEncoder(c.encoder, c.opts);
        std::vector<uint8_t> payload = enc->encode(Desktop(c.width, c.height), nullptr);
        std::memcpy(stream.data(), payload.data(), payload.size());
        Decodeinfo info{0, 0, uint16_t(c.width), uint16_t(c.height), enc->encoding(), 0, 0};
        RMDecoder* d = FindEncoding(enc->encoding())->create(info, stream.data(), frame.data());
        d->payloadLength = uint32_t(payload.size());
        d->frameCapacity = frame.size();
        UpdateBlocks_t blocks{0, rects.data()};
        const size_t bytes = size_t(c.width) * c.height * 4;
        for (int i = 0; i < 3; i++) d->Decode(blocks);  // warm up
        double dec = benchstats::MedianTime<std::milli>(reps, [&] {
            blocks.count = 0;
            d->Decode(blocks);
        });
        double mem = benchstats::MedianTime<std::milli>(reps, [&] {
            std::memcpy(copy.data(), frame.data(), bytes);
            asm volatile("" ::"r"(copy.data()) : "memory");
        });
        std::printf("%-26s %9zu %10.3f %10.3f %7.2f\n", c.label, payload.size(), dec, mem, dec / mem);
        delete d;
    }
    return 0;
}
