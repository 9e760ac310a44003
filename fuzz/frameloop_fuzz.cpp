// The frame loop's finishing step through the session core, without a JVM: arbitrary server
// messages after login (an in-memory byte source), each read by one step, with the
// resolution tracking, the block list or its merged rectangles, and the whole-frame rule for
// the 15 frames after a resolution change checked against a model of their own.
// Input byte 0: bit 0 asks for merged rectangles instead of blocks, bits 1-2 choose the frame
// buffer, bit 3 adds a second one for frames to take turns in, bit 4 sends requests ahead,
// bit 5 (instead of bit 3) three display images that frames are decoded into, the next one
// named before each step; the rest is what the BMC sends. Every finished frame sends exactly
// one update request.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "devices/RMDesktop.h"
#include "session/ConsoleSession.h"
#include "session/MemorySource.h"
#include "devices/RFBScreen.h"

namespace {

const size_t kFrames[] = {size_t(1920) * 1200 * 4, size_t(800) * 600 * 4, size_t(64) * 64 * 4, 0};
const int kMaxSteps = 48;

struct Checker : corvane::SessionListener {
    bool rects = false;
    int width = 0, height = 0;  // as last reported
    int fullLeft = 0;           // frames that still report the whole frame
    bool sawResolution = false;
    bool sawReport = false;
    bool lastFull = false;
    std::vector<corvane::ChangedRect> lastRects;

    bool WantsChangedRects() const override { return rects; }
    void OnResolution(int w, int h) override {
        width = w;
        height = h;
        fullLeft = 15;
        sawResolution = true;
    }
    void OnChangedBlocks(const UpdateBlock* blocks, int count, bool full) override {
        if (count < 0 || count > int(kMaxUpdateBlocks) || (count > 0 && blocks == nullptr)) __builtin_trap();
        sawReport = true;
        lastFull = full;
    }
    void OnChangedRects(const corvane::ChangedRect* r, int count) override {
        if (count <= 0 || r == nullptr) __builtin_trap();
        sawReport = true;
        lastRects.assign(r, r + count);
    }
};

// Counts the update requests written (each leaves in one write).
struct CountingSource : corvane::MemorySource {
    using MemorySource::MemorySource;
    int requests = 0;
    int write(unsigned char* buf, int len) override {
        if (len > 0 && buf[0] == 3) requests++;
        return len;
    }
};

// The changed pixels as the blocks describe them, computed independently.
std::vector<uint8_t> BlockPixels(const UpdateBlock* b, int n, int w, int h, bool full) {
    std::vector<uint8_t> px(size_t(w) * size_t(h), 0);
    for (int i = 0; i < n && !full; i++) full = b[i].x == -1 && b[i].y == -1;
    if (full) {
        std::fill(px.begin(), px.end(), 1);
        return px;
    }
    for (int i = 0; i < n; i++) {
        if (b[i].width <= 0 || b[i].height <= 0) continue;
        long x0 = long(b[i].x) * b[i].width, y0 = long(b[i].y) * b[i].height;
        for (long y = std::max(y0, 0L); y < std::min(y0 + b[i].height, long(h)); y++)
            for (long x = std::max(x0, 0L); x < std::min(x0 + b[i].width, long(w)); x++) px[size_t(y) * w + x] = 1;
    }
    return px;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static std::vector<unsigned char>* frames[4] = {};
    const int fi = (data[0] >> 1) & 3;
    if (frames[fi] == nullptr) frames[fi] = new std::vector<unsigned char>(kFrames[fi]);
    static std::vector<unsigned char>* seconds[4] = {};
    const bool display = (data[0] & 32) != 0, pair = !display && (data[0] & 8) != 0;
    if (pair && seconds[fi] == nullptr) seconds[fi] = new std::vector<unsigned char>(kFrames[fi]);
    static std::vector<unsigned char>* images[4] = {};
    if (display && images[fi] == nullptr) images[fi] = new std::vector<unsigned char>(3 * kFrames[fi] + 32);
    static std::vector<unsigned char> cursor(RFBScreen::kCursorHeader + RFBScreen::kMaxCursorWords * 4);

    Checker check;
    check.rects = data[0] & 1;
    {
        corvane::ConsoleSession session(&check);
        corvane::SessionBuffers buffers;
        buffers.frame = frames[fi]->empty() ? nullptr : frames[fi]->data();
        buffers.frameBytes = frames[fi]->size();
        buffers.cursor = cursor.data();
        buffers.cursorBytes = cursor.size();
        auto* source = new CountingSource(data + 1, size - 1);
        session.AdoptStream(source, buffers);
        session.SetRequestAhead((data[0] & 16) != 0);
        if (pair && session.UseSecondFrame(seconds[fi]->data(), seconds[fi]->size()) == frames[fi]->empty())
            __builtin_trap();  // refused exactly when there is no first buffer
        if (display && session.UseDisplayFrames(images[fi]->data(), kFrames[fi], 3) == frames[fi]->empty())
            __builtin_trap();
        for (int i = 0; i < kMaxSteps; i++) {
            if (display) session.ChooseDisplayFrame(i % 4);  // 3: out of range, ignored
            const int before = session.FrameCount(), requestsBefore = source->requests;
            check.sawResolution = check.sawReport = false;
            check.lastRects.clear();
            const int r = session.StepAndFinish();
            const int finished = session.FrameCount() - before;
            if (finished < 0 || finished > 1) __builtin_trap();
            if (const int front = session.DisplayFront(); front < -1 || front > 2 || (front >= 0 && !display))
                __builtin_trap();
            if (source->requests - requestsBefore != finished) __builtin_trap();
            if (finished == 0) {
                // No frame (0 would mean one): nothing may have been reported as one.
                if (check.sawResolution || check.sawReport || r == 0) __builtin_trap();
                continue;
            }
            const bool full = check.fullLeft > 0;
            // Every finished frame reports its blocks, whole while 15 frames after a change last.
            if (!check.rects && (!check.sawReport || check.lastFull != full)) __builtin_trap();
            if (check.rects) {
                const int w = std::abs(check.width), h = std::abs(check.height);
                for (const corvane::ChangedRect& c : check.lastRects)
                    if (c.width <= 0 || c.height <= 0 || c.x < 0 || c.y < 0 || c.x + c.width > w || c.y + c.height > h)
                        __builtin_trap();
                if (size_t(w) * size_t(h) <= (1u << 16) && session.Desktop() != nullptr) {
                    ScreenInfo_t info = session.Desktop()->screen->ScreenGetInfo();
                    int n = int(info.blocks.count);
                    n = n < 0 ? 0 : n > int(kMaxUpdateBlocks) ? int(kMaxUpdateBlocks) : n;
                    std::vector<uint8_t> want = BlockPixels(info.blocks.rects, n, w, h, full);
                    std::vector<uint8_t> got(want.size(), 0);
                    for (const corvane::ChangedRect& c : check.lastRects)
                        for (int y = c.y; y < c.y + c.height; y++)
                            for (int x = c.x; x < c.x + c.width; x++) got[size_t(y) * w + x] = 1;
                    if (got != want) __builtin_trap();
                }
            }
            check.fullLeft--;
        }
    }
    return 0;
}
