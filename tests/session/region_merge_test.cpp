/*
 * Checks MergeBlocks, which turns a list of changed blocks into screen rectangles, against a plain
 * pixel mask. Each case is painted twice, from the merged rectangles and from the blocks
 * themselves, and the masks must be equal, so the merge may neither lose nor add a pixel. A limit
 * on the number of rectangles checks that touching blocks are really joined. Block positions count
 * in units of the block's own size, rectangles in pixels.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "session/RegionMerge.h"

namespace {

using corvane::ChangedRect;

// Keeps the blocks whose running number y * cols + x is a multiple of every: with 40 columns and
// every = 3, row 0 has columns 0, 3, 6 and row 1 has columns 2, 5, 8.
std::vector<UpdateBlock> Grid(int cols, int rows, int size, int every = 1) {
    std::vector<UpdateBlock> b;
    for (int y = 0; y < rows; y++)
        for (int x = 0; x < cols; x++)
            if ((y * cols + x) % every == 0) b.push_back({int16_t(x), int16_t(y), int16_t(size), int16_t(size)});
    return b;
}

// Pixels covered, clipped to the screen.
std::vector<uint8_t> Paint(const std::vector<ChangedRect>& rects, int w, int h) {
    std::vector<uint8_t> m(size_t(w) * h, 0);
    for (const ChangedRect& r : rects) {
        EXPECT_GE(r.x, 0);
        EXPECT_GE(r.y, 0);
        EXPECT_LE(r.x + r.width, w);
        EXPECT_LE(r.y + r.height, h);
        for (int y = r.y; y < r.y + r.height && y < h; y++)
            for (int x = r.x; x < r.x + r.width && x < w; x++) m[size_t(y) * w + x] = 1;
    }
    return m;
}

std::vector<uint8_t> PaintBlocks(const std::vector<UpdateBlock>& blocks, int w, int h) {
    std::vector<ChangedRect> r;
    for (const UpdateBlock& b : blocks) {
        // Both coordinates must be -1 to mean the whole frame; {-1, 1} is an ordinary block left
        // of the screen.
        if (b.x == -1 && b.y == -1) return Paint({{0, 0, w, h}}, w, h);
        int x0 = b.x * b.width, y0 = b.y * b.height;
        // Column 85 of 16-pixel blocks spans 1360 to 1376 and keeps 6 pixels on a 1366-wide
        // screen. Blocks of zero or negative size, or wholly outside, end up with no extent and
        // are dropped below.
        int x1 = std::min(x0 + b.width, w), y1 = std::min(y0 + b.height, h);
        x0 = std::max(x0, 0), y0 = std::max(y0, 0);
        if (x1 > x0 && y1 > y0) r.push_back({x0, y0, x1 - x0, y1 - y0});
    }
    return Paint(r, w, h);
}

TEST(RegionMerge, UnionIsExactlyTheBlocks) {
    std::vector<UpdateBlock> fallback = Grid(240, 135, 8);  // 1920x1080 in 8x8: 32400 entries
    fallback.resize(32768, UpdateBlock{239, 134, 8, 8});    // the list filled up to its capacity
    std::vector<UpdateBlock> rows = Grid(64, 3, 16);
    std::vector<UpdateBlock> twoRows = {{0, 1, 16, 16}, {1, 1, 16, 16}, {2, 1, 16, 16},
                                        {0, 4, 16, 16}, {1, 4, 16, 16}, {2, 4, 16, 16}};
    std::vector<UpdateBlock> backwards = Grid(40, 30, 16);
    std::reverse(backwards.begin(), backwards.end());
    // No two of these 400 blocks share an edge, so one rectangle each is the best a merge can do.
    std::vector<UpdateBlock> shuffled = Grid(40, 30, 16, 3);
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    // The limits follow from the geometry. In the right edge column, rows 0 and 1 join and row 48
    // stands apart, which gives 2. The run from left of the screen is clipped to x 0 to 32, y 16
    // to 32, which gives 1.
    struct Case {
        const char* name;
        std::vector<UpdateBlock> blocks;
        int w, h;
        bool full;
        size_t maxRects;  // the merge must be at least this good
    } cases[] = {
        {"scattered", Grid(80, 45, 16, 7), 1280, 720, false, 3600},
        {"full rows", rows, 1024, 768, false, 1},
        {"full frame listed backwards", backwards, 640, 480, false, 1},
        {"shuffled scattered", shuffled, 640, 480, false, 400},
        {"equal spans in rows apart", twoRows, 640, 480, false, 2},
        {"full frame 16x16 at 1080p", Grid(120, 68, 16), 1920, 1080, false, 1},
        {"full list of 8x8 at 1080p", fallback, 1920, 1080, false, 1},
        {"edge tiles of 1366x770", Grid(86, 49, 16), 1366, 770, false, 1},
        {"right edge column only", {{85, 0, 16, 16}, {85, 1, 16, 16}, {85, 48, 16, 16}}, 1366, 770, false, 2},
        {"whole-frame entry", {{3, 3, 16, 16}, {-1, -1, 16, 16}}, 800, 600, false, 1},
        {"full-update marker", {{3, 3, 16, 16}}, 800, 600, true, 1},
        {"blocks past the screen", {{200, 0, 16, 16}, {0, 200, 16, 16}, {1, 1, 16, 16}}, 320, 240, false, 1},
        {"duplicates and overlaps",
         {{1, 1, 16, 16}, {1, 1, 16, 16}, {2, 1, 16, 16}, {0, 0, 32, 32}},
         320,
         240,
         false,
         3},
        {"empty and degenerate", {{1, 1, 0, 16}, {2, 2, 16, -4}}, 320, 240, false, 0},
        {"a run from left of the screen",
         {{-2, 1, 16, 16}, {-1, 1, 16, 16}, {0, 1, 16, 16}, {1, 1, 16, 16}},
         320,
         240,
         false,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ChangedRect> out;
        corvane::MergeBlocks(c.blocks.data(), int(c.blocks.size()), c.w, c.h, c.full, out);
        std::vector<uint8_t> want = c.full ? Paint({{0, 0, c.w, c.h}}, c.w, c.h) : PaintBlocks(c.blocks, c.w, c.h);
        EXPECT_TRUE(Paint(out, c.w, c.h) == want) << "union differs";
        EXPECT_LE(out.size(), c.maxRects);
    }
}

TEST(RegionMerge, NoScreenNoRects) {
    std::vector<UpdateBlock> b = Grid(2, 2, 16);
    // Filled beforehand, so an empty result shows that old contents are cleared; with a width of 0
    // even the full flag adds nothing.
    std::vector<ChangedRect> out = {{1, 2, 3, 4}};
    corvane::MergeBlocks(b.data(), int(b.size()), 0, 480, true, out);
    EXPECT_TRUE(out.empty());
}

}  // namespace
