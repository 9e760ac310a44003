#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace corvane {

// The glyphs a grid matcher compares cells with: 8 x 16 bitmaps (bit 7 of a row is the left
// pixel) and the character each shows. Identical bitmaps appear once, ASCII preferred.
struct CellFont {
    struct Glyph {
        uint8_t rows[16];
        uint64_t lo, hi;  // the rows packed, for popcount distances
        uint32_t codePoint;
        int ink;
    };
    std::vector<Glyph> glyphs;
};

// Parses a PSF 1 or 2 font of 8 x 16 glyphs with a Unicode table; throws std::runtime_error.
CellFont ParseCellFont(const std::vector<uint8_t>& bytes, const std::string& name);
// The font of the console-setup VGA fonts found first (gzip through the system zlib), loaded
// once; empty when none is installed.
const CellFont& DefaultCellFont();

}  // namespace corvane
