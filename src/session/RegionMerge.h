#pragma once
#include <vector>

#include "SessionListener.h"
#include "video/DecoderRecords.h"

namespace corvane {

// Turns a decoder's block list into few rectangles in pixels whose union is exactly the
// union of the blocks clipped to the screen: adjacent blocks of a row become one span,
// equal spans of consecutive rows one rectangle. The whole-frame entry and fullUpdate give
// the whole screen. out is replaced.
void MergeBlocks(const UpdateBlock* blocks, int count, int screenWidth, int screenHeight, bool fullUpdate,
                 std::vector<ChangedRect>& out);

}  // namespace corvane
