// Frames taking turns between two buffers, or between three display images, must show
// exactly what one buffer decoded in place shows, and must never write the buffer that holds
// the newest frame (nor the image being painted).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "encoders/UpdateMessage.h"
#include "encoders/VideoEncoder.h"
#include "session/ConsoleSession.h"
#include "session/MemorySource.h"
#include "video/ast/ast2100.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kCapacity = size_t(2048) * 1216 * 4;

enum class Change { kAll, kSome, kNone, kOnBlank };

struct Frame {
    int width, height;
    const char* encoder;  // "420" and "444" are AST2100 sub-samplings
    Change change;
    bool cut = false;  // payload cut in half: the decode fails part-way
    uint32_t overlay = 0;
};

struct Case {
    const char* name;
    std::vector<Frame> frames;
    bool turns = true;  // whether the frames take turns
};

// Builds the stream: each frame's image is the previous one changed as the step says.
Bytes Stream(const Case& c) {
    std::mt19937 rng(7);
    Bytes all;
    bmcsim::Image img;
    for (const Frame& f : c.frames) {
        bmcsim::EncoderOptions opts;
        std::string name = f.encoder;
        if (name == "420" || name == "444") {
            opts["subsampling"] = name;
            name = "ast2100";
        }
        auto enc = bmcsim::CreateEncoder(name, opts);
        bool resized = img.width != f.width || img.height != f.height;
        bmcsim::Image prev = resized ? bmcsim::Image(f.width, f.height, 0x101010u) : img;
        bmcsim::Image next = prev;
        auto paint = [&](int x0, int y0, int w, int h) {
            for (int y = y0; y < std::min(f.height, y0 + h); y++)
                for (int x = x0; x < std::min(f.width, x0 + w); x++) next.at(x, y) = rng() & 0xFFFFFFu;
        };
        if (f.change == Change::kAll) paint(0, 0, f.width, f.height);
        if (f.change == Change::kSome || f.change == Change::kOnBlank) {
            for (int i = 0; i < 3; i++)
                paint(int(rng() % f.width), int(rng() % f.height), 5 + int(rng() % 30), 5 + int(rng() % 20));
        }
        // kOnBlank after a resize encodes against a blank screen the buffer never held, so
        // what the old size left stays in the frame buffer.
        Bytes payload = enc->encode(next, (resized && f.change != Change::kOnBlank) ? nullptr : &prev);
        if (f.cut) payload.resize(payload.size() / 2);
        Bytes m = bmcsim::UpdateMessage(uint16_t(f.width), uint16_t(f.height), enc->encoding(), payload, f.overlay);
        all.insert(all.end(), m.begin(), m.end());
        img = next;
    }
    return all;
}

enum class Turns { kNone, kPair, kDisplay };

struct Session {
    Bytes frame, second, images, cursor = Bytes(4096 + 64, 0);
    corvane::ConsoleSession s;
    Session(const Bytes& stream, Turns turns) : frame(kCapacity, 0x5A) {
        s.AdoptStream(new corvane::MemorySource(stream.data(), stream.size()),
                      corvane::SessionBuffers{frame.data(), frame.size(), cursor.data(), cursor.size()});
        if (turns == Turns::kPair) {
            second.assign(kCapacity, 0xC3);  // what it held must never show
            EXPECT_TRUE(s.UseSecondFrame(second.data(), second.size()));
        }
        if (turns == Turns::kDisplay) {
            images.assign(3 * kCapacity + 32, 0xC3);
            EXPECT_TRUE(s.UseDisplayFrames(Image(0), kCapacity, 3));
        }
    }
    const uint8_t* Front() { return s.FrontFrame() == 1 ? second.data() : frame.data(); }
    // 32-byte aligned, as the display's are, so that the streaming stores are the ones used.
    uint8_t* Image(int i) {
        uintptr_t p = reinterpret_cast<uintptr_t>(images.data());
        return images.data() + ((32 - p % 32) % 32) + size_t(i) * kCapacity;
    }
};

// Offset of the first differing byte, or -1.
long FirstDifference(const uint8_t* a, const uint8_t* b, size_t n) {
    if (std::memcmp(a, b, n) == 0) return -1;
    for (size_t i = 0; i < n; i++)
        if (a[i] != b[i]) return long(i);
    return -1;
}

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"full motion 4:4:4",
         {{96, 64, "444", Change::kAll}, {96, 64, "444", Change::kAll}, {96, 64, "444", Change::kAll}}},
        {"full motion 4:2:0",
         {{96, 64, "420", Change::kAll}, {96, 64, "420", Change::kAll}, {96, 64, "420", Change::kAll}}},
        {"partial frames",
         {{100, 70, "444", Change::kAll},
          {100, 70, "444", Change::kSome},
          {100, 70, "444", Change::kSome},
          {100, 70, "444", Change::kNone},
          {100, 70, "444", Change::kSome},
          {100, 70, "444", Change::kSome}}},
        {"partial 4:2:0, odd size",
         {{1366 / 8, 77, "420", Change::kAll},
          {1366 / 8, 77, "420", Change::kSome},
          {1366 / 8, 77, "420", Change::kSome},
          {1366 / 8, 77, "420", Change::kSome}}},
        {"sub-sampling changes the row stride",
         {{60, 40, "444", Change::kAll},
          {60, 40, "420", Change::kSome},
          {60, 40, "444", Change::kSome},
          {60, 40, "444", Change::kSome}}},
        {"sizes change, old pixels stay",
         {{160, 96, "444", Change::kAll},
          {160, 96, "444", Change::kSome},
          {64, 48, "444", Change::kOnBlank},
          {64, 48, "444", Change::kSome},
          {160, 96, "444", Change::kOnBlank},
          {160, 96, "444", Change::kSome},
          {160, 96, "444", Change::kSome}}},
        {"a decode fails part-way",
         {{96, 64, "444", Change::kAll},
          {96, 64, "444", Change::kAll, true},
          {96, 64, "444", Change::kSome},
          {96, 64, "444", Change::kSome},
          {96, 64, "420", Change::kSome, true},
          {96, 64, "420", Change::kSome}}},
        {"overlay mode decodes when the frame is finished",
         {{96, 64, "444", Change::kAll, false, 1},
          {96, 64, "444", Change::kSome, false, 1},
          {96, 64, "444", Change::kSome, false, 1}}},
        // More blocks than the block list holds: brought up to date before each decode.
        {"too large to list every block",
         {{1920, 1200, "444", Change::kSome},
          {1920, 1200, "444", Change::kSome},
          {1920, 1200, "444", Change::kSome},
          {96, 64, "444", Change::kOnBlank},
          {96, 64, "444", Change::kSome},
          {1920, 1200, "444", Change::kOnBlank},
          {1920, 1200, "444", Change::kSome}}},
        {"a decoder that keeps its buffer",
         {{64, 48, "yarkon", Change::kAll}, {64, 48, "yarkon", Change::kSome}},
         false},
    };
    return cases;
}

// What one buffer shows after each frame.
std::vector<Bytes> InPlace(const Case& c, const Bytes& stream) {
    std::vector<Bytes> want;
    Session one(stream, Turns::kNone);
    for (size_t i = 0; i < c.frames.size(); i++) {
        one.s.StepAndFinish();
        want.push_back(one.frame);
    }
    EXPECT_EQ(one.s.FrameCount(), int(c.frames.size()));
    return want;
}

TEST(FrameTurns, ShowsWhatOneBufferShowsAndLeavesTheFrontAlone) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        Bytes stream = Stream(c);
        // One session at a time: the decoder is the process's.
        std::vector<Bytes> want = InPlace(c, stream);
        Session two(stream, Turns::kPair);
        Bytes held;
        int front = two.s.FrontFrame();
        EXPECT_EQ(front, 0);
        for (size_t i = 0; i < c.frames.size(); i++) {
            SCOPED_TRACE("frame " + std::to_string(i));
            if (front >= 0) held.assign(two.Front(), two.Front() + kCapacity);
            two.s.StepAndFinish();
            if (c.turns && front >= 0) {
                const uint8_t* old = front == 1 ? two.second.data() : two.frame.data();
                EXPECT_EQ(FirstDifference(old, held.data(), kCapacity), -1) << "the front buffer was written";
            }
            int now = two.s.FrontFrame();
            // An update without a payload decodes nothing and keeps the front.
            bool decodes = c.frames[i].change != Change::kNone;
            EXPECT_EQ(now, !c.turns ? -1 : decodes ? 1 - front : front);
            front = now;
            EXPECT_EQ(FirstDifference(two.Front(), want[i].data(), kCapacity), -1);
        }
    }
}

// The display images hold each pixel of the frame as 0x00RRGGBB: the frame buffer's word
// shifted right by 8, in all memory the frames' layouts have reached (past it they are left
// untouched until a frame gets there). The host names the image for the next frame, avoiding
// the front and the one it paints (here the front before, which a slow paint may still hold).
TEST(FrameTurns, DisplayImagesShowWhatOneBufferShowsAndLeaveTheFrontAndThePaintAlone) {
    if (!ast2100::FastPathSupported()) GTEST_SKIP() << "display images need AST2100's fast path (AVX2, BMI2)";
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        Bytes stream = Stream(c);
        std::vector<Bytes> want = InPlace(c, stream);
        Session three(stream, Turns::kDisplay);
        EXPECT_EQ(three.s.DisplayFront(), 0);
        EXPECT_EQ(three.s.FrontFrame(), -1);
        int front = 0, painting = -1;
        size_t reached = 0;
        for (size_t i = 0; i < c.frames.size(); i++) {
            SCOPED_TRACE("frame " + std::to_string(i));
            int target = 0;
            while (target == front || target == painting) target++;
            three.s.ChooseDisplayFrame(target);
            Bytes heldFront(three.Image(front), three.Image(front) + kCapacity), heldPaint;
            if (painting >= 0) heldPaint.assign(three.Image(painting), three.Image(painting) + kCapacity);
            Bytes frameBefore = three.frame;
            three.s.StepAndFinish();
            int now = three.s.DisplayFront();
            if (!c.turns) {
                // Not written, and the frame buffer holds every frame as before.
                EXPECT_EQ(now, -1);
                EXPECT_EQ(FirstDifference(three.frame.data(), want[i].data(), kCapacity), -1);
                continue;
            }
            EXPECT_EQ(FirstDifference(three.Image(front), heldFront.data(), reached), -1)
                << "the front image was written";
            if (painting >= 0) {
                EXPECT_EQ(FirstDifference(three.Image(painting), heldPaint.data(), reached), -1)
                    << "the painted image was written";
            }
            // Rows rounded to 16, at the row stride or the width rounded to 16, if wider.
            corvane::FrameLayout l = three.s.Layout();
            size_t rows = (size_t(l.height) + 15) / 16 * 16,
                   stride = std::max(l.rowStride, (size_t(l.width) + 15) / 16 * 16);
            reached = std::max(reached, std::min(rows * stride * 4, kCapacity));
            EXPECT_EQ(FirstDifference(three.frame.data(), frameBefore.data(), kCapacity), -1)
                << "the frame buffer was written";
            bool decodes = c.frames[i].change != Change::kNone;
            EXPECT_EQ(now, decodes ? target : front);
            if (now != front) painting = front;
            front = now;
            const uint8_t* img = three.Image(front);
            long bad = -1;
            for (size_t k = 0; k < reached && bad < 0; k += 4) {
                uint32_t got, was;
                std::memcpy(&got, img + k, 4);
                std::memcpy(&was, want[i].data() + k, 4);
                if (got != was >> 8) bad = long(k);
            }
            EXPECT_EQ(bad, -1) << "first differing pixel at byte " << bad;
        }
    }
}

TEST(FrameTurns, RefusedWithoutAFirstBufferOrWhenSmaller) {
    Bytes stream = Stream({"one", {{32, 32, "444", Change::kAll}}});
    Bytes small(kCapacity - 4);
    Session s(stream, Turns::kNone);
    EXPECT_FALSE(s.s.UseSecondFrame(small.data(), small.size()));
    EXPECT_FALSE(s.s.UseSecondFrame(nullptr, kCapacity));
    Bytes images(3 * kCapacity);
    EXPECT_FALSE(s.s.UseDisplayFrames(images.data(), kCapacity - 4, 3));
    EXPECT_FALSE(s.s.UseDisplayFrames(images.data(), kCapacity, 1));
    EXPECT_FALSE(s.s.UseDisplayFrames(images.data(), kCapacity, 4));
    EXPECT_FALSE(s.s.UseDisplayFrames(nullptr, kCapacity, 3));
    corvane::ConsoleSession none;
    Bytes big(kCapacity);
    EXPECT_FALSE(none.UseSecondFrame(big.data(), big.size()));
    EXPECT_FALSE(none.UseDisplayFrames(images.data(), kCapacity, 3));
    EXPECT_EQ(none.FrontFrame(), -1);
    EXPECT_EQ(none.DisplayFront(), -1);
    s.s.StepAndFinish();
    EXPECT_EQ(s.s.FrontFrame(), -1);
    EXPECT_EQ(s.s.DisplayFront(), -1);
}

}  // namespace
