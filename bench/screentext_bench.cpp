// Screen text: the character error rate of the cell-glyph matcher and of Tesseract on the
// same screens (the simulator's firmware screens and desktop through AST2100 and Hermon),
// and the time to read a 1920x1080 frame and an 80x25 text screen. Tesseract is the peer.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BenchStats.h"
#include "Scene.h"
#include "SetupScene.h"
#include "encoders/VideoEncoder.h"
#include "screentext/ScreenText.h"
#include "video/DecoderRecords.h"
#include "video/Encodings.h"
#include "video/RMDecoder.h"

namespace {

// Encodes img, decodes it with the project's own decoder and repacks the result as width * height
// words of 0xRRGGBB without row padding, so the engines read the picture with whatever loss the
// format brings.
std::vector<uint32_t> ThroughFormat(const bmcsim::Image& img, const char* name, const bmcsim::EncoderOptions& opts) {
    auto enc = bmcsim::CreateEncoder(name, opts);
    // The encoder's own encoding number picks the row, which supplies the matching decoder, stride
    // and pixel order.
    const EncodingInfo* row = FindEncoding(enc->encoding());
    std::vector<uint8_t> payload = enc->encode(img, nullptr);
    // 64 spare pixels each way leave room for a decoder that writes whole blocks past the
    // picture's edge: 1024x768 gets 1088 * 832 * 4 = 3620864 bytes.
    const size_t cap = size_t(img.width + 64) * (img.height + 64) * 4;
    std::vector<unsigned char> frame(cap), stream(kPayloadBufferSize);
    std::copy(payload.begin(), payload.end(), stream.begin());
    Decodeinfo info{0, 0, uint16_t(img.width), uint16_t(img.height), row->number, 0, 0};
    // The decoder gets raw pointers into stream and frame, so neither vector may be resized while
    // it lives; being declared after them, it is destroyed first.
    std::unique_ptr<RMDecoder> d(row->create(info, stream.data(), frame.data()));
    d->decodeInfo = info;
    d->payloadLength = uint32_t(payload.size());
    d->frameCapacity = cap;
    std::vector<UpdateBlock> rects(kMaxUpdateBlocks);
    UpdateBlocks_t blocks{0, rects.data()};
    d->Decode(blocks);
    // Worked out only after Decode, because the block size depends on the mode held in the
    // decoder's decodeInfo by then. The stride counts pixels, hence the * 4 below, and can exceed
    // img.width.
    const uint64_t stride = row->RowStride(img.width, row->BlockAfter(d->decodeInfo.mode, row->blockSize));
    std::vector<uint32_t> px(size_t(img.width) * img.height);
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++) {
            const unsigned char* p = frame.data() + (size_t(y) * stride + size_t(x)) * 4;
            // The colour bytes start at 0 for kBGRX and at 1 otherwise: 10 20 30 00 in the first
            // order and 00 10 20 30 in the second both give 0x302010.
            px[size_t(y) * img.width + x] = row->order == PixelOrder::kBGRX
                                                ? uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]
                                                : uint32_t(p[3]) << 16 | uint32_t(p[2]) << 8 | p[1];
        }
    return px;
}

// Lines without their leading blanks, blank lines dropped: what both engines are compared on.
std::string Words(const std::vector<corvane::TextLine>& lines) {
    std::string s;
    for (const auto& l : lines) {
        // A line of nothing but spaces finds no position and is dropped; trailing and inner spaces
        // stay in the text.
        size_t a = l.text.find_first_not_of(' ');
        if (a != std::string::npos) s += l.text.substr(a) + "\n";
    }
    return s;
}

// The expected text comes from the screen's character codes, not its pixels, and goes through the
// same Words as the engines' output, so layout differences are not counted as errors.
std::string Known(const bmcsim::CellScreen& t) {
    corvane::TextCells cells;
    cells.valid = true, cells.columns = 80, cells.rows = 25, cells.codes = t.codes;
    return Words(corvane::TextFromCells(cells).lines);
}

}  // namespace

int main() {
    bmcsim::SetupFirmware fw(1000, 0);
    // The firmware object carries state, so order matters: this screen is taken before the key
    // press that leads to the menu. The log comes from a second object which never sees that key.
    bmcsim::CellScreen boot = fw.Screen(0, "");
    fw.Key(76, 10);
    bmcsim::CellScreen setup = fw.Screen(20, "");
    bmcsim::SetupFirmware later(0, 0);
    later.Screen(0, "");
    bmcsim::CellScreen log = later.Screen(10000, "root");
    const struct {
        const char* name;
        const bmcsim::CellScreen* t;
    } screens[] = {{"boot prompt", &boot}, {"set-up menu", &setup}, {"boot log", &log}};
    const struct {
        const char* name;
        const char* enc;
        bmcsim::EncoderOptions opts;
    } formats[] = {{"AST2100", "ast2100", {}},
                   {"AST2100 4:2:0", "ast2100", {{"subsampling", "420"}}},
                   {"Hermon", "hermon", {}}};

    // Without OCR each tesseract figure, the mean included, is printed as -1, and the time line is
    // left out.
    const bool ocr = corvane::OcrAvailable();
    std::printf("character error rate (edit distance / known characters), 1024x768 screens\n");
    std::printf("%-12s %-14s %5s %10s %10s\n", "screen", "format", "cell", "glyphs", ocr ? "tesseract" : "(no OCR)");
    double sumG = 0, sumT = 0;
    int n = 0;
    // Two cell widths, three screens and three formats make 18 rows, each with equal weight in the
    // means.
    for (int cw : {8, 9})
        for (const auto& s : screens)
            for (const auto& f : formats) {
                bmcsim::Image img = bmcsim::RenderCellScreen(*s.t, 1024, 768, cw);
                std::vector<uint32_t> px = ThroughFormat(img, f.enc, f.opts);
                corvane::PixelView v{px.data(), img.width, img.height, img.width};
                const std::string want = Known(*s.t);
                // Both engines are forced by name and get the same pixels and the same expected
                // text, so a row's two rates differ only by engine.
                const double g = corvane::CharacterErrorRate(
                    want, Words(corvane::RecogniseText(v, {}, corvane::TextEngine::kGlyphs).lines));
                const double t = ocr ? corvane::CharacterErrorRate(
                                           want, Words(corvane::RecogniseText(v, {}, corvane::TextEngine::kOcr).lines))
                                     : -1;
                std::printf("%-12s %-14s %2dx16 %10.4f %10.4f\n", s.name, f.name, cw, g, t);
                sumG += g, sumT += t, n++;
            }
    std::printf("mean %33.4f %10.4f\n", sumG / n, ocr ? sumT / n : -1);

    // The desktop scene: small text off any cell grid (the auto engine's OCR case).
    {
        // There is no known text for this scene, so no error rate: the recognised lines are
        // printed to be read by eye, with the engine that was chosen when none was named.
        bmcsim::Scene scene;
        bmcsim::SceneState st;
        bmcsim::Image img = scene.render(1024, 768, st);
        std::vector<uint32_t> px = ThroughFormat(img, "hermon", {});
        corvane::PixelView v{px.data(), img.width, img.height, img.width};
        corvane::ScreenText t = corvane::RecogniseText(v);
        std::printf("\ndesktop scene (5x7 font, no cell grid), auto engine chose %s:\n%s",
                    t.source == corvane::ScreenText::Source::kOcr ? "tesseract" : "glyphs", Words(t.lines).c_str());
    }

    // Time per 1920x1080 frame (the boot log on a 1080p screen) and per 80x25 text screen.
    bmcsim::Image big = bmcsim::RenderCellScreen(log, 1920, 1080, 8);
    // Rendering, encoding and decoding happen once here, outside the timed calls, so the times
    // cover recognition alone.
    std::vector<uint32_t> px = ThroughFormat(big, "ast2100", {});
    corvane::PixelView v{px.data(), big.width, big.height, big.width};
    const double glyphMs =
        benchstats::MedianTime<std::milli>(15, [&] { corvane::RecogniseText(v, {}, corvane::TextEngine::kGlyphs); });
    // Fewer runs than for the glyphs, 3 against 15; the -1 is never printed, as the line that uses
    // it is guarded by ocr.
    const double ocrMs =
        ocr ? benchstats::MedianTime<std::milli>(3, [&] { corvane::RecogniseText(v, {}, corvane::TextEngine::kOcr); })
            : -1;
    corvane::TextCells cells;
    // 640x400 is 80 columns of 8 pixels by 25 rows of 16. This path starts from character codes,
    // so no pixels are matched, and it is timed in microseconds over 2001 runs.
    cells.valid = true, cells.columns = 80, cells.rows = 25, cells.width = 640, cells.height = 400,
    cells.codes = log.codes;
    const double cellsUs = benchstats::MedianTime<std::micro>(2001, [&] { corvane::TextFromCells(cells); });
    std::printf("\nrecognition time, median\n");
    std::printf("  1920x1080 frame, cell glyphs: %8.2f ms\n", glyphMs);
    if (ocr) std::printf("  1920x1080 frame, tesseract:   %8.2f ms   (glyphs %.1fx faster)\n", ocrMs, ocrMs / glyphMs);
    std::printf("  80x25 text screen from cells: %8.2f us\n", cellsUs);
    return 0;
}
