/*
 * Tracks drawn screen area as a grid of flags plus a running count, so asking for completeness
 * compares two numbers instead of scanning. Reset must set the size before Add has any effect, and
 * once the grid is full Add returns at once.
 */
#include "ScreenCoverage.h"

#include <algorithm>

namespace corvane {

namespace {
constexpr int kCell = 8;
}

void ScreenCoverage::Reset(int screenWidth, int screenHeight) {
    width_ = std::max(screenWidth, 0);
    height_ = std::max(screenHeight, 0);
    // Rounds up so a partial edge cell exists: 1366 pixels give 1373 / 8 = 171 columns, the last
    // only 6 pixels wide.
    cols_ = (width_ + kCell - 1) / kCell;
    rows_ = (height_ + kCell - 1) / kCell;
    total_ = int64_t(cols_) * rows_;
    covered_ = 0;
    cells_.assign(size_t(total_), 0);
}

void ScreenCoverage::Add(const UpdateBlock* blocks, int count) {
    if (total_ == 0 || Complete()) return;
    for (int i = 0; i < count; i++) {
        const UpdateBlock& b = blocks[i];
        if (b.x == -1 && b.y == -1) {
            std::fill(cells_.begin(), cells_.end(), 1);
            covered_ = total_;
            return;
        }
        if (b.x < 0 || b.y < 0 || b.width <= 0 || b.height <= 0) continue;
        // The block in pixels, clipped to the screen; a cell counts once its on-screen part
        // lies inside a block.
        int64_t x0 = int64_t(b.x) * b.width, y0 = int64_t(b.y) * b.height;
        int64_t x1 = std::min<int64_t>(x0 + b.width, width_), y1 = std::min<int64_t>(y0 + b.height, height_);
        if (x0 >= x1 || y0 >= y1) continue;
        // The first cell starting inside the block. A 4-pixel block at x = 1 spans 4 to 8: c0 is
        // 1, but that cell ends at 16, so nothing counts.
        int64_t c0 = (x0 + kCell - 1) / kCell, r0 = (y0 + kCell - 1) / kCell;
        for (int64_t r = r0; r < rows_ && std::min<int64_t>((r + 1) * kCell, height_) <= y1; r++) {
            for (int64_t c = c0; c < cols_ && std::min<int64_t>((c + 1) * kCell, width_) <= x1; c++) {
                uint8_t& cell = cells_[size_t(r * cols_ + c)];
                // Counting a cell once keeps covered_ from passing total_ when blocks overlap.
                if (!cell) {
                    cell = 1;
                    covered_++;
                }
            }
        }
    }
}

}  // namespace corvane
