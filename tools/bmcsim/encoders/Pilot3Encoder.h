#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "VideoEncoder.h"

namespace bmcsim {

// An 8 x 16 font for text screens, in code page 437 order (glyph for each character code).
struct TextFont {
    uint8_t glyph[256][16];
};

// Reads a PSF (version 1 or 2, optionally gzip-compressed) console font of 8 x 16 glyphs,
// such as the VGA fonts of Debian's console-setup. Glyphs are placed at their code page 437
// positions by the font's Unicode table where it has one (arrows it lacks become ASCII
// look-alikes). Throws std::runtime_error.
TextFont LoadConsoleFont(const std::string& path);
// The same from the (uncompressed) bytes of a font; name goes into the error texts.
TextFont ParseConsoleFont(const std::vector<uint8_t>& d, const std::string& name);

// The font used when none is given: the first of the usual console-setup VGA fonts found.
std::string DefaultConsoleFontPath();

// Whole-frame text-screen payload of encoding 97: one cell per character code (attribute
// 0x07), then the font as 256 slots of 32 bytes.
std::vector<uint8_t> Pilot3TextPayload(const std::vector<uint8_t>& codes, const TextFont& font);

// What the viewer shows for those cells: 80 columns of 8 x 16 glyphs, white on black.
Image RenderTextScreen(const std::vector<uint8_t>& codes, const TextFont& font, int width, int height);

}  // namespace bmcsim
