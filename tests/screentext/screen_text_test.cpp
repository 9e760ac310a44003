// Screen text: exact text of text screens from their cell codes, and the recognition of
// graphic screens (the simulator's set-up scene and boot log through real encoders and
// decoders), measured as a character error rate against the known text.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../video/DecoderTestUtil.h"
#include "Scene.h"
#include "SetupScene.h"
#include "encoders/Pilot3Encoder.h"
#include "encoders/VideoEncoder.h"
#include "screentext/ScreenText.h"
#include "video/Encodings.h"
#include "video/Pilot3VideoDecoder.h"
#include "video/TextCells.h"

namespace {

const bmcsim::TextFont& Font() {
    static const bmcsim::TextFont f = bmcsim::LoadConsoleFont(bmcsim::DefaultConsoleFontPath());
    return f;
}

std::vector<uint8_t> Codes(const std::vector<std::string>& rows, int rowCount = 25) {
    std::vector<uint8_t> c(size_t(80) * rowCount, ' ');
    for (size_t r = 0; r < rows.size(); r++)
        for (size_t i = 0; i < rows[r].size() && i < 80; i++) c[r * 80 + i] = uint8_t(rows[r][i]);
    return c;
}

// Decodes a Pilot3 text screen as the screen would and reads its text.
corvane::ScreenText DecodeTextScreen(const std::vector<uint8_t>& payload, int w, int h,
                                     const corvane::TextRegion& region = {}) {
    DecoderRig rig(w, h);
    Pilot3VideoDecoder d(rig.Info(97), rig.stream.data(), rig.frame.data());
    rig.Load(d, payload);
    EXPECT_TRUE(d.Decode(rig.blocks));
    corvane::TextCells cells = corvane::CurrentTextCells();
    EXPECT_TRUE(cells.valid);
    return corvane::TextFromCells(cells, region);
}

struct TextCase {
    const char* name;
    std::vector<std::string> rows;  // code page 437 bytes
    std::vector<std::string> want;  // UTF-8, first rows
    corvane::TextRegion region;
};

TEST(TextScreen, ExactTextFromCells) {
    const TextCase cases[] = {
        {"ascii and trailing spaces",
         {"Press <DEL> to enter setup   ", "  indented"},
         {"Press <DEL> to enter setup", "  indented"},
         {}},
        {"double-line frame", {"\xC9\xCD\xCD\xBB", "\xBA  \xBA", "\xC8\xCD\xCD\xBC"}, {"╔══╗", "║  ║", "╚══╝"}, {}},
        {"single lines and joints",
         {"\xDA\xC4\xC2\xBF", "\xC3\xC4\xC5\xB4", "\xC0\xC4\xC1\xD9"},
         {"┌─┬┐", "├─┼┤", "└─┴┘"},
         {}},
        {"shades and blocks", {"\xB0\xB1\xB2\xDB\xDC\xDD\xDE\xDF"}, {"░▒▓█▄▌▐▀"}, {}},
        {"symbols below 32", {std::string("\x01\x03\x10\x11\x18\x19\x1A\x1B", 8)}, {"☺♥►◄↑↓→←"}, {}},
        {"accents and greek", {"\x82\x81\x84\x94\xE1\xE0\xE3\xF8"}, {"éüäößαπ°"}, {}},
        {"code 0 is blank", {std::string("A\0\0B\0\0", 6)}, {"A  B"}, {}},
        {"region: cells whose corner is inside",
         {"0123456789", "abcdefghij", "ABCDEFGHIJ"},
         {"bcde", "BCDE"},
         {8, 16, 32, 32}},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        corvane::ScreenText t = DecodeTextScreen(bmcsim::Pilot3TextPayload(Codes(c.rows), Font()), 640, 400, c.region);
        EXPECT_EQ(t.source, corvane::ScreenText::Source::kCells);
        ASSERT_GE(t.lines.size(), c.want.size());
        if (c.region.width == 0) {
            EXPECT_EQ(t.lines.size(), 25u) << "one line per row";
        }
        for (size_t i = 0; i < c.want.size(); i++) EXPECT_EQ(t.lines[i].text, c.want[i]) << "row " << i;
        for (size_t i = c.want.size(); i < t.lines.size(); i++) EXPECT_EQ(t.lines[i].text, "") << "row " << i;
    }
}

TEST(TextScreen, LineBoxesAndScreenEdges) {
    // A screen narrower than 80 cells shows (and reads) only the columns it has; rows below
    // the screen are not read.
    corvane::ScreenText t = DecodeTextScreen(bmcsim::Pilot3TextPayload(Codes({"   word   tail"}), Font()), 72, 40);
    ASSERT_EQ(t.lines.size(), 2u);
    EXPECT_EQ(t.lines[0].text, "   word");
    EXPECT_EQ(t.lines[0].x, 24);
    EXPECT_EQ(t.lines[0].width, 32);
    EXPECT_EQ(t.lines[0].y, 0);
    EXPECT_EQ(t.lines[0].height, 16);
}

TEST(TextScreen, OtherFramesEndTheTextScreen) {
    DecoderRig rig(640, 400);
    Pilot3VideoDecoder d(rig.Info(97), rig.stream.data(), rig.frame.data());
    rig.Load(d, bmcsim::Pilot3TextPayload(Codes({"text"}), Font()));
    ASSERT_TRUE(d.Decode(rig.blocks));
    const uint64_t serial = corvane::CurrentTextCells().serial;
    ASSERT_TRUE(corvane::CurrentTextCells().valid);
    auto graphic = bmcsim::CreateEncoder("pilot3", {{"depth", "16"}});
    rig.Load(d, graphic->encode(bmcsim::Image(640, 400, 0x123456), nullptr));
    ASSERT_TRUE(d.Decode(rig.blocks));
    EXPECT_FALSE(corvane::CurrentTextCells().valid);
    EXPECT_NE(corvane::CurrentTextCells().serial, serial);
    // A body of the font alone: a text screen of blank rows.
    std::vector<uint8_t> fontOnly = bmcsim::Pilot3TextPayload({}, Font());
    rig.Load(d, fontOnly);
    ASSERT_TRUE(d.Decode(rig.blocks));
    corvane::ScreenText t = corvane::TextFromCells(corvane::CurrentTextCells());
    ASSERT_EQ(t.lines.size(), 25u);
    for (const auto& l : t.lines) EXPECT_EQ(l.text, "");
}

// ---- recognition of graphic screens ----

// Decodes one whole frame of `img` in the format and returns the screen as 0x00RRGGBB.
std::vector<uint32_t> ThroughFormat(const bmcsim::Image& img, const char* encoder, const bmcsim::EncoderOptions& opts) {
    auto enc = bmcsim::CreateEncoder(encoder, opts);
    const EncodingInfo* row = FindEncoding(enc->encoding());
    EXPECT_NE(row, nullptr);
    DecoderRig rig(img.width, img.height, size_t(img.width + 64) * (img.height + 64) * 4);
    std::unique_ptr<RMDecoder> d(row->create(rig.Info(row->number), rig.stream.data(), rig.frame.data()));
    rig.Load(*d, enc->encode(img, nullptr));
    EXPECT_TRUE(d->Decode(rig.blocks));
    const uint64_t stride = row->RowStride(img.width, row->BlockAfter(d->decodeInfo.mode, row->blockSize));
    std::vector<uint32_t> px(size_t(img.width) * img.height);
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++) {
            const unsigned char* p = rig.frame.data() + (size_t(y) * stride + size_t(x)) * 4;
            px[size_t(y) * img.width + x] = row->order == PixelOrder::kBGRX
                                                ? uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]
                                                : uint32_t(p[3]) << 16 | uint32_t(p[2]) << 8 | p[1];
        }
    return px;
}

// The known text of a screen: its cells read exactly, blank rows dropped.
std::string Known(const bmcsim::CellScreen& t) {
    corvane::TextCells cells;
    cells.valid = true, cells.columns = 80, cells.rows = 25, cells.codes = t.codes;
    std::string s;
    for (const auto& l : corvane::TextFromCells(cells).lines)
        if (!l.text.empty()) s += l.text + "\n";
    return s;
}

std::string NonBlank(const corvane::ScreenText& t) {
    std::string s;
    for (const auto& l : t.lines) {
        std::string x = l.text;
        size_t a = x.find_first_not_of(' ');
        if (a == std::string::npos) continue;
        s += x.substr(a) + "\n";
    }
    return s;
}

std::string Stripped(const std::string& known) {
    std::string s, line;
    for (char c : known) {
        if (c != '\n') {
            line += c;
            continue;
        }
        size_t a = line.find_first_not_of(' ');
        if (a != std::string::npos) s += line.substr(a) + "\n";
        line.clear();
    }
    return s;
}

// The documented limit for the cell-glyph matcher on cell-font screens.
constexpr double kGlyphCerLimit = 0.01;

TEST(Recognition, CellFontScreensThroughLossyFormats) {
    bmcsim::SetupFirmware fw(1000, 0);
    bmcsim::CellScreen boot = fw.Screen(0, "");
    fw.Key(76, 10);  // Delete: into set-up
    fw.Key(81, 20);  // the highlight moves down
    bmcsim::CellScreen setup = fw.Screen(30, "");
    bmcsim::SetupFirmware later(0, 0);
    later.Screen(0, "");
    bmcsim::CellScreen bootLog = later.Screen(10000, "root");
    struct Screen {
        const char* name;
        const bmcsim::CellScreen* t;
    } screens[] = {{"boot prompt", &boot}, {"set-up menu", &setup}, {"boot log", &bootLog}};
    struct Format {
        const char* name;
        const char* encoder;
        bmcsim::EncoderOptions opts;
    } formats[] = {{"AST2100 default quality", "ast2100", {}},
                   {"AST2100 4:2:0", "ast2100", {{"subsampling", "420"}}},
                   {"Hermon", "hermon", {}}};
    for (int cellWidth : {8, 9})
        for (const Screen& s : screens)
            for (const Format& f : formats) {
                SCOPED_TRACE(std::string(s.name) + ", " + f.name + ", cells " + std::to_string(cellWidth) + " wide");
                bmcsim::Image img = bmcsim::RenderCellScreen(*s.t, 1024, 768, cellWidth);
                std::vector<uint32_t> px = ThroughFormat(img, f.encoder, f.opts);
                corvane::PixelView view{px.data(), img.width, img.height, img.width};
                corvane::ScreenText got = corvane::RecogniseText(view, {}, corvane::TextEngine::kAuto);
                EXPECT_EQ(got.source, corvane::ScreenText::Source::kGlyphs);
                EXPECT_EQ(got.cellWidth, cellWidth);
                const std::string want = Stripped(Known(*s.t)), read = NonBlank(got);
                const double cer = corvane::CharacterErrorRate(want, read);
                std::printf("CER glyphs %-12s %-24s %dx16: %.4f\n", s.name, f.name, cellWidth, cer);
                EXPECT_LE(cer, kGlyphCerLimit) << "read:\n" << read << "want:\n" << want;
            }
}

TEST(Recognition, TextOffTheCellGridGoesToOcr) {
    if (!corvane::OcrAvailable()) GTEST_SKIP() << "Tesseract or its English data is not installed";
    // The simulator's desktop: a small 5x7 font on no cell grid, through a lossy format.
    bmcsim::Scene scene;
    bmcsim::Image img = scene.render(1024, 768, bmcsim::SceneState{});
    std::vector<uint32_t> px = ThroughFormat(img, "hermon", {});
    corvane::PixelView view{px.data(), img.width, img.height, img.width};
    corvane::ScreenText got = corvane::RecogniseText(view);
    EXPECT_EQ(got.source, corvane::ScreenText::Source::kOcr);
    int found = 0, lastY = -1;
    for (const auto& l : got.lines) {
        found += l.text.find("Linux version") != std::string::npos ||
                 l.text.find("Reached target") != std::string::npos;
        EXPECT_GE(l.y + l.height, lastY) << "lines in screen order";
        lastY = l.y;
    }
    EXPECT_EQ(found, 2) << NonBlank(got);
}

TEST(Recognition, RegionAndErrorRate) {
    const struct {
        const char* a;
        const char* b;
        double want;
    } rates[] = {{"abcd", "abcd", 0}, {"abcd", "abed", 0.25}, {"abcd", "", 1}, {"", "", 0}, {"╔═╗", "╔=╗", 1.0 / 3}};
    for (const auto& r : rates) EXPECT_DOUBLE_EQ(corvane::CharacterErrorRate(r.a, r.b), r.want) << r.a << " / " << r.b;

    bmcsim::SetupFirmware fw(1000, 0);
    bmcsim::Image img = bmcsim::RenderCellScreen(fw.Screen(0, ""), 1024, 768, 8);
    corvane::PixelView view{img.px.data(), img.width, img.height, img.width};
    // The prompt's row alone (grid at 192,184; the prompt on row 7).
    corvane::ScreenText got = corvane::RecogniseText(view, {192, 184 + 7 * 16, 640, 16}, corvane::TextEngine::kGlyphs);
    ASSERT_EQ(got.lines.size(), 1u);
    EXPECT_EQ(got.lines[0].text, " Press <DEL> to enter setup, <F12> for network boot");
    EXPECT_EQ(got.lines[0].y, 184 + 7 * 16);
    EXPECT_EQ(got.lines[0].x, 192 + 8);
    // A region outside the screen reads nothing.
    EXPECT_TRUE(corvane::RecogniseText(view, {2000, 0, 10, 10}).lines.empty());
}

}  // namespace
