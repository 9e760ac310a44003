// Encoding 97. Options:
//   depth=16 (default): RGB565 as 16 run-length-coded bit planes; 32: 24-bit colour as 32
//     planes; 8: 8-bit palette indices (3-3-2 palette); 4: 4-bit indices (1-2-1 palette,
//     whole frames only); text: an 80-column text screen.
//   A full update is a whole frame; an incremental one the 32 x 32 tiles that changed
//   (depths 16, 32, 8), or the whole frame again (4, text). The palette travels with every
//   full update and with each 4-bit frame until one was sent; tiles and later 4-bit frames
//   rely on the viewer keeping it.
//   group=N: largest number of plane bytes per run-length group (default 4096).
//   text=bios (default): a fixed set-up screen whose highlighted item moves whenever the
//     image changes; text=image: each 8 x 16 cell of the image becomes the closest glyph.
//   font=PATH: PSF console font of 8 x 16 glyphs (default: a console-setup VGA font).
#include "Pilot3Encoder.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

#include "ColourReduce.h"

namespace bmcsim {
namespace {

// Builds encoding 97 payloads in several colour depths or as a text screen. Make turns the options
// into a Pilot3Encoder, whose encode() drops unchanged pictures and picks a path by mode: pixels
// go through Planes and RunLength or become palette indices, while text frames become character
// codes plus the font loaded in the constructor. Each path starts with Header and ends with
// Finish, which writes the final size. The palette flag and the step of the set-up screen carry
// over between calls, so the order of calls matters.
const int kTile = 32;

// Unicode code point of each code page 437 character, indexed by character code; ParseConsoleFont
// looks these up in the font's own table. For example 0xCD, the double horizontal line, maps to
// 0x2550.
const uint16_t kCp437[256] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A,
    0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190,
    0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029,
    0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045,
    0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F, 0x0060, 0x0061,
    0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, 0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D,
    0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561,
    0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C,
    0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564,
    0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
    0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0,

};

// Reads a whole file, gunzipping it through the system's zlib when it is compressed.
std::vector<uint8_t> ReadMaybeGz(const std::string& path) {
    std::vector<uint8_t> raw;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw std::runtime_error("cannot open font " + path);
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) raw.insert(raw.end(), buf, buf + n);
    std::fclose(f);
    if (raw.size() < 2 || raw[0] != 0x1F || raw[1] != 0x8B) return raw;

    // zlib is loaded at run time: the simulator needs it only for this.
    void* z = dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!z) throw std::runtime_error("font " + path + " is gzip-compressed and libz.so.1 is missing");
    using Open = void* (*)(const char*, const char*);
    using Read = int (*)(void*, void*, unsigned);
    using Close = int (*)(void*);
    auto gzopen = reinterpret_cast<Open>(dlsym(z, "gzopen"));
    auto gzread = reinterpret_cast<Read>(dlsym(z, "gzread"));
    auto gzclose = reinterpret_cast<Close>(dlsym(z, "gzclose"));
    std::vector<uint8_t> out;
    // gzopen reads the file again from its path; raw served only for the signature test. A missing
    // symbol leaves g null, which ends in the same error as a failed open because out stays empty.
    void* g = gzopen && gzread && gzclose ? gzopen(path.c_str(), "rb") : nullptr;
    if (g) {
        int k;
        while ((k = gzread(g, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + k);
        gzclose(g);
    }
    // The library may be unloaded only after gzclose, as the three function pointers lead into it.
    dlclose(z);
    if (out.empty()) throw std::runtime_error("cannot decompress font " + path);
    return out;
}

// The top byte is widened before its shift, because 0x80 or more shifted by 24 would not fit a
// signed int.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

}  // namespace

TextFont LoadConsoleFont(const std::string& path) { return ParseConsoleFont(ReadMaybeGz(path), path); }

// Reads either PSF header into the same variables, maps code points to glyph numbers, then copies
// 256 glyphs in code page order. A font without a Unicode table is taken to be in that order
// already.
TextFont ParseConsoleFont(const std::vector<uint8_t>& d, const std::string& path) {
    size_t glyphs = 0, at = 0, charSize = 0;
    bool unicode = false, psf2 = false;
    // PSF version 1: the mode byte holds the glyph count in bit 0 and the presence of a Unicode
    // table in bit 1. The width is fixed at 8, so only the height is checked.
    if (d.size() >= 4 && d[0] == 0x36 && d[1] == 0x04) {
        glyphs = (d[2] & 1) ? 512 : 256;
        unicode = (d[2] & 2) != 0;
        charSize = d[3];
        at = 4;
        if (charSize != 16) throw std::runtime_error("font " + path + ": glyphs are not 16 rows high");
    } else if (d.size() >= 32 && Le32(d.data()) == 0x864AB572) {
        psf2 = true;
        // Version 2 stores its own header size, so the glyphs are found behind a longer header
        // too.
        at = Le32(&d[8]);
        unicode = (Le32(&d[12]) & 1) != 0;
        glyphs = Le32(&d[16]);
        charSize = Le32(&d[20]);
        if (Le32(&d[24]) != 16 || Le32(&d[28]) != 8 || charSize != 16)
            throw std::runtime_error("font " + path + ": glyphs are not 8 x 16");
    } else {
        throw std::runtime_error("font " + path + ": not a PSF font");
    }
    // At least 256 glyphs are needed because a character without a table entry falls back to the
    // glyph of its own number, up to 255. This check also keeps the copies below inside d.
    if (glyphs < 256 || d.size() < at + glyphs * charSize) throw std::runtime_error("font " + path + ": truncated");

    // Unicode table: which glyph shows each code point.
    std::unordered_map<uint32_t, size_t> byCode;
    if (unicode) {
        size_t p = at + glyphs * charSize, g = 0;
        bool inSeq = false;
        while (p < d.size() && g < glyphs) {
            if (!psf2) {
                if (p + 1 >= d.size()) break;
                uint32_t u = d[p] | d[p + 1] << 8;
                p += 2;
                // 0xFFFF ends a glyph's list and 0xFFFE starts multi-character sequences, which
                // are skipped as they name no single code point. emplace keeps the first glyph
                // found for a code point.
                if (u == 0xFFFF)
                    g++, inSeq = false;
                else if (u == 0xFFFE)
                    inSeq = true;
                else if (!inSeq)
                    byCode.emplace(u, g);
            } else {
                uint8_t b = d[p];
                // Version 2 uses the bytes FF and FE for the same two marks; neither occurs in
                // UTF-8, so they can be tested before decoding.
                if (b == 0xFF) {
                    g++, p++, inSeq = false;
                    continue;
                }
                if (b == 0xFE) {
                    p++, inSeq = true;
                    continue;
                }
                int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
                // The mask keeps the value bits of the lead byte. E2 94 82 has len 3, so E2 & 0x0F
                // gives 2, then 2 << 6 | 0x14 = 0x94 and 0x94 << 6 | 0x02 = 0x2502.
                uint32_t u = len == 1 ? b : b & (0x3F >> (len - 1));
                for (int i = 1; i < len && p + i < d.size(); i++) u = u << 6 | (d[p + i] & 0x3F);
                p += len;
                if (!inSeq) byCode.emplace(u, g);
            }
        }
    }
    // Latin fonts lack a few code page 437 symbols; these look-alikes stand in for them.
    const std::pair<int, uint32_t> lookalike[] = {{0x10, '>'}, {0x11, '<'}, {0x18, '^'}, {0x19, 'v'},
                                                  {0x1A, '>'}, {0x1B, '<'}, {0x1E, '^'}, {0x1F, 'v'}};
    TextFont f;
    for (int c = 0; c < 256; c++) {
        auto it = byCode.find(kCp437[c]);
        // Look-alikes are tried only if the font has a table but lacks the symbol: 0x10 then takes
        // the glyph of '>'. If that is absent too, glyph number c is used.
        if (it == byCode.end() && unicode)
            for (auto [code, ascii] : lookalike)
                if (code == c) it = byCode.find(ascii);
        size_t g = it != byCode.end() ? it->second : size_t(c);
        std::memcpy(f.glyph[c], &d[at + g * charSize], 16);
    }
    return f;
}

// Picks the first path that can be opened. If none can, the first name is returned anyway, so that
// loading it fails with an error naming a path.
std::string DefaultConsoleFontPath() {
    for (const char* p :
         {"/usr/share/consolefonts/Lat15-VGA16.psf.gz", "/usr/share/consolefonts/Uni2-VGA16.psf.gz",
          "/usr/share/consolefonts/Lat2-VGA16.psf.gz", "/usr/share/kbd/consolefonts/default8x16.psfu.gz"}) {
        if (FILE* f = std::fopen(p, "rb")) {
            std::fclose(f);
            return p;
        }
    }
    return "/usr/share/consolefonts/Lat15-VGA16.psf.gz";
}

namespace {

void Put32BE(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; i++) v[at + i] = uint8_t(x >> (24 - 8 * i));
}

// Header: kind, depth, sub-mode, 3 unused bytes, total length (filled in by Finish).
std::vector<uint8_t> Header(uint8_t kind, uint8_t depth, uint8_t subMode) {
    return {kind, depth, subMode, 0, 0, 0, 0, 0, 0, 0};
}
// Must come last: the size stored at offset 6 counts the header and everything appended after it.
std::vector<uint8_t> Finish(std::vector<uint8_t> p) {
    Put32BE(p, 6, uint32_t(p.size()));
    return p;
}

// Run-length groups for data, each group of at most groupBytes data bytes, each starting at
// a multiple of 4 from `base` (the body offset of out's start). The last code byte of a
// group is always a literal, so each group ends with its last data byte sent as is.
void RunLength(const uint8_t* data, size_t n, size_t groupBytes, std::vector<uint8_t>& out, size_t base) {
    for (size_t start = 0; start < n; start += groupBytes) {
        const size_t end = std::min(n, start + groupBytes);
        while ((base + out.size()) % 4) out.push_back(0);
        const size_t head = out.size();
        // Room for the group's length, filled in below with the low byte first. It counts the code
        // bytes but neither itself nor the padding before it.
        out.insert(out.end(), 4, 0);
        size_t i = start;
        // Five bytes 07 become 55 03 07 and the literal 07: the run stops at four to leave out the
        // last byte, and the stored length is 4.
        while (i + 1 < end) {
            const uint8_t v = data[i];
            size_t run = 1;
            while (i + run + 1 < end && data[i + run] == v && run < 256) run++;
            // Counts are stored minus one, so 256 is the longest run that fits a byte. Runs in
            // this form start at 4, stored as 3, which leaves 55 00 and 55 01 free to stand for
            // the literals 0x55 and 0xAA.
            if (run >= 4) {
                out.insert(out.end(), {0x55, uint8_t(run - 1), v});
            } else if (run == 3) {
                out.insert(out.end(), {0xAA, v});
            } else {
                for (size_t k = 0; k < run; k++) {
                    if (v == 0x55)
                        out.insert(out.end(), {0x55, 0x00});
                    else if (v == 0xAA)
                        out.insert(out.end(), {0x55, 0x01});
                    else
                        out.push_back(v);
                }
            }
            i += run;
        }
        // Not escaped even if it is 0x55 or 0xAA; its place at the end of the counted length marks
        // it as a literal.
        out.push_back(data[end - 1]);
        const uint32_t g = uint32_t(out.size() - head - 4);
        for (int k = 0; k < 4; k++) out[head + k] = uint8_t(g >> (8 * k));
    }
}

// Bit planes of `values` (16 or 32 planes), plane p holding bit 15 - p, then for 32 planes
// bits 31 down to 16; pixel k is bit k % 8 of byte k / 8 of each plane.
std::vector<uint8_t> Planes(const std::vector<uint32_t>& values, int planes) {
    const size_t pb = values.size() / 8;
    std::vector<uint8_t> out(pb * planes, 0);
    for (int p = 0; p < planes; p++) {
        // Planes 0 to 15 take bits 15 to 0, planes 16 to 31 take bits 31 to 16. For 24-bit colours
        // planes 16 to 23 are therefore all zero and shrink to short runs.
        const int bit = p < 16 ? 15 - p : 47 - p;
        uint8_t* plane = &out[size_t(p) * pb];
        for (size_t k = 0; k < pb * 8; k++)
            if ((values[k] >> bit) & 1) plane[k / 8] |= uint8_t(1 << (k % 8));
    }
    return out;
}

// 0xFF8040 gives red 7, green 4, blue 1 and so index 0xF1; Palette turns that into 0xE08040, as
// the dropped low bits come back as zero.
uint8_t Index332(uint32_t rgb) { return uint8_t((rgb >> 21 & 7) << 5 | (rgb >> 13 & 7) << 2 | (rgb >> 6 & 3)); }
uint8_t Index121(uint32_t rgb) { return uint8_t((rgb >> 23 & 1) << 3 | (rgb >> 14 & 3) << 1 | (rgb >> 7 & 1)); }

// Palette entries are blue, green, red, 0.
std::vector<uint8_t> Palette(bool four) {
    // Both palettes take 1024 bytes; with 16 colours everything after the first 64 stays zero. The
    // shifts below must mirror Index332 and Index121, or indices would show other colours.
    std::vector<uint8_t> p(1024, 0);
    for (int i = 0; i < (four ? 16 : 256); i++) {
        uint8_t r, g, b;
        if (four)
            r = uint8_t((i >> 3 & 1) << 7), g = uint8_t((i >> 1 & 3) << 6), b = uint8_t((i & 1) << 7);
        else
            r = uint8_t((i >> 5) << 5), g = uint8_t((i >> 2 & 7) << 5), b = uint8_t((i & 3) << 6);
        p[4 * i] = b, p[4 * i + 1] = g, p[4 * i + 2] = r;
    }
    return p;
}

// Item i is drawn in row 4 + 2 * i, and bios() puts the values beside the first six at fixed rows,
// so reordering this list means moving them too.
const char* const kBiosItems[] = {"System Time",          "System Date",    "Boot Order", "Console Redirection",
                                  "Power Restore Policy", "Virtualization", "Save & Exit"};

}  // namespace

// An 80 x 25 screen gives 10 + 2000 * 2 + 256 * 32 = 12202 bytes. A glyph fills the first 16 bytes
// of its slot and zeros the rest.
std::vector<uint8_t> Pilot3TextPayload(const std::vector<uint8_t>& codes, const TextFont& font) {
    std::vector<uint8_t> p = Header(1, 1, 1);
    for (uint8_t c : codes) p.insert(p.end(), {c, 0x07});
    for (int c = 0; c < 256; c++) {
        p.insert(p.end(), font.glyph[c], font.glyph[c] + 16);
        p.insert(p.end(), 16, 0);
    }
    return Finish(std::move(p));
}

// Cell k lies in column k % 80 and row k / 80, and the top bit of a glyph row is its leftmost
// pixel. Whatever passes width or height is cut off.
Image RenderTextScreen(const std::vector<uint8_t>& codes, const TextFont& font, int width, int height) {
    Image img(width, height, 0);
    for (size_t k = 0; k < codes.size(); k++) {
        const int x0 = int(k % 80) * 8, y0 = int(k / 80) * 16;
        for (int r = 0; r < 16; r++)
            for (int b = 0; b < 8; b++)
                if ((font.glyph[codes[k]][r] >> (7 - b)) & 1 && x0 + b < width && y0 + r < height)
                    img.at(x0 + b, y0 + r) = 0xFFFFFF;
    }
    return img;
}

namespace {

enum class Mode { Planes16, Planes32, Pal8, Pal4, Text };

class Pilot3Encoder : public VideoEncoder {
public:
    Pilot3Encoder(Mode m, size_t group, bool bios, const std::string& fontPath) : mode_(m), group_(group), bios_(bios) {
        if (m == Mode::Text) font_ = LoadConsoleFont(fontPath);
        // Counting down lets the lowest code win among identical glyphs, because later assignments
        // replace earlier ones: if only 0x20 and 0xFF were blank, blank cells would become 0x20.
        if (m == Mode::Text) {
            // Glyph rows -> code, for matching image cells.
            for (int c = 255; c >= 0; c--) glyphIndex_[key(font_.glyph[c])] = uint8_t(c);
        }
    }

    uint32_t encoding() const override { return 97; }
    // A whole frame of 4-byte pixels must fit the viewer's 8 MiB work buffers.
    int maxWidth() const override { return 1920; }
    int maxHeight() const override { return 1080; }

    std::vector<uint8_t> encode(const Image& img, const Image* prev) override {
        if (prev && (prev->width != img.width || prev->height != img.height)) prev = nullptr;
        // This covers text frames as well, so the set-up screen does not advance on an unchanged
        // picture.
        if (prev && prev->px == img.px) return {};
        switch (mode_) {
        case Mode::Text: return text(img, prev);
        case Mode::Pal4: return pal4(img, prev == nullptr);
        default: return prev ? tiles(img, *prev) : whole(img);
        }
    }

private:
    static uint32_t value(Mode m, uint32_t rgb) { return m == Mode::Planes16 ? ToRGB565(rgb) : rgb & 0xFFFFFF; }

    std::vector<uint8_t> whole(const Image& img) {
        std::vector<uint8_t> p;
        if (mode_ == Mode::Pal8) {
            p = Header(1, 1, 0);
            auto pal = Palette(false);
            p.insert(p.end(), pal.begin(), pal.end());
            for (uint32_t c : img.px) p.push_back(Index332(c));
            return Finish(std::move(p));
        }
        const bool d16 = mode_ == Mode::Planes16;
        p = Header(1, d16 ? 2 : 4, 0);
        std::vector<uint32_t> v(img.px.size());
        for (size_t i = 0; i < v.size(); i++) v[i] = value(mode_, img.px[i]);
        std::vector<uint8_t> planes = Planes(v, d16 ? 16 : 32);
        // Built apart from the header because RunLength aligns its groups from the start of the
        // body, and the 10 header bytes would shift them.
        std::vector<uint8_t> body;
        // The planes form one stream, so a group may run from one plane into the next: at 1920 x
        // 1080 a plane has 259200 bytes, no multiple of 4096.
        RunLength(planes.data(), planes.size(), group_, body, 0);
        p.insert(p.end(), body.begin(), body.end());
        return Finish(std::move(p));
    }

    std::vector<uint8_t> tiles(const Image& img, const Image& prev) {
        std::vector<std::pair<int, int>> changed;  // row, column
        for (int ty = 0; ty * kTile < img.height; ty++)
            for (int tx = 0; tx * kTile < img.width; tx++) {
                bool same = true;
                for (int y = ty * kTile; same && y < std::min(img.height, ty * kTile + kTile); y++)
                    for (int x = tx * kTile; same && x < std::min(img.width, tx * kTile + kTile); x++)
                        same = img.at(x, y) == prev.at(x, y);
                if (!same) changed.emplace_back(ty, tx);
            }
        if (changed.empty()) return {};
        const bool pal = mode_ == Mode::Pal8;
        // 8-bit tiles use the palette of the last full update (sub-mode 1: none sent).
        std::vector<uint8_t> p = Header(0, pal ? 1 : mode_ == Mode::Planes16 ? 2 : 4, pal ? 1 : 0);
        // The count needs two bytes: 1920 x 1080 has 60 x 34 = 2040 tiles.
        std::vector<uint8_t> body{uint8_t(changed.size()), uint8_t(changed.size() >> 8)};
        for (auto [r, c] : changed) body.insert(body.end(), {uint8_t(r), uint8_t(c), kTile, kTile});
        // These two bytes bring count and list to 4 + 4 * n bytes, a multiple of 4, so the first
        // group needs no padding.
        body.insert(body.end(), {0, 0});
        for (auto [r, c] : changed) {
            std::vector<uint32_t> v(kTile * kTile);
            for (int y = 0; y < kTile; y++)
                for (int x = 0; x < kTile; x++) {
                    // Pixels past the screen's edge repeat the nearest one; the viewer clips them.
                    int sx = std::min(c * kTile + x, img.width - 1), sy = std::min(r * kTile + y, img.height - 1);
                    v[y * kTile + x] = img.at(sx, sy);
                }
            if (pal) {
                for (uint32_t c2 : v) body.push_back(Index332(c2));
            } else {
                for (auto& x : v) x = value(mode_, x);
                std::vector<uint8_t> planes = Planes(v, mode_ == Mode::Planes16 ? 16 : 32);
                // One tile's stream is a single group, as the viewer expands each tile anew.
                RunLength(planes.data(), planes.size(), planes.size(), body, 0);
            }
        }
        p.insert(p.end(), body.begin(), body.end());
        return Finish(std::move(p));
    }

    std::vector<uint8_t> pal4(const Image& img, bool full) {
        const bool withPalette = full || !paletteSent_;
        std::vector<uint8_t> p = Header(1, withPalette ? 5 : 1, 2);
        if (withPalette) {
            auto pal = Palette(true);
            p.insert(p.end(), pal.begin(), pal.end());
            paletteSent_ = true;
        }
        for (size_t i = 0; i < img.px.size(); i += 2) {
            // The first pixel of a pair goes into the low half: indices 0xC and 0x3 give 0x3C. An
            // odd last pixel is paired with 0.
            uint8_t lo = Index121(img.px[i]), hi = i + 1 < img.px.size() ? Index121(img.px[i + 1]) : 0;
            p.push_back(uint8_t(lo | hi << 4));
        }
        return Finish(std::move(p));
    }

    // Folds 16 rows into 64 bits, so different glyphs can share a key; match() therefore compares
    // the rows after a hit.
    static uint64_t key(const uint8_t* rows) {
        uint64_t a, b;
        std::memcpy(&a, rows, 8);
        std::memcpy(&b, rows + 8, 8);
        return a * 0x9E3779B97F4A7C15ull ^ b;
    }

    std::vector<uint8_t> text(const Image& img, const Image* prev) {
        const int rows = (img.height + 15) / 16;
        std::vector<uint8_t> codes(size_t(80) * rows, ' ');
        if (!img.textCodes.empty()) {
            // A picture that is a text screen travels as its own codes.
            std::copy_n(img.textCodes.begin(), std::min(codes.size(), img.textCodes.size()), codes.begin());
        } else if (bios_) {
            // A full update repeats the current step; only an incremental one moves the highlight.
            if (prev) step_++;
            bios(codes, rows);
        } else {
            for (int r = 0; r < rows; r++)
                for (int c = 0; c < 80 && c * 8 < img.width; c++) codes[size_t(r) * 80 + c] = match(img, c, r);
        }
        return Pilot3TextPayload(codes, font_);
    }

    // Turns the cell into a two-colour glyph, tries glyphIndex_ for an exact match and otherwise
    // takes the glyph with the fewest differing pixels.
    uint8_t match(const Image& img, int col, int row) const {
        uint8_t cell[16] = {};
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 8; x++) {
                int px = col * 8 + x, py = row * 16 + y;
                if (px >= img.width || py >= img.height) continue;
                uint32_t c = img.at(px, py);
                // Weights of 3, 6 and 1 tenths: pure green gives 153 and sets its bit, pure red
                // gives 76 and does not.
                int luma = (int(c >> 16 & 255) * 3 + int(c >> 8 & 255) * 6 + int(c & 255)) / 10;
                if (luma >= 128) cell[y] |= uint8_t(0x80 >> x);
            }
        auto it = glyphIndex_.find(key(cell));
        if (it != glyphIndex_.end() && std::memcmp(font_.glyph[it->second], cell, 16) == 0) return it->second;
        int best = 0, bestDist = 1 << 30;
        for (int c = 0; c < 256; c++) {
            int d = 0;
            for (int y = 0; y < 16; y++) d += __builtin_popcount(unsigned(font_.glyph[c][y] ^ cell[y]));
            // The strict comparison keeps the lowest code on a tie.
            if (d < bestDist) bestDist = d, best = c;
        }
        return uint8_t(best);
    }

    void bios(std::vector<uint8_t>& codes, int rows) const {
        // Both helpers drop what lies right of column 79 or below the last row, so the fixed
        // layout also works on a short screen.
        auto put = [&](int r, int c, const std::string& s) {
            for (size_t i = 0; i < s.size() && c + int(i) < 80; i++)
                if (r < rows) codes[size_t(r) * 80 + c + i] = uint8_t(s[i]);
        };
        auto cell = [&](int r, int c, uint8_t v) {
            if (r < rows && c < 80) codes[size_t(r) * 80 + c] = v;
        };
        // Double-line frame in code page 437.
        for (int c = 1; c < 79; c++) cell(0, c, 0xCD), cell(2, c, 0xCD), cell(std::min(rows, 25) - 1, c, 0xCD);
        for (int r = 1; r < std::min(rows, 25) - 1; r++) cell(r, 0, 0xBA), cell(r, 79, 0xBA), cell(r, 52, 0xB3);
        cell(0, 0, 0xC9), cell(0, 79, 0xBB), cell(std::min(rows, 25) - 1, 0, 0xC8),
            cell(std::min(rows, 25) - 1, 79, 0xBC);
        // These joints must follow the loop over the sides, which has put 0xBA at both ends of row
        // 2.
        cell(2, 0, 0xCC), cell(2, 79, 0xB9);
        put(1, 24, "Server Setup Utility - Main");
        const int n = int(sizeof kBiosItems / sizeof kBiosItems[0]);
        const int sel = int(step_ % n);
        for (int i = 0; i < n; i++) {
            put(4 + 2 * i, 4, kBiosItems[i]);
            if (i == sel) cell(4 + 2 * i, 2, 0x10), cell(4 + 2 * i, 28, 0x11);
        }
        put(4, 30, "[12:00:00]");
        put(6, 30, "[01/01/2026]");
        put(8, 30, "[Disk, Network]");
        put(10, 30, "[Enabled]");
        put(12, 30, "[Last State]");
        put(14, 30, "[Enabled]");
        put(4, 54, "\x18\x19  Select Item");
        put(5, 54, "Enter Change");
        put(6, 54, "F10  Save & Exit");
        put(7, 54, "ESC  Exit");
        // The shade cycles through 0xB0, 0xB1 and 0xB2, so this bar changes with each step as
        // well.
        for (int c = 54; c < 78; c++) cell(20, c, 0xB0 + uint8_t(step_ % 3));
    }

    Mode mode_;
    size_t group_;
    bool bios_;
    TextFont font_{};
    std::unordered_map<uint64_t, uint8_t> glyphIndex_;
    bool paletteSent_ = false;
    uint64_t step_ = 0;
};

std::unique_ptr<VideoEncoder> Make(const EncoderOptions& o) {
    const std::string d = OptStr(o, "depth", "16");
    Mode m = d == "16"     ? Mode::Planes16
             : d == "32"   ? Mode::Planes32
             : d == "8"    ? Mode::Pal8
             : d == "4"    ? Mode::Pal4
             : d == "text" ? Mode::Text
                           : throw std::invalid_argument("option depth: 16, 32, 8, 4 or text, not " + d);
    const int group = OptInt(o, "group", 4096);
    // Checked while still signed: a negative number would turn into a huge size_t, and zero would
    // keep RunLength from advancing.
    if (group < 1) throw std::invalid_argument("option group: at least 1");
    const std::string t = OptStr(o, "text", "bios");
    if (t != "bios" && t != "image") throw std::invalid_argument("option text: bios or image, not " + t);
    return std::make_unique<Pilot3Encoder>(m, size_t(group), t == "bios", OptStr(o, "font", DefaultConsoleFontPath()));
}

const EncoderRegistrar reg("pilot3",
                           "encoding 97: depth=16|32 (bit planes), 8|4 (palette) or text (80-column text screen, "
                           "text=bios|image, font=PSF); whole frames, then changed 32x32 tiles; group=N",
                           Make);

}  // namespace
}  // namespace bmcsim
