/*
 * Turns a remote screen into lines of text, either exactly from character cells or by recognition
 * from pixels. TextFromCells maps stored codes straight to Unicode. RecogniseText clips the
 * region, makes a grey image and hands it to MatchGrid, which tries several cell grids with
 * GridScore and reads the best one cell by cell through MatchCell. When that grid explains the ink
 * too poorly, the same grey image goes to OcrLines instead. Line positions are screen pixels on
 * each path, not offsets into the region. CharacterErrorRate stands apart and compares two
 * finished texts.
 */
#include "ScreenText.h"

#include <algorithm>
#include <cstring>

#include "CellFont.h"
#include "Cp437.h"
#include "TextOcr.h"

namespace corvane {

std::string ScreenText::Joined() const {
    std::string s;
    // A blank row has empty text but still adds its newline, so row numbers survive in the joined
    // text.
    for (const TextLine& l : lines) s += l.text, s += '\n';
    return s;
}

namespace {

// The part of the screen a region names, clipped; empty when it lies outside.
TextRegion Clip(const TextRegion& r, int width, int height) {
    TextRegion c = r;
    if (c.width <= 0 || c.height <= 0) c = {0, 0, width, height};
    const int x0 = std::max(c.x, 0), y0 = std::max(c.y, 0);
    // The sum is made in 64 bits so that a huge width cannot overflow. A region at x = -10 with
    // width 30 ends at 20 and starts at 0, so 20 columns are left.
    const int x1 = std::min<int64_t>(int64_t(c.x) + c.width, width),
              y1 = std::min<int64_t>(int64_t(c.y) + c.height, height);
    if (x1 <= x0 || y1 <= y0) return {0, 0, 0, 0};
    return {x0, y0, x1 - x0, y1 - y0};
}

void TrimRight(std::string& s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
}

}  // namespace

ScreenText TextFromCells(const TextCells& cells, const TextRegion& region) {
    ScreenText out;
    out.source = ScreenText::Source::kCells;
    out.cellWidth = cells.cellWidth;
    out.cellHeight = cells.cellHeight;
    const int screenW = cells.width > 0 ? cells.width : cells.columns * cells.cellWidth;
    const int screenH = cells.height > 0 ? cells.height : cells.rows * cells.cellHeight;
    const TextRegion r = Clip(region, screenW, screenH);
    // A screen without a size leaves here too, before the divisions by the cell size below.
    if (r.width == 0) return out;
    // Rounding up both ends selects the cells whose left or top edge lies inside the region. With
    // 8-pixel cells, x = 4 and width 8, c0 is 11 / 8 = 1 and c1 is 19 / 8 = 2, so only column 1,
    // which starts at pixel 8, is read.
    const int c0 = (r.x + cells.cellWidth - 1) / cells.cellWidth, r0 = (r.y + cells.cellHeight - 1) / cells.cellHeight;
    const int c1 = std::min(cells.columns, (r.x + r.width + cells.cellWidth - 1) / cells.cellWidth);
    const int r1 = std::min(cells.rows, (r.y + r.height + cells.cellHeight - 1) / cells.cellHeight);
    for (int row = r0; row < r1; row++) {
        TextLine line;
        int first = -1, last = -1;
        for (int col = c0; col < c1; col++) {
            const uint8_t code = cells.codes[size_t(row) * cells.columns + col];
            const uint32_t u = kCp437ToUnicode[code];
            AppendUtf8(line.text, u);
            if (u != ' ') {
                if (first < 0) first = col;
                last = col;
            }
        }
        TrimRight(line.text);
        line.y = row * cells.cellHeight;
        line.height = cells.cellHeight;
        // The text keeps its leading spaces from column c0, while x and width cover only the inked
        // span. Ink in columns 2 to 5 of 8-pixel cells gives x = 16 and width = 32; a blank row
        // gets width 0.
        line.x = (first < 0 ? c0 : first) * cells.cellWidth;
        line.width = first < 0 ? 0 : (last - first + 1) * cells.cellWidth;
        out.lines.push_back(std::move(line));
    }
    return out;
}

namespace {

constexpr int kMinContrast = 48;  // luma steps between ink and background

struct Gray {
    std::vector<uint8_t> v;
    int w = 0, h = 0;
    uint8_t at(int x, int y) const { return v[size_t(y) * w + x]; }
};

// Expects a region that Clip has already fitted to the image, as rows and columns are read without
// further checks.
Gray ToGray(const PixelView& p, const TextRegion& r) {
    Gray g;
    g.w = r.width, g.h = r.height;
    g.v.resize(size_t(g.w) * g.h);
    for (int y = 0; y < g.h; y++) {
        const uint32_t* row = p.px + size_t(r.y + y) * p.stride + r.x;
        uint8_t* o = &g.v[size_t(y) * g.w];
        for (int x = 0; x < g.w; x++) {
            const uint32_t c = row[x];
            // The weights add up to 256, so the shift by 8 brings the sum back to 0..255 and white
            // stays exactly 255.
            o[x] = uint8_t(((c >> 16 & 255) * 77 + (c >> 8 & 255) * 150 + (c & 255) * 29) >> 8);
        }
    }
    return g;
}

struct Cell {
    bool blank = true;
    uint32_t codePoint = ' ';
    float confidence = 1;
};

// One cell at (x, y) of width cw: its bitmap with ink set, the glyph nearest to it.
Cell MatchCell(const Gray& g, int x, int y, int cw, const CellFont& font) {
    Cell cell;
    uint8_t lo = 255, hi = 0;
    for (int r = 0; r < 16; r++) {
        const uint8_t* row = &g.v[size_t(y + r) * g.w + x];
        for (int c = 0; c < cw; c++) lo = std::min(lo, row[c]), hi = std::max(hi, row[c]);
    }
    // Without enough contrast there is no ink to speak of. The default cell is returned: a blank
    // with confidence 1, which callers leave out of their means.
    if (hi - lo < kMinContrast) return cell;
    const int threshold = (lo + hi + 1) / 2;
    // The bitmap holds eight columns, leftmost in the high bit, also for 9-pixel cells. Their
    // ninth column counts only for the contrast and the background test.
    uint8_t bits[16];
    int edgeBright = 0;
    for (int r = 0; r < 16; r++) {
        const uint8_t* row = &g.v[size_t(y + r) * g.w + x];
        uint8_t b = 0;
        for (int c = 0; c < 8; c++)
            if (row[c] >= threshold) b |= uint8_t(0x80 >> c);
        bits[r] = b;
        if (r == 0 || r == 15)
            for (int c = 0; c < cw; c++) edgeBright += row[c] >= threshold;
    }
    // Ink is what differs from the background, which the top and bottom rows show.
    if (edgeBright > cw) {
        for (uint8_t& b : bits) b = uint8_t(~b);
    }
    uint64_t a, b;
    std::memcpy(&a, bits, 8);
    std::memcpy(&b, bits + 8, 8);
    const int ink = __builtin_popcountll(a) + __builtin_popcountll(b);
    // Reached when the contrast came from the ninth column alone, for example. It also keeps the
    // divisor of the confidence above zero.
    if (ink == 0) return cell;
    int best = 1 << 30;
    const CellFont::Glyph* bestGlyph = nullptr;
    for (const CellFont::Glyph& gl : font.glyphs) {
        const int d = __builtin_popcountll(a ^ gl.lo) + __builtin_popcountll(b ^ gl.hi);
        // Only a strictly smaller distance replaces the best, so the earlier glyph in the font
        // wins a tie.
        if (d < best) best = d, bestGlyph = &gl;
    }
    cell.blank = false;
    if (bestGlyph == nullptr) return cell;
    cell.codePoint = bestGlyph->codePoint;
    // Differing pixels are weighed against the larger of the two ink counts: 3 wrong pixels with
    // 20 inked in the cell and 24 in the glyph give 1 - 3/24 = 0.875.
    cell.confidence = std::max(0.0f, 1.0f - float(best) / float(std::max(ink, bestGlyph->ink)));
    if (cell.codePoint == ' ') cell.blank = true;
    return cell;
}

struct Geometry {
    int cw, ox, oy;
};

// Offsets whose cell edges cross the least ink: the candidates for where the grid starts.
std::vector<int> QuietOffsets(const std::vector<long>& profile, int period, int want) {
    std::vector<std::pair<long, int>> score;
    for (int k = 0; k < period; k++) {
        // The last row or column of one cell and the first of the next are background in
        // most glyphs of a cell font.
        score.emplace_back(profile[size_t(k)] + profile[size_t((k + period - 1) % period)], k);
    }
    // Pairs sort by ink first and offset second, so equally quiet offsets come out smallest first
    // and the result is repeatable.
    std::sort(score.begin(), score.end());
    std::vector<int> out;
    for (int i = 0; i < want && i < period; i++) out.push_back(score[size_t(i)].second);
    return out;
}

// Mean confidence of up to `sample` non-blank cells of a grid, and how many there were.
std::pair<float, int> GridScore(const Gray& g, const Geometry& geo, const CellFont& font, int sample) {
    // Partial cells at the right and bottom are dropped, which keeps MatchCell inside the image.
    const int cols = (g.w - geo.ox) / geo.cw, rows = (g.h - geo.oy) / 16;
    if (cols <= 0 || rows <= 0) return {0, 0};
    double sum = 0;
    int n = 0;
    const int total = cols * rows;
    // Cells spread over the screen, in a fixed order whatever the geometry.
    const int step = std::max(1, total / std::max(sample * 8, 1));
    for (int pass = 0; pass < step && n < sample; pass++)
        for (int k = pass; k < total && n < sample; k += step) {
            const int col = k % cols, row = k / cols;
            Cell c = MatchCell(g, geo.ox + col * geo.cw, geo.oy + row * 16, geo.cw, font);
            if (c.blank) continue;
            sum += c.confidence;
            n++;
        }
    return {n ? float(sum / n) : 0.0f, n};
}

ScreenText MatchGrid(const Gray& g, const TextRegion& r, const CellFont& font, float* meanConfidence) {
    ScreenText out;
    out.source = ScreenText::Source::kGlyphs;
    *meanConfidence = 0;
    // Too small for one cell, or no font: the confidence stays 0, so kAuto moves on to OCR if it
    // is available.
    if (g.w < 8 || g.h < 16 || font.glyphs.empty()) return out;

    // Ink profiles: horizontal changes by row (mod 16), vertical changes by column (mod 8, 9).
    std::vector<long> byRow(16, 0), byCol8(8, 0), byCol9(9, 0);
    for (int y = 1; y < g.h; y++)
        for (int x = 1; x < g.w; x++) {
            const int v = g.at(x, y);
            if (std::abs(v - g.at(x - 1, y)) >= kMinContrast) byRow[size_t(y % 16)]++;
            if (std::abs(v - g.at(x, y - 1)) >= kMinContrast) {
                byCol8[size_t(x % 8)]++;
                byCol9[size_t(x % 9)]++;
            }
        }
    // Three row offsets, each with three column offsets for either cell width, make 18 candidates.
    std::vector<Geometry> candidates;
    for (int oy : QuietOffsets(byRow, 16, 3)) {
        for (int ox : QuietOffsets(byCol8, 8, 3)) candidates.push_back({8, ox, oy});
        for (int ox : QuietOffsets(byCol9, 9, 3)) candidates.push_back({9, ox, oy});
    }
    Geometry best = candidates.front();
    float bestScore = -1;
    for (const Geometry& geo : candidates) {
        auto [score, n] = GridScore(g, geo, font, 300);
        if (n == 0) continue;
        // The small margin keeps rounding noise from displacing an earlier candidate, which has
        // the quieter row offset or, within one, the narrower cell.
        if (score > bestScore + 1e-4f) bestScore = score, best = geo;
    }
    if (bestScore < 0) {
        *meanConfidence = 1;  // no ink at all: a blank screen is read exactly
        best = {8, 0, 0};
    }

    out.cellWidth = best.cw, out.cellHeight = 16, out.originX = r.x + best.ox, out.originY = r.y + best.oy;
    const int cols = (g.w - best.ox) / best.cw, rows = (g.h - best.oy) / 16;
    double sum = 0;
    int inked = 0;
    for (int row = 0; row < rows; row++) {
        TextLine line;
        int first = -1, last = -1;
        double lineSum = 0;
        int lineInk = 0;
        std::vector<uint32_t> cps;
        for (int col = 0; col < cols; col++) {
            Cell c = MatchCell(g, best.ox + col * best.cw, best.oy + row * 16, best.cw, font);
            cps.push_back(c.codePoint);
            if (c.blank) continue;
            if (first < 0) first = col;
            last = col;
            lineSum += c.confidence;
            lineInk++;
        }
        // Spaces up to the last inked cell are kept and the rest dropped; on a blank row last is
        // -1 and nothing is appended.
        for (int col = 0; col <= last; col++) AppendUtf8(line.text, cps[size_t(col)]);
        line.y = out.originY + row * 16;
        line.height = 16;
        line.x = out.originX + (first < 0 ? 0 : first) * best.cw;
        line.width = first < 0 ? 0 : (last - first + 1) * best.cw;
        line.confidence = lineInk ? float(lineSum / lineInk) : 1.0f;
        // Summed over cells rather than lines, so a short line does not weigh as much as a full
        // one.
        sum += lineSum;
        inked += lineInk;
        out.lines.push_back(std::move(line));
    }
    if (bestScore >= 0) *meanConfidence = inked ? float(sum / inked) : 1.0f;
    return out;
}

}  // namespace

ScreenText RecogniseText(const PixelView& pixels, const TextRegion& region, TextEngine engine) {
    ScreenText out;
    if (pixels.px == nullptr || pixels.width <= 0 || pixels.height <= 0) return out;
    const TextRegion r = Clip(region, pixels.width, pixels.height);
    if (r.width == 0) return out;
    Gray g = ToGray(pixels, r);
    if (engine != TextEngine::kOcr) {
        float confidence = 0;
        ScreenText grid = MatchGrid(g, r, DefaultCellFont(), &confidence);
        // kGlyphs accepts the grid however poor it is; kAuto also keeps a poor grid when there is
        // no OCR to replace it.
        if (engine == TextEngine::kGlyphs || confidence >= kGridConfidence || !OcrAvailable()) return grid;
    }
    out.source = ScreenText::Source::kOcr;
    out.lines = OcrLines(g.v.data(), g.w, g.h, r.x, r.y);
    return out;
}

double CharacterErrorRate(const std::string& reference, const std::string& recognised) {
    auto decode = [](const std::string& s) {
        std::vector<uint32_t> out;
        for (size_t i = 0; i < s.size();) {
            const uint8_t b = uint8_t(s[i]);
            const int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            // The mask strips the length bits of the lead byte. For C3 A9 the length is 2, the
            // lead leaves 3, and 3 << 6 | 0x29 gives U+00E9.
            uint32_t u = len == 1 ? b : b & (0x3F >> (len - 1));
            for (int k = 1; k < len && i + k < s.size(); k++) u = u << 6 | (uint8_t(s[i + k]) & 0x3F);
            out.push_back(u);
            i += size_t(len);
        }
        return out;
    };
    const std::vector<uint32_t> a = decode(reference), b = decode(recognised);
    if (a.empty()) return b.empty() ? 0.0 : 1.0;
    // Two rows of the edit distance table are enough, as each entry needs only its left, upper and
    // upper-left neighbours.
    std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
    for (size_t j = 0; j <= b.size(); j++) prev[j] = j;
    for (size_t i = 1; i <= a.size(); i++) {
        cur[0] = i;
        for (size_t j = 1; j <= b.size(); j++)
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        std::swap(prev, cur);
    }
    // After the last swap the finished row is in prev. The rate can exceed 1: reference "a"
    // against "abcd" gives 3 / 1.
    return double(prev[b.size()]) / double(a.size());
}

}  // namespace corvane
