#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "video/TextCells.h"

namespace corvane {

// A part of the screen in remote pixels; width or height 0 means the whole screen.
struct TextRegion {
    int x = 0, y = 0, width = 0, height = 0;
};

struct TextLine {
    int x = 0, y = 0, width = 0, height = 0;  // the line's text, in remote pixels
    float confidence = 1;                     // 0..1; 1 for text read from cells
    std::string text;                         // UTF-8, trailing spaces trimmed
};

struct ScreenText {
    enum class Source { kNone, kCells, kGlyphs, kOcr };
    Source source = Source::kNone;
    int cellWidth = 0, cellHeight = 0, originX = 0, originY = 0;  // the grid, for cells and glyphs
    // In screen order. From cells and glyphs one line per row of the grid (blank rows too).
    std::vector<TextLine> lines;

    std::string Joined() const;  // the lines, each ended by '\n'
};

// Pixels as 0x00RRGGBB words (the alpha byte is ignored), rows `stride` words apart.
struct PixelView {
    const uint32_t* px = nullptr;
    int width = 0, height = 0, stride = 0;
};

// Exact text of a text screen: code page 437 to Unicode, one line per row. With a region,
// the cells whose top-left corner lies inside it.
ScreenText TextFromCells(const TextCells& cells, const TextRegion& region = {});

enum class TextEngine { kAuto, kGlyphs, kOcr };

// Recognised text of a graphic screen. kGlyphs matches 8x16 and 9x16 cell glyphs on a grid
// it finds; kOcr uses Tesseract; kAuto takes the grid when it explains the screen's ink
// (mean confidence of its non-blank cells at least kGridConfidence), Tesseract otherwise.
// Safe on any thread; each thread keeps its own OCR engine.
ScreenText RecogniseText(const PixelView& pixels, const TextRegion& region = {}, TextEngine engine = TextEngine::kAuto);

constexpr float kGridConfidence = 0.80f;

bool OcrAvailable();

// Character error rate: edit distance between the texts (in code points) over the length of
// the reference; the measure of the recognition tests and benchmarks.
double CharacterErrorRate(const std::string& reference, const std::string& recognised);

}  // namespace corvane
