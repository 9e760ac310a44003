#include "RegionMerge.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <tuple>

namespace corvane {

namespace {

// Kept between calls: a frame's list is up to 32768 entries.
struct Scratch {
    std::vector<ChangedRect> spans;
    std::vector<size_t> open, next;
};

// A block as one little-endian word: x in the low 16 bits, then y, width, height.
inline uint64_t Key(const UpdateBlock& b) {
    static_assert(sizeof(UpdateBlock) == 8, "four 16-bit fields");
    uint64_t k;
    std::memcpy(&k, &b, sizeof k);
    return k;
}

// Opaque to the optimiser so that the scratch vectors arrive as plain references: else the
// compiler looks the thread_local up again at each use, a call each in the shared library.
// (clang, for the fuzz build, has no noipa; not inlining is the nearest it has.)
#if defined(__clang__)
[[gnu::noinline]]
#else
[[gnu::noipa]]
#endif
void Merge(const UpdateBlock* blocks, int count, int screenWidth, int screenHeight, bool fullUpdate,
           std::vector<ChangedRect>& out, Scratch& scratch) {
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

    std::vector<ChangedRect>& spans = scratch.spans;
    std::vector<size_t>& open = scratch.open;
    std::vector<size_t>& next = scratch.next;
    spans.clear();
    // Adjacent blocks of a row become one span as they come (exact in any order); decoders
    // list blocks row by row, left to right, so sorting and a second pass are the exception.
    auto sameRowTouching = [](const ChangedRect& last, const ChangedRect& s) {
        return last.y == s.y && last.height == s.height && s.x >= last.x && s.x <= last.x + last.width;
    };
    for (int i = 0; i < count; i++) {
        const UpdateBlock& b = blocks[i];
        if (b.width <= 0 || b.height <= 0) continue;
        int64_t x0 = int64_t(b.x) * b.width, y0 = int64_t(b.y) * b.height;
        int64_t x1 = std::min(x0 + b.width, sw), y1 = std::min(y0 + b.height, sh);
        x0 = std::max<int64_t>(x0, 0);
        y0 = std::max<int64_t>(y0, 0);
        if (x0 >= x1 || y0 >= y1) continue;
        ChangedRect r{int(x0), int(y0), int(x1 - x0), int(y1 - y0)};
        if (!spans.empty() && sameRowTouching(spans.back(), r)) {
            ChangedRect& last = spans.back();
            last.width = std::max(last.x + last.width, r.x + r.width) - last.x;
        } else {
            spans.push_back(r);
        }
        // The blocks that follow it in the row (the usual list) grow the same span: one
        // update for the run instead of one per block.
        // Compared as one word: the next block of the run differs only by x + 1, four at a
        // time (x stops short of 0xFFFF, whose + 1 would carry into y).
        int j = i;
        uint64_t key = Key(blocks[j]);
        while (j + 4 < count && uint16_t(key) < 0xFFFB && Key(blocks[j + 1]) == key + 1 &&
               Key(blocks[j + 2]) == key + 2 && Key(blocks[j + 3]) == key + 3 && Key(blocks[j + 4]) == key + 4) {
            j += 4;
            key += 4;
        }
        while (j + 1 < count && uint16_t(key) != 0xFFFF && Key(blocks[j + 1]) == key + 1) {
            j++;
            key++;
        }
        if (j > i) {
            ChangedRect& last = spans.back();
            const int64_t right = std::min((int64_t(blocks[j].x) + 1) * b.width, sw);
            if (right > int64_t(last.x) + last.width) last.width = int(right - last.x);
            i = j;
        }
    }
    auto before = [](const ChangedRect& a, const ChangedRect& b) {
        return std::tie(a.y, a.height, a.x) < std::tie(b.y, b.height, b.x);
    };
    if (!std::is_sorted(spans.begin(), spans.end(), before)) {
        std::sort(spans.begin(), spans.end(), before);
        size_t n = 0;
        for (size_t i = 0; i < spans.size(); i++) {
            if (n > 0 && sameRowTouching(spans[n - 1], spans[i])) {
                ChangedRect& last = spans[n - 1];
                last.width = std::max(last.x + last.width, spans[i].x + spans[i].width) - last.x;
                continue;
            }
            spans[n++] = spans[i];
        }
        spans.resize(n);
    }

    // Equal spans of rows that follow each other: the rectangles that reached the previous
    // row's bottom (in order of x) continue when the next row starts there with the same span.
    open.clear();
    int openBottom = -1;
    for (size_t i = 0; i < spans.size();) {
        size_t end = i;
        while (end < spans.size() && spans[end].y == spans[i].y && spans[end].height == spans[i].height) end++;
        const bool follows = spans[i].y == openBottom;
        next.clear();
        size_t k = 0;
        for (size_t j = i; j < end; j++) {
            const ChangedRect& s = spans[j];
            while (follows && k < open.size() && out[open[k]].x < s.x) k++;
            if (follows && k < open.size() && out[open[k]].x == s.x && out[open[k]].width == s.width) {
                out[open[k]].height += s.height;
                next.push_back(open[k++]);
            } else {
                next.push_back(out.size());
                out.push_back(s);
            }
        }
        open.swap(next);
        openBottom = spans[i].y + spans[i].height;
        i = end;
    }
}

}  // namespace

void MergeBlocks(const UpdateBlock* blocks, int count, int screenWidth, int screenHeight, bool fullUpdate,
                 std::vector<ChangedRect>& out) {
    thread_local Scratch scratch;
    Merge(blocks, count, screenWidth, screenHeight, fullUpdate, out, scratch);
}

}  // namespace corvane
