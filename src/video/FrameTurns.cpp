#include "FrameTurns.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr int kCell = 8;  // the smallest block any frame that takes turns uses

// The number of buffers to take turns between: all of them when there are 2 or 3 and none
// is null, else none.
int Usable(unsigned char* const* buffers, int count) {
    if (count < 2 || count > FrameTurns::kMaxBuffers) return 0;
    for (int i = 0; i < count; i++)
        if (buffers[i] == nullptr) return 0;
    return count;
}
}  // namespace

void FrameTurns::Reset(size_t capacity) {
    capacity_ = capacity;
    front_ = 0;
    back_ = Enabled() ? 1 : 0;
    known_ = false;
    for (uint64_t& h : holds_) h = 0;
    for (bool& r : restStale_) r = false;
}

void FrameTurns::Set(unsigned char* const* buffers, int count, size_t capacity) {
    count_ = Usable(buffers, count);
    std::copy(buffers, buffers + count_, buf_);
    Reset(capacity);
    // The decoders keep a byte of every pixel they write: all must start equal.
    for (int i = 1; i < count_; i++) std::memcpy(buf_[i], buf_[0], capacity_);
    extent_ = capacity_;
    origin_ = nullptr;
}

void FrameTurns::SetDisplay(unsigned char* const* images, int count, size_t capacity, const unsigned char* origin) {
    count_ = origin != nullptr ? Usable(images, count) : 0;
    std::copy(images, images + count_, buf_);
    Reset(capacity);
    extent_ = 0;
    origin_ = origin;
}

void FrameTurns::ToDisplayWords(const unsigned char* from, unsigned char* to, size_t bytes) {
    for (size_t i = 0; i + 4 <= bytes; i += 4) {
        uint32_t v;
        std::memcpy(&v, from + i, 4);
        v >>= 8;
        std::memcpy(to + i, &v, 4);
    }
}

void FrameTurns::FromDisplayWords(const unsigned char* from, unsigned char* to, size_t bytes) {
    for (size_t i = 0; i + 4 <= bytes; i += 4) {
        uint32_t v;
        std::memcpy(&v, from + i, 4);
        v <<= 8;
        std::memcpy(to + i, &v, 4);
    }
}

// Bytes of a buffer a frame of this layout may touch.
size_t FrameTurns::GridBytes(const Geometry& g) const {
    uint64_t rows = (uint64_t(std::max(g.height, 0)) + 15) / 16 * 16;
    return size_t(std::min<uint64_t>(rows * g.strideBytes, capacity_));
}

// Display images take the origin's pixels up to `bytes` before a frame first reaches there.
void FrameTurns::Cover(size_t bytes) {
    if (bytes <= extent_ || origin_ == nullptr) return;
    const size_t from = extent_ & ~size_t(3), n = (bytes - from) & ~size_t(3);
    ToDisplayWords(origin_ + from, buf_[0] + from, n);
    for (int k = 1; k < count_; k++) std::memcpy(buf_[k] + from, buf_[0] + from, n);
    extent_ = bytes;
}

void FrameTurns::ChooseBack(int index) {
    if (Enabled() && index >= 0 && index < count_ && index != front_) back_ = index;
}

bool FrameTurns::ListCannotOverflow(int width, int height) {
    uint64_t w = (uint64_t(std::max(width, 0)) + 15) / 16 * 16;
    uint64_t h = (uint64_t(std::max(height, 0)) + 15) / 16 * 16;
    // One entry per block within the decoder's budget, plus the one that exceeds it.
    return std::max<uint64_t>(w * h / 64, 4096) + 1 <= kMaxUpdateBlocks;
}

void FrameTurns::Resize(const Geometry& g) {
    geometry_ = g;
    known_ = true;
    cols_ = int((g.strideBytes / 4 + kCell - 1) / kCell);
    rows_ = int((uint64_t(g.height) + 15) / 16 * 16 / kCell);
    // Laid out anew, the back buffer matches the front nowhere: every cell changed in the
    // frame before this one.
    changed_.assign(size_t(cols_) * size_t(rows_), frame_ - 1);
    for (int i = 0; i < count_; i++) {
        if (i == front_) continue;
        holds_[i] = 0;
        restStale_[i] = true;
    }
}

// Counts the cells this frame marks for the first time: when it marks them all, no cell of
// the back buffer can be stale.
void FrameTurns::Mark(const UpdateBlock* blocks, int n) {
    const uint64_t f = frame_;
    uint64_t* cells = changed_.data();
    size_t marked = 0;
    auto set = [&](uint64_t& c) {
        marked += c != f;
        c = f;
    };
    for (int i = 0; i < n; i++) {
        const UpdateBlock& e = blocks[i];
        if (e.x < 0 || e.y < 0) {
            // A whole-frame entry: which blocks were written is not known.
            std::fill(changed_.begin(), changed_.end(), f);
            marked_ = changed_.size();
            return;
        }
        if (e.width == kCell && e.height == kCell) {
            // 4:4:4 blocks are cells: one store each.
            if (e.x < cols_ && e.y < rows_) set(cells[size_t(e.y) * size_t(cols_) + size_t(e.x)]);
            continue;
        }
        if (e.width == 2 * kCell && e.height == 2 * kCell && 2 * e.x + 1 < cols_ && 2 * e.y + 1 < rows_) {
            // 4:2:0 blocks: two cells in each of two rows.
            uint64_t* c = cells + size_t(2 * e.y) * size_t(cols_) + size_t(2 * e.x);
            set(c[0]);
            set(c[1]);
            set(c[cols_]);
            set(c[cols_ + 1]);
            continue;
        }
        if (e.width <= 0 || e.height <= 0) continue;
        int x0 = e.x * e.width / kCell, x1 = std::min(cols_, ((e.x + 1) * e.width + kCell - 1) / kCell);
        int y0 = e.y * e.height / kCell, y1 = std::min(rows_, ((e.y + 1) * e.height + kCell - 1) / kCell);
        for (int y = y0; y < y1; y++) {
            uint64_t* row = cells + size_t(y) * size_t(cols_);
            for (int x = x0; x < x1; x++) set(row[x]);
        }
    }
    marked_ += marked;
}

// Copies the cells last changed by a frame after `since` and up to `until`.
void FrameTurns::CopyStale(unsigned char* to, const unsigned char* from, uint64_t since, uint64_t until) {
    const size_t stride = geometry_.strideBytes;
    for (int y = 0; y < rows_; y++) {
        const uint64_t* row = changed_.data() + size_t(y) * size_t(cols_);
        int x = 0;
        while (x < cols_) {
            if (!(row[x] > since && row[x] <= until)) {
                x++;
                continue;
            }
            int end = x + 1;
            while (end < cols_ && row[end] > since && row[end] <= until) end++;
            size_t left = size_t(x) * kCell * 4, right = std::min(size_t(end) * kCell * 4, stride);
            for (int py = y * kCell; py < (y + 1) * kCell && left < right; py++) {
                size_t off = size_t(py) * stride + left;
                if (off >= capacity_) break;
                std::memcpy(to + off, from + off, std::min(right - left, capacity_ - off));
            }
            x = end;
        }
    }
}

void FrameTurns::Begin(const Geometry& g, bool listsEveryBlock) {
    after_ = listsEveryBlock;
    if (!Enabled()) return;
    Cover(GridBytes(g));
    if (after_) return;
    int back = back_;
    if (known_) {
        CopyStale(buf_[back], buf_[front_], holds_[back], frame_);
    } else {
        std::memcpy(buf_[back], buf_[front_], extent_);
    }
    holds_[back] = frame_;
}

void FrameTurns::Finish(const Geometry& g, const UpdateBlock* blocks, int n, bool ok) {
    if (!Enabled()) return;
    frame_++;
    int back = back_;
    bool relaid = !known_ || !(g == geometry_);
    if (relaid) Resize(g);
    marked_ = 0;
    Mark(blocks, n);
    if (after_) {
        if (marked_ < changed_.size()) CopyStale(buf_[back], buf_[front_], holds_[back], frame_ - 1);
    }
    // Past the cells the decoders never write; the front has what was left there since the
    // layout changed.
    size_t grid = size_t(rows_) * kCell * geometry_.strideBytes;
    if (restStale_[back] && grid < extent_) std::memcpy(buf_[back] + grid, buf_[front_] + grid, extent_ - grid);
    restStale_[back] = false;
    front_ = back;
    back_ = (front_ + 1) % count_;
    // A failed decode may have left part of a block it did not list: the old front is then
    // taken to differ everywhere.
    if (!ok) std::fill(changed_.begin(), changed_.end(), frame_);
    holds_[front_] = frame_;
}
