/*
 * Checks when ScreenCoverage calls a screen complete: after Reset has given the size, Add collects
 * decoded blocks, over one call or several, and Complete is true once they cover each pixel. A
 * partial block at the right or bottom edge counts as much as a whole one, and blocks outside the
 * screen count for nothing. Reset has to come first and begins the collection anew.
 */
#include "session/ScreenCoverage.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using corvane::ScreenCoverage;

// Every block of a grid of size x size blocks over the screen, but the ones in skip.
std::vector<UpdateBlock> Grid(int w, int h, int size, std::vector<int> skip = {}) {
    std::vector<UpdateBlock> v;
    // Rounded up, so a partial column or row gets its own block: 1366 / 16 gives 86 columns and
    // 770 / 16 gives 49 rows.
    int cols = (w + size - 1) / size, rows = (h + size - 1) / size;
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < cols; c++) {
            // skip uses this row-major index. 85 + 48 * 86 is column 85 of row 48, the corner
            // block, of which only 6x2 pixels lie on a 1366x770 screen.
            int i = r * cols + c;
            bool skipped = false;
            for (int s : skip) skipped = skipped || s == i;
            if (!skipped) v.push_back(UpdateBlock{int16_t(c), int16_t(r), int16_t(size), int16_t(size)});
        }
    return v;
}

struct Case {
    const char* name;
    int width, height;
    std::vector<UpdateBlock> blocks;
    bool complete;
};

TEST(ScreenCoverage, CompleteOnlyWhenDecodedBlocksCoverEveryPixel) {
    const Case cases[] = {
        {"8x8 grid", 1024, 768, Grid(1024, 768, 8), true},
        {"8x8 grid less one block", 1024, 768, Grid(1024, 768, 8, {500}), false},
        {"16x16 grid, width not a multiple of 16", 1366, 768, Grid(1366, 768, 16), true},
        {"16x16 grid less the right-bottom edge block", 1366, 770, Grid(1366, 770, 16, {85 + 48 * 86}), false},
        {"8x8 grid, odd size", 1366, 771, Grid(1366, 771, 8), true},
        {"whole-frame entry", 800, 600, {{-1, -1, 16, 16}}, true},
        {"nothing decoded", 800, 600, {}, false},
        {"blocks off the screen only", 64, 64, {{8, 0, 8, 8}, {0, 8, 8, 8}, {100, 100, 16, 16}}, false},
        {"negative and empty blocks ignored", 8, 8, {{-2, 0, 8, 8}, {0, 0, 0, 8}}, false},
        {"one block covering a screen smaller than it", 5, 3, {{0, 0, 16, 16}}, true},
        {"no screen", 0, 0, {{-1, -1, 16, 16}}, false},
    };
    for (const Case& c : cases) {
        ScreenCoverage cov;
        cov.Reset(c.width, c.height);
        cov.Add(c.blocks.data(), int(c.blocks.size()));
        EXPECT_EQ(cov.Complete(), c.complete) << c.name;
    }
}

TEST(ScreenCoverage, AccumulatesOverFramesAndForgetsOnReset) {
    ScreenCoverage cov;
    cov.Reset(32, 16);
    // Two 16x16 blocks side by side fill the 32x16 screen exactly, so neither is enough alone.
    const UpdateBlock left{0, 0, 16, 16}, right{1, 0, 16, 16};
    cov.Add(&left, 1);
    EXPECT_FALSE(cov.Complete());
    cov.Add(&left, 1);  // the same block again adds nothing
    EXPECT_FALSE(cov.Complete());
    cov.Add(&right, 1);
    EXPECT_TRUE(cov.Complete());
    // The size is unchanged, yet the earlier coverage must be dropped.
    cov.Reset(32, 16);
    EXPECT_FALSE(cov.Complete());
}

}  // namespace
