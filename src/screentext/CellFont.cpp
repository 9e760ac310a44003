/*
 * Turns PSF console fonts into a list of distinct 8 x 16 bitmaps, each with one code point.
 * DefaultCellFont reads each font file through ReadMaybeGz, has ParseCellFont check and decode it,
 * and merges the results in path order. ParseCellFont reports bad data by throwing, while
 * ReadMaybeGz returns an empty vector; the loader skips the font in both cases.
 */
#include "CellFont.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>

#include "Cp437.h"

namespace corvane {
namespace {

// The cast matters for the top byte: shifted as an int, a value of 0x80 or more would reach the
// sign bit.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

std::vector<uint8_t> ReadMaybeGz(const std::string& path) {
    std::vector<uint8_t> raw;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return raw;
    uint8_t buf[65536];
    size_t n;
    // Stops at 4 MiB, which is 64 full chunks of 65536 bytes; a chunk read after that is dropped.
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && raw.size() < (size_t(4) << 20))
        raw.insert(raw.end(), buf, buf + n);
    std::fclose(f);
    if (raw.size() < 2 || raw[0] != 0x1F || raw[1] != 0x8B) return raw;
    // zlib at run time: only the font needs it.
    void* z = dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!z) return {};
    using Open = void* (*)(const char*, const char*);
    using Read = int (*)(void*, void*, unsigned);
    using Close = int (*)(void*);
    auto gzopen = reinterpret_cast<Open>(dlsym(z, "gzopen"));
    auto gzread = reinterpret_cast<Read>(dlsym(z, "gzread"));
    auto gzclose = reinterpret_cast<Close>(dlsym(z, "gzclose"));
    std::vector<uint8_t> out;
    void* g = gzopen && gzread && gzclose ? gzopen(path.c_str(), "rb") : nullptr;
    if (g) {
        int k;
        // The same cap applies to the unpacked size, since a small gzip file can expand to a very
        // large one.
        while ((k = gzread(g, buf, sizeof buf)) > 0 && out.size() < (size_t(4) << 20))
            out.insert(out.end(), buf, buf + k);
        gzclose(g);
    }
    // The three function pointers are dead after this, so gzclose has to come first.
    dlclose(z);
    return out;
}

}  // namespace

CellFont ParseCellFont(const std::vector<uint8_t>& d, const std::string& name) {
    size_t glyphs = 0, at = 0, charSize = 0;
    bool psf2 = false;
    // PSF 1: a four-byte header whose mode byte holds the glyph count in bit 0 and the presence of
    // a Unicode table in bit 1.
    if (d.size() >= 4 && d[0] == 0x36 && d[1] == 0x04) {
        glyphs = (d[2] & 1) ? 512 : 256;
        if (!(d[2] & 2)) throw std::runtime_error("font " + name + ": no Unicode table");
        charSize = d[3];
        at = 4;
    } else if (d.size() >= 32 && Le32(d.data()) == 0x864AB572) {
        psf2 = true;
        // PSF 2 states its own header size, so the bitmaps start there and not at a fixed offset.
        at = Le32(&d[8]);
        if (!(Le32(&d[12]) & 1)) throw std::runtime_error("font " + name + ": no Unicode table");
        glyphs = Le32(&d[16]);
        charSize = Le32(&d[20]);
        if (Le32(&d[24]) != 16 || Le32(&d[28]) != 8)
            throw std::runtime_error("font " + name + ": glyphs are not 8 x 16");
    } else {
        throw std::runtime_error("font " + name + ": not a PSF font");
    }
    if (charSize != 16) throw std::runtime_error("font " + name + ": glyphs are not 16 rows high");
    // The order matters: the glyph cap keeps the product small, and testing at first keeps the
    // unsigned subtraction from wrapping. 512 glyphs need 512 * 16 = 8192 bytes.
    if (glyphs > 4096 || at > d.size() || d.size() - at < glyphs * charSize)
        throw std::runtime_error("font " + name + ": truncated");

    // Characters worth reading on a console: those of code page 437.
    std::map<uint32_t, bool> wanted;
    for (uint16_t u : kCp437ToUnicode) wanted[u] = true;
    // First wanted code point per glyph, from the Unicode table.
    std::vector<uint32_t> codeOf(glyphs, 0);
    size_t p = at + glyphs * charSize, g = 0;
    bool inSeq = false;
    while (p < d.size() && g < glyphs) {
        uint32_t u;
        if (!psf2) {
            if (p + 1 >= d.size()) break;
            u = d[p] | d[p + 1] << 8;
            p += 2;
            if (u == 0xFFFF) {
                g++, inSeq = false;
                continue;
            }
            // Opens the multi-character sequences of a glyph. They are skipped up to the glyph's
            // end mark, as a cell needs a single code point.
            if (u == 0xFFFE) {
                inSeq = true;
                continue;
            }
        } else {
            const uint8_t b = d[p];
            if (b == 0xFF) {
                g++, p++, inSeq = false;
                continue;
            }
            if (b == 0xFE) {
                p++, inSeq = true;
                continue;
            }
            // Length and payload bits come from the UTF-8 lead byte. E2 95 90 has length 3: E2 &
            // 0x0F = 2, then 0x95 after the second byte and 0x2550 after the third.
            const int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            u = len == 1 ? b : b & (0x3F >> (len - 1));
            for (int i = 1; i < len && p + i < d.size(); i++) u = u << 6 | (d[p + i] & 0x3F);
            p += len;
        }
        // 0 means that no code has been chosen yet, so the first wanted one stays.
        if (inSeq || codeOf[g] != 0 || !wanted.count(u)) continue;
        codeOf[g] = u;
    }
    CellFont f;
    std::map<std::pair<uint64_t, uint64_t>, size_t> byBitmap;
    for (size_t i = 0; i < glyphs; i++) {
        const uint32_t u = codeOf[i];
        // Leaves out glyphs without a wanted character, and the no-break space, which looks like a
        // plain space.
        if (u == 0 || u == 0xA0) continue;
        CellFont::Glyph gl{};
        std::memcpy(gl.rows, &d[at + i * charSize], 16);
        // Byte order follows the machine, which changes neither equality nor bit counts.
        std::memcpy(&gl.lo, gl.rows, 8);
        std::memcpy(&gl.hi, gl.rows + 8, 8);
        gl.codePoint = u;
        gl.ink = __builtin_popcountll(gl.lo) + __builtin_popcountll(gl.hi);
        auto key = std::make_pair(gl.lo, gl.hi);
        auto it = byBitmap.find(key);
        if (it == byBitmap.end()) {
            byBitmap[key] = f.glyphs.size();
            f.glyphs.push_back(gl);
        } else if (u < 0x80 && f.glyphs[it->second].codePoint >= 0x80) {
            f.glyphs[it->second].codePoint = u;
        }
    }
    return f;
}

const CellFont& DefaultCellFont() {
    static CellFont font;
    static std::once_flag once;
    // Threads arriving during the first load wait for it; afterwards the font is not changed, so
    // the returned reference can be shared.
    std::call_once(once, [] {
        // FullGreek has code page 437's double lines (the Latin fonts draw them single);
        // the others add the glyphs it lacks. A bitmap keeps the character it had first.
        std::map<std::pair<uint64_t, uint64_t>, bool> seen;
        for (const char* path :
             {"/usr/share/consolefonts/FullGreek-VGA16.psf.gz", "/usr/share/consolefonts/Lat15-VGA16.psf.gz",
              "/usr/share/consolefonts/Uni2-VGA16.psf.gz"}) {
            std::vector<uint8_t> bytes = ReadMaybeGz(path);
            if (bytes.empty()) continue;
            try {
                for (const CellFont::Glyph& g : ParseCellFont(bytes, path).glyphs)
                    if (seen.emplace(std::make_pair(g.lo, g.hi), true).second) font.glyphs.push_back(g);
            } catch (const std::exception&) {
            }
        }
    });
    return font;
}

}  // namespace corvane
