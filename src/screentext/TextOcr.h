#pragma once
#include <cstdint>
#include <vector>

#include "ScreenText.h"

namespace corvane {

// Tesseract over an 8-bit grey image; lines in screen order, offset by (dx, dy). Empty when
// the library was built without Tesseract or its English data is missing.
std::vector<TextLine> OcrLines(const uint8_t* gray, int width, int height, int dx, int dy);

}  // namespace corvane
