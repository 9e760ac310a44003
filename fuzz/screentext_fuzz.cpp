// Screen text over hostile input: a screen of arbitrary pixels (the BMC's) read by the cell
// matcher with an arbitrary region, arbitrary cell codes read exactly, and a font file's bytes.
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "screentext/CellFont.h"
#include "screentext/ScreenText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 12) return 0;
    const int w = 1 + data[0] % 200, h = 1 + data[1] % 120, cw = 1 + data[2] % 90;
    int16_t r[4];
    std::memcpy(r, data + 4, 8);
    const corvane::TextRegion region{r[0], r[1], r[2], r[3]};
    data += 12, size -= 12;

    std::vector<uint32_t> px(size_t(w) * h);
    for (size_t i = 0; i < px.size(); i++) px[i] = size ? uint32_t(data[i % size]) * 0x010101u : 0;
    corvane::PixelView view{px.data(), w, h, w};
    corvane::RecogniseText(view, region, corvane::TextEngine::kGlyphs);

    corvane::TextCells cells;
    cells.valid = true;
    cells.columns = cw, cells.rows = int(size / size_t(cw)), cells.width = cw * 8, cells.height = cells.rows * 16;
    cells.codes.assign(data, data + size_t(cells.rows) * cw);
    corvane::TextFromCells(cells, region);

    try {
        corvane::ParseCellFont(std::vector<uint8_t>(data, data + size), "fuzz");
    } catch (const std::runtime_error&) {
    }
    return 0;
}
