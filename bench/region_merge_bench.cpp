// Cost of reporting a frame's changed area as merged rectangles (MergeBlocks), next to the
// least a per-block report costs: each block turned into its clipped pixel rectangle and
// handed to an out-of-line callback, as the block-list host path does before any JNI call.
// Same block lists, same run. Prints blocks, rectangles, microseconds per frame and the ratio.
// Usage: region_merge_bench [REPS]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "session/RegionMerge.h"
#include "BenchStats.h"

namespace {


std::vector<UpdateBlock> Grid(int cols, int rows, int size, bool (*keep)(int x, int y)) {
    std::vector<UpdateBlock> b;
    for (int y = 0; y < rows; y++)
        for (int x = 0; x < cols; x++)
            if (keep(x, y)) b.push_back({int16_t(x), int16_t(y), int16_t(size), int16_t(size)});
    return b;
}

// The peer's callback, kept out of line like a host's.
__attribute__((noinline)) void Report(corvane::ChangedRect r, long long* area) {
    *area += (long long)r.width * r.height;
    asm volatile("" ::"r"(area) : "memory");
}

}  // namespace

int main(int argc, char** argv) {
    int reps = argc > 1 ? std::max(3, std::atoi(argv[1])) : 200;
    struct Case {
        const char* label;
        std::vector<UpdateBlock> blocks;
        int w, h;
    } cases[] = {
        {"1080p 4:4:4 every block (8x8)", Grid(240, 135, 8, [](int, int) { return true; }), 1920, 1080},
        {"1080p 4:4:4 90% scattered", Grid(240, 135, 8, [](int x, int y) { return (x * 7 + y * 3) % 10 != 0; }), 1920,
         1080},
        {"1080p 4:2:0 window (16x16)",
         Grid(120, 68, 16, [](int x, int y) { return x > 20 && x < 90 && y > 10 && y < 50; }), 1920, 1080},
        {"1366x768 text lines (16x16)", Grid(86, 48, 16, [](int x, int y) { return y % 3 == 0 && x % 5 != 4; }), 1366,
         768},
    };
    std::printf("%-32s %7s %6s %12s %12s %7s   (median of %d; peer: one clipped rectangle per block to a callback)\n",
                "case", "blocks", "rects", "merge us", "per-block us", "ratio", reps);
    std::vector<corvane::ChangedRect> out;
    for (const Case& c : cases) {
        corvane::MergeBlocks(c.blocks.data(), int(c.blocks.size()), c.w, c.h, false, out);  // warm up
        double merge = benchstats::MedianTime<std::micro>(reps, [&] {
            corvane::MergeBlocks(c.blocks.data(), int(c.blocks.size()), c.w, c.h, false, out);
        });
        long long area = 0;
        double peer = benchstats::MedianTime<std::micro>(reps, [&] {
            for (const UpdateBlock& b : c.blocks) {
                int x0 = b.x * b.width, y0 = b.y * b.height;
                int x1 = std::min(x0 + b.width, c.w), y1 = std::min(y0 + b.height, c.h);
                if (x1 > x0 && y1 > y0) Report({x0, y0, x1 - x0, y1 - y0}, &area);
            }
        });
        std::printf("%-32s %7zu %6zu %12.1f %12.1f %7.2f\n", c.label, c.blocks.size(), out.size(), merge, peer,
                    merge / peer);
    }
    return 0;
}
