#pragma once
#include <cstdint>
#include <vector>

#include "video/DecoderRecords.h"

namespace corvane {

// Which parts of the screen decoded blocks have drawn since its size was set, in 8x8 cells.
// Only what decoders listed counts: the frame loop's whole-screen marker after a resolution
// change says "repaint", not "drawn", so a first update of noise that decodes to nothing
// never makes the screen count as shown.
class ScreenCoverage {
public:
    // Forgets everything; a size of 0 (or negative) is never complete.
    void Reset(int screenWidth, int screenHeight);
    // Blocks in block units as decoders list them; (-1, -1) is the whole frame.
    void Add(const UpdateBlock* blocks, int count);
    bool Complete() const { return total_ > 0 && covered_ == total_; }

private:
    int width_ = 0, height_ = 0, cols_ = 0, rows_ = 0;
    int64_t total_ = 0, covered_ = 0;
    std::vector<uint8_t> cells_;
};

}  // namespace corvane
