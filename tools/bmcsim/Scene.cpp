/*
 * Draws the simulated console as 0xRRGGBB pixels and reads and writes binary PPM pictures.
 * Scene::render picks the source from the SceneState: black, a cell text screen, boot or shutdown
 * lines, a loaded picture or the generated desktop. Nothing is remembered between calls; motion
 * comes from the frame counter and the time from clockSec, both supplied by the caller. The
 * drawing helpers end in Fill, which does the clipping, so layouts may run past the edges at small
 * sizes.
 */
#include "Scene.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "Font.h"
#include "SetupScene.h"

namespace bmcsim {
namespace {

// Clips the rectangle to the image, so callers may pass one partly or wholly outside: x = -4 with
// w = 10 paints columns 0 to 5. A zero or negative width or height paints nothing.
void Fill(Image& img, int x, int y, int w, int h, uint32_t c) {
    int x0 = std::max(x, 0), y0 = std::max(y, 0);
    int x1 = std::min(x + w, img.width), y1 = std::min(y + h, img.height);
    for (int yy = y0; yy < y1; yy++)
        for (int xx = x0; xx < x1; xx++) img.at(xx, yy) = c;
}

// Text in cells of 6 x 8 font pixels, each font pixel scale x scale screen pixels.
void Text(Image& img, int x, int y, const std::string& s, uint32_t fg, int scale = 1) {
    for (size_t i = 0; i < s.size(); i++) {
        unsigned ch = (unsigned char)s[i];
        // Bytes outside printable ASCII become '?', which keeps the font index within 0 to 94. The
        // cast above matters where char is signed, as bytes from 128 up would be negative.
        if (ch < 32 || ch > 126) ch = '?';
        const uint8_t* g = kFont5x7[ch - 32];
        int cx = x + int(i) * 6 * scale;
        if (cx >= img.width) break;
        for (int r = 0; r < kGlyphH; r++)
            for (int c = 0; c < kGlyphW; c++)
                if (g[r] & (0x10 >> c)) Fill(img, cx + c * scale, y + r * scale, scale, scale, fg);
    }
}

int TextWidth(const std::string& s, int scale) { return int(s.size()) * 6 * scale; }

// Moves each channel num/den of the way from a to b, rounding toward a. The ints are signed so
// that a channel can fall as well as rise. Red from 0x1B (27) to 0x2A (42) at 384 of 768 gives 27
// + 7 = 34.
uint32_t Mix(uint32_t a, uint32_t b, int num, int den) {
    auto ch = [&](int sh) {
        int ca = a >> sh & 0xFF, cb = b >> sh & 0xFF;
        return uint32_t(ca + (cb - ca) * num / std::max(den, 1)) << sh;
    };
    return ch(16) | ch(8) | ch(0);
}

const char* const kBootLines[] = {
    "Corvane SimBIOS 4.2.1  Release 11/2026",
    "CPU0: 2 x 16-core Simulated Xeon-class @ 2.40GHz",
    "Memory test: 262144 MB OK",
    "SATA port 0: SIMDISK 960GB  SATA port 1: none",
    "NIC0: 00:16:3e:5a:11:02  link up 1000 Mb/s",
    "Press <F2> to enter setup, <F12> for network boot",
    "Booting from hard disk...",
    "Loading Linux 6.1.0-sim ...",
};

const char* const kShutdownLines[] = {
    "[  OK  ] Stopped target Multi-User System.",
    "[  OK  ] Stopped Login Service.",
    "[  OK  ] Reached target System Power Off.",
    "reboot: Power down",
};

const char* const kLogLines[] = {
    "[    0.000000] Linux version 6.1.0-sim (build@corvane)",
    "[    1.204511] ahci 0000:00:1f.2: 6 ports 6 Gbps",
    "[    2.019872] e1000e: eth0 NIC Link is Up 1000 Mbps",
    "[    3.551200] systemd[1]: Started OpenSSH server.",
    "[    4.100012] systemd[1]: Reached target Multi-User.",
    "",
    "Corvane Linux 6.1 corvane-sim tty1",
    "",
};

void TextScreen(Image& img, const char* const* lines, int n) {
    int scale = img.width >= 960 ? 2 : 1;
    int lh = 10 * scale;
    for (int i = 0; i < n; i++) Text(img, 8 * scale, 8 * scale + i * lh, lines[i], 0xAAAAAA, scale);
}

void Desktop(Image& img, const SceneState& s) {
    int w = img.width, h = img.height;
    for (int y = 0; y < h; y++) Fill(img, 0, y, w, 1, Mix(0x1B2838, 0x2A475E, y, h));

    // Top bar with host name and clock.
    int scale = w >= 800 ? 2 : 1;
    int bar = 10 * scale + 6;
    Fill(img, 0, 0, w, bar, 0x101820);
    Text(img, 6, 3 + scale, "corvane-sim  server console", 0xD0D8E0, scale);
    // The placeholder is as long as a formatted time, 23 characters, so the right-aligned text
    // starts at the same column either way.
    char clock[40] = "----.--.-- --:--:-- UTC";
    if (s.clockSec >= 0) {
        time_t t = time_t(s.clockSec);
        tm g{};
        gmtime_r(&t, &g);
        strftime(clock, sizeof clock, "%Y-%m-%d %H:%M:%S UTC", &g);
    }
    Text(img, w - TextWidth(clock, scale) - 6, 3 + scale, clock, 0xFFFFFF, scale);

    // Terminal window with the kernel log and the login line.
    int tx = w / 20, ty = bar + h / 16, tw = w * 3 / 5, th = h * 11 / 20;
    Fill(img, tx + 6, ty + 6, tw, th, 0x0B121A);  // shadow
    Fill(img, tx, ty, tw, 14, 0x3C3F41);
    Text(img, tx + 4, ty + 4, "root@corvane-sim: /dev/tty1", 0xE0E0E0);
    Fill(img, tx, ty + 14, tw, th - 14, 0x000000);
    int line = 0;
    // The counter ends at 8 after the log lines, which puts the login prompt on the row below
    // them.
    for (const char* l : kLogLines) Text(img, tx + 4, ty + 18 + 10 * line++, l, 0x9CCC9C);
    std::string login = "corvane-sim login: " + s.typed + "_";
    Text(img, tx + 4, ty + 18 + 10 * line, login, 0xE8E8E8);

    // Load graph: bars scroll by one per frame.
    int gx = tx + tw + w / 20, gy = ty, gw = w - gx - w / 20, gh = h / 4;
    if (gw > 20) {
        Fill(img, gx, gy, gw, 14, 0x3C3F41);
        Text(img, gx + 4, gy + 4, "CPU load", 0xE0E0E0);
        Fill(img, gx, gy + 14, gw, gh, 0x0A1016);
        int64_t f = s.frame < 0 ? 0 : s.frame;
        for (int i = 0; i * 4 < gw - 4; i++) {
            // The height depends on f + i, so bar i of the next frame equals bar i + 1 of this one
            // and the graph moves left. The multiplication scatters neighbouring values yet keeps
            // each frame reproducible.
            uint32_t v = uint32_t((f + i) * 2654435761u) >> 7;
            int bh = int(v % uint32_t(std::max(gh - 8, 1)));
            Fill(img, gx + 2 + i * 4, gy + 14 + gh - 4 - bh, 3, bh, bh > gh / 2 ? 0xE0A040 : 0x40C060);
        }
        char fr[40];
        snprintf(fr, sizeof fr, "frame %lld", (long long)f);
        Text(img, gx, gy + gh + 20, fr, 0xB0B8C0);
    }

    // Activity block sliding along the bottom.
    if (s.frame >= 0 && w > 16) {
        int span = w - 16;
        // Runs from 0 up to 2 * span and folds the second half back, so the block bounces. At w =
        // 1024 span is 1008: frame 200 gives 1600, folded to 416.
        int pos = int((s.frame * 8) % (2 * span));
        if (pos > span) pos = 2 * span - pos;
        Fill(img, pos, h - 24, 16, 16, 0xFFC020);
    }
}

}  // namespace

Scene::Scene(const std::string& imageFile) {
    if (!imageFile.empty()) image_ = LoadPpm(imageFile);
}

Image Scene::render(int width, int height, const SceneState& s) const {
    // A text screen takes precedence over the boot lines, the desktop and a loaded picture; power
    // off still gives black.
    if (!s.cells.empty() && s.phase != Machine::Phase::Off) {
        CellScreen t;
        t.codes = s.cells;
        t.attrs = s.attrs;
        return RenderCellScreen(t, width, height);
    }
    Image img(width, height, 0);
    switch (s.phase) {
    case Machine::Phase::Off: break;  // no signal: black
    case Machine::Phase::Booting:
        TextScreen(img, kBootLines, std::min(s.step + 1, int(sizeof kBootLines / sizeof *kBootLines)));
        break;
    case Machine::Phase::ShuttingDown:
        TextScreen(img, kShutdownLines, std::min(s.step + 1, int(sizeof kShutdownLines / sizeof *kShutdownLines)));
        break;
    case Machine::Phase::Running:
        // The picture is copied unscaled from the top left: a larger one is cropped, a smaller one
        // leaves black around it.
        if (hasImage()) {
            for (int y = 0; y < std::min(height, image_.height); y++)
                for (int x = 0; x < std::min(width, image_.width); x++) img.at(x, y) = image_.at(x, y);
            if (s.frame >= 0 && width > 16 && height > 16) {
                // Wraps to the left edge instead of bouncing: at width 1024 frame 125 is at 1000
                // and frame 126 back at 0.
                int pos = int((s.frame * 8) % (width - 16));
                Fill(img, pos, height - 16, 16, 16, 0xFFC020);
            }
        } else {
            Desktop(img, s);
        }
        break;
    }
    return img;
}

Image LoadPpm(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read image " + path);
    return ReadPpm(f, path);
}

Image ReadPpm(std::istream& f, const std::string& path) {
    // Returns the next header word, skipping white space and # comments, or an empty string at end
    // of file. It consumes the one white-space byte that ends a word, so after the third number
    // the stream stands on the first pixel byte.
    auto token = [&]() {
        std::string t;
        int c;
        while ((c = f.get()) != EOF) {
            if (c == '#') {
                while ((c = f.get()) != EOF && c != '\n') {
                }
                continue;
            }
            if (isspace(c)) {
                if (!t.empty()) break;
                continue;
            }
            t += char(c);
        }
        return t;
    };
    if (token() != "P6") throw std::runtime_error(path + ": not a binary PPM (P6) image");
    int w = 0, h = 0, maxv = 0;
    // An empty or non-numeric word makes stoi throw, as does a number too large for int.
    try {
        w = std::stoi(token());
        h = std::stoi(token());
        maxv = std::stoi(token());
    } catch (const std::exception&) {
        throw std::runtime_error(path + ": bad PPM header");
    }
    if (w < 1 || h < 1 || w > 4096 || h > 4096 || maxv != 255)
        throw std::runtime_error(path + ": PPM must be at most 4096 x 4096 with 8-bit samples");
    // Row by row: a header promising 4096 x 4096 over a few bytes costs no 48 MiB.
    std::vector<unsigned char> row(size_t(w) * 3);
    std::vector<uint32_t> px;
    for (int y = 0; y < h; y++) {
        if (!f.read(reinterpret_cast<char*>(row.data()), std::streamsize(row.size())))
            throw std::runtime_error(path + ": PPM pixel data is short");
        for (int x = 0; x < w; x++)
            px.push_back(uint32_t(row[3 * x]) << 16 | uint32_t(row[3 * x + 1]) << 8 | row[3 * x + 2]);
    }
    Image img;
    img.width = w;
    img.height = h;
    img.px = std::move(px);
    return img;
}

// Writes the layout that ReadPpm accepts for sizes from 1 x 1 to 4096 x 4096. When the file cannot
// be opened it returns without an error, so callers get no sign of it.
void SavePpm(const std::string& path, const Image& img) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return;
    fprintf(f, "P6\n%d %d\n255\n", img.width, img.height);
    std::vector<unsigned char> raw(img.px.size() * 3);
    for (size_t i = 0; i < img.px.size(); i++) {
        raw[3 * i] = uint8_t(img.px[i] >> 16);
        raw[3 * i + 1] = uint8_t(img.px[i] >> 8);
        raw[3 * i + 2] = uint8_t(img.px[i]);
    }
    fwrite(raw.data(), 1, raw.size(), f);
    fclose(f);
}

}  // namespace bmcsim
