#include "RegionMerge.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <tuple>

namespace corvane {

void MergeBlocks(const UpdateBlock* blocks, int count, int screenWidth, int screenHeight, bool fullUpdate,
                 std::vector<ChangedRect>& out) {
    out.clear();
    int64_t sw = screenWidth < 0 ? -int64_t(screenWidth) : screenWidth;
    int64_t sh = screenHeight < 0 ? -int64_t(screenHeight) : screenHeight;
    if (sw == 0 || sh == 0) return;
    bool whole = fullUpdate;
    for (int i = 0; i < count && !whole; i++) whole = blocks[i].x == -1 && blocks[i].y == -1;
    if (whole) {
        out.push_back({0, 0, int(sw), int(sh)});
        return;
    }

    std::vector<ChangedRect> spans;
    spans.reserve(size_t(count > 0 ? count : 0));
    for (int i = 0; i < count; i++) {
        const UpdateBlock& b = blocks[i];
        if (b.width <= 0 || b.height <= 0) continue;
        int64_t x0 = int64_t(b.x) * b.width, y0 = int64_t(b.y) * b.height;
        int64_t x1 = std::min(x0 + b.width, sw), y1 = std::min(y0 + b.height, sh);
        x0 = std::max<int64_t>(x0, 0);
        y0 = std::max<int64_t>(y0, 0);
        if (x0 >= x1 || y0 >= y1) continue;
        spans.push_back({int(x0), int(y0), int(x1 - x0), int(y1 - y0)});
    }
    std::sort(spans.begin(), spans.end(), [](const ChangedRect& a, const ChangedRect& b) {
        return std::tie(a.y, a.height, a.x) < std::tie(b.y, b.height, b.x);
    });

    // Row spans: same rows, touching or overlapping columns.
    size_t n = 0;
    for (size_t i = 0; i < spans.size(); i++) {
        if (n > 0) {
            ChangedRect& last = spans[n - 1];
            const ChangedRect& s = spans[i];
            if (last.y == s.y && last.height == s.height && s.x <= last.x + last.width) {
                last.width = std::max(last.x + last.width, s.x + s.width) - last.x;
                continue;
            }
        }
        spans[n++] = spans[i];
    }
    spans.resize(n);

    // Equal spans of rows that follow each other: rows come in order of their top edge, so
    // a span continues the rectangle whose bottom edge it starts at.
    std::map<std::tuple<int, int, int>, size_t> open;  // (x, width, bottom) -> index in out
    for (const ChangedRect& s : spans) {
        auto it = open.find({s.x, s.width, s.y});
        if (it != open.end()) {
            size_t idx = it->second;
            open.erase(it);
            out[idx].height += s.height;
            open[{s.x, s.width, s.y + s.height}] = idx;
        } else {
            open[{s.x, s.width, s.y + s.height}] = out.size();
            out.push_back(s);
        }
    }
}

}  // namespace corvane
