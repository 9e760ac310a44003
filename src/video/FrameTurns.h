#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "DecoderRecords.h"

// Two or three frame buffers that take turns, so a host can read the newest frame from one
// (or paint one while another is the newest) while the next is decoded into a third. Every
// frame is decoded into the back buffer, which then becomes the front; the front is never
// written. The back buffer is the one after the front, or one the host chose (ChooseBack).
// It is first brought up to date with the 8x8 cells that changed since it last held a
// whole frame:
// - for a decoder that lists every block it writes, after the decode and only the cells
//   the frame did not write (a full-motion frame copies nothing);
// - for any other, before the decode.
// Either way the new front holds what one buffer decoded in place would.
class FrameTurns {
public:
    static constexpr int kMaxBuffers = 3;

    struct Geometry {
        int width = 0;  // pixels, non-negative
        int height = 0;
        size_t strideBytes = 0;  // bytes between rows
        bool operator==(const Geometry& o) const {
            return width == o.width && height == o.height && strideBytes == o.strideBytes;
        }
    };

    // `count` (2 or 3) buffers of `capacity` bytes each; every one takes the first one's
    // bytes. A null first buffer, or a count out of range, turns taking turns off.
    void Set(unsigned char* const* buffers, int count, size_t capacity);
    // The same for images of the display's 0x00RRGGBB words, which frames are decoded into
    // as such: where no frame has been yet they show `origin`, a frame buffer of `capacity`
    // bytes that is no longer written (XBGR words shifted right by 8). They take those
    // bytes as frames first reach them, so memory no frame covers stays untouched.
    void SetDisplay(unsigned char* const* images, int count, size_t capacity, const unsigned char* origin);
    void Set(unsigned char* first, unsigned char* second, size_t capacity) {
        unsigned char* b[2] = {first, second};
        Set(b, second != nullptr ? 2 : 0, capacity);
    }
    void Disable() {
        count_ = 0;
        front_ = back_ = 0;
    }
    bool Enabled() const { return count_ >= 2; }

    int FrontIndex() const { return front_; }
    unsigned char* Front() const { return buf_[front_]; }
    unsigned char* Back() const { return buf_[back_]; }
    // Bytes from the start that frames have reached; past them every buffer is as it started.
    size_t Extent() const { return extent_; }
    // The buffer the next frame goes to, if it is not the front (else the one after it).
    void ChooseBack(int index);

    // Before a decode into Back(), with the layout it is decoded in: whether the decoder
    // lists every block it writes.
    void Begin(const Geometry& g, bool listsEveryBlock);
    // After it, with the layout the frame was decoded in, its blocks and whether the decode
    // succeeded. Back() becomes the front.
    void Finish(const Geometry& g, const UpdateBlock* blocks, int n, bool ok);

    // Frame-buffer words (XBGR) into display words (shifted right by 8) and back (byte 0
    // zero); `bytes` from the start, whole words; `to` may be `from`.
    static void ToDisplayWords(const unsigned char* from, unsigned char* to, size_t bytes);
    static void FromDisplayWords(const unsigned char* from, unsigned char* to, size_t bytes);

    // Whether a frame of this many pixels can never overflow the block list (the decoder
    // records at most one entry per 8x8 block of the frame rounded to 16, or 4096).
    static bool ListCannotOverflow(int width, int height);

private:
    unsigned char* buf_[kMaxBuffers] = {nullptr, nullptr, nullptr};
    int count_ = 0;
    size_t capacity_ = 0;
    int front_ = 0;
    int back_ = 0;
    Geometry geometry_;
    bool known_ = false;                       // geometry_ describes every buffer's layout
    bool after_ = false;                       // this frame's back buffer is brought up to date after the decode
    uint64_t frame_ = 1;                       // number of the frame being finished
    uint64_t holds_[kMaxBuffers] = {0, 0, 0};  // each buffer holds every cell as of this frame
    bool restStale_[kMaxBuffers] = {false, false, false};  // past the cells, differs from the front
    std::vector<uint64_t> changed_;                        // per cell: the frame that last changed it
    size_t marked_ = 0;                                    // cells the frame being finished marked
    int cols_ = 0, rows_ = 0;
    size_t extent_ = 0;                      // bytes every buffer holds as the origin would
    const unsigned char* origin_ = nullptr;  // display images: what they start as

    void Reset(size_t capacity);
    void Resize(const Geometry& g);
    size_t GridBytes(const Geometry& g) const;
    void Cover(size_t bytes);
    void Mark(const UpdateBlock* blocks, int n);
    void CopyStale(unsigned char* to, const unsigned char* from, uint64_t since, uint64_t until);
};
