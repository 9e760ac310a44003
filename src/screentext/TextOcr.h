#pragma once
#include <cstdint>
#include <vector>

#include "ScreenText.h"

namespace corvane {

// Longest time one recognition may take; a wait's deadline is overrun by at most this.
constexpr int kOcrBudgetMs = 1500;

// Tesseract over an 8-bit grey image; lines in screen order, offset by (dx, dy). Empty when
// the library was built without Tesseract or its English data is missing.
std::vector<TextLine> OcrLines(const uint8_t* gray, int width, int height, int dx, int dy);

}  // namespace corvane
