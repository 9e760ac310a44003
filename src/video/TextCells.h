#pragma once
#include <cstdint>
#include <vector>

namespace corvane {

// The character codes of the last text screen a decoder drew, for reading the screen's text
// exactly. The decoder is process-wide, so this is too; readers may be on any thread.
struct TextCells {
    uint64_t serial = 0;  // changes with every published or cleared screen
    bool valid = false;   // the last frame decoded was a text screen
    int columns = 0, rows = 0;
    int cellWidth = 8, cellHeight = 16;
    int width = 0, height = 0;   // screen size of that frame
    std::vector<uint8_t> codes;  // rows * columns, row by row
};

// cellPairs: `cells` pairs of (code, attribute), 80 to a row; rows past the screen are dropped.
void PublishTextCells(const unsigned char* cellPairs, uint32_t cells, int width, int height);
// A frame that is not a text screen; cheap when the last one was not either.
void ClearTextCells();
TextCells CurrentTextCells();

}  // namespace corvane
