#include "SetupScene.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "encoders/Pilot3Encoder.h"

namespace bmcsim {

void CellScreen::Put(int row, int column, const std::string& s, uint8_t attr) {
    for (size_t i = 0; i < s.size(); i++) Cell(row, column + int(i), uint8_t(s[i]), attr);
}

void CellScreen::Cell(int row, int column, uint8_t code, uint8_t attr) {
    if (row < 0 || row >= kRows || column < 0 || column >= kColumns) return;
    codes[size_t(row) * kColumns + column] = code;
    attrs[size_t(row) * kColumns + column] = attr;
}

namespace {

constexpr int kSavingMs = 1000;
constexpr int64_t kBootTickMs = 300;

std::vector<SetupFirmware::Setting> Defaults() {
    return {
        {"Boot Mode", {"UEFI", "Legacy"}},
        {"Virtualization", {"Enabled", "Disabled"}},
        {"Console Redirection", {"Disabled", "Enabled"}},
        {"Power Restore Policy", {"Last State", "Always On", "Always Off"}},
        {"Boot Order", {"Disk, Network", "Network, Disk"}},
        {"Save & Exit", {}},
    };
}

const char* const kPostLines[] = {
    "Corvane SimBIOS 4.2.1  Release 11/2026",
    "CPU0: 2 x 16-core Simulated Xeon-class @ 2.40GHz",
    "Memory test: 262144 MB OK",
    "SATA port 0: SIMDISK 960GB  SATA port 1: none",
    "NIC0: 00:16:3e:5a:11:02  link up 1000 Mb/s",
};

const char* const kBootLog[] = {
    "[    0.000000] Linux version 6.1.0-sim (build@corvane)",
    "[    0.000000] Command line: BOOT_IMAGE=/vmlinuz root=/dev/sda1 ro",
    "[    1.204511] ahci 0000:00:1f.2: 6 ports 6 Gbps 0x3f impl SATA mode",
    "[    2.019872] e1000e: eth0 NIC Link is Up 1000 Mbps Full Duplex",
    "[    3.551200] systemd[1]: Started OpenSSH server daemon.",
    "[    4.100012] systemd[1]: Reached target Multi-User System.",
    "",
    "Corvane Linux 6.1 corvane-sim tty1",
    "",
};

// Double-line box in code page 437.
void Box(CellScreen& t, int r0, int c0, int r1, int c1, uint8_t attr) {
    for (int c = c0 + 1; c < c1; c++) t.Cell(r0, c, 0xCD, attr), t.Cell(r1, c, 0xCD, attr);
    for (int r = r0 + 1; r < r1; r++) t.Cell(r, c0, 0xBA, attr), t.Cell(r, c1, 0xBA, attr);
    t.Cell(r0, c0, 0xC9, attr), t.Cell(r0, c1, 0xBB, attr), t.Cell(r1, c0, 0xC8, attr), t.Cell(r1, c1, 0xBC, attr);
}

}  // namespace

SetupFirmware::SetupFirmware(int promptMs, int64_t nowMs)
    : since_(nowMs), promptMs_(promptMs), saved_(Defaults()), editing_(saved_) {}

void SetupFirmware::Settle(int64_t nowMs) {
    if (phase_ == Phase::Prompt && nowMs - since_ >= promptMs_) phase_ = Phase::Booted, since_ = nowMs;
    if (phase_ == Phase::Saving && nowMs - since_ >= kSavingMs) phase_ = Phase::Prompt, since_ = nowMs;
}

void SetupFirmware::Reboot(int64_t nowMs) {
    std::lock_guard<std::mutex> g(mu_);
    phase_ = Phase::Prompt;
    since_ = nowMs;
}

std::string SetupFirmware::Saved() {
    std::lock_guard<std::mutex> g(mu_);
    std::string s;
    for (const Setting& st : saved_) {
        if (st.values.empty()) continue;
        if (!s.empty()) s += ", ";
        s += st.name + "=" + st.values[st.chosen];
    }
    return s;
}

std::string SetupFirmware::Key(uint32_t usage, int64_t nowMs) {
    std::unique_lock<std::mutex> g(mu_);
    Settle(nowMs);
    const int n = int(editing_.size());
    auto save = [&] {
        saved_ = editing_;
        phase_ = Phase::Saving;
        since_ = nowMs;
        g.unlock();
        return "setup: saved " + Saved() + "; rebooting";
    };
    switch (phase_) {
    case Phase::Prompt:
        if (usage == 76) {  // Delete
            phase_ = Phase::Setup;
            highlight_ = 0;
            editing_ = saved_;
            return "setup: entered";
        }
        return "";
    case Phase::Setup:
        switch (usage) {
        case 82: highlight_ = (highlight_ + n - 1) % n; return "";  // Up
        case 81: highlight_ = (highlight_ + 1) % n; return "";      // Down
        case 40: {                                                  // Enter
            Setting& s = editing_[size_t(highlight_)];
            if (s.values.empty()) return save();
            s.chosen = (s.chosen + 1) % s.values.size();
            return "setup: " + s.name + " -> " + s.values[s.chosen];
        }
        case 67: return save();  // F10
        case 41:                 // Escape
            editing_ = saved_;
            phase_ = Phase::Prompt;
            since_ = nowMs;
            return "setup: left without saving; rebooting";
        default: return "";
        }
    default: return "";
    }
}

CellScreen SetupFirmware::Screen(int64_t nowMs, const std::string& typed) {
    std::lock_guard<std::mutex> g(mu_);
    Settle(nowMs);
    CellScreen t;
    switch (phase_) {
    case Phase::Prompt: {
        int r = 1;
        for (const char* l : kPostLines) t.Put(r++, 1, l);
        t.Put(r + 1, 1, "Press <DEL> to enter setup, <F12> for network boot", 0x0F);
        break;
    }
    case Phase::Saving: t.Put(1, 1, "Saving changes and resetting the system..."); break;
    case Phase::Booted: {
        // One line of the boot log per tick, then the login prompt with the uptime beside
        // it, which keeps ticking: the screen changes every tick.
        const int64_t tick = (nowMs - since_) / kBootTickMs;
        const int n = int(sizeof kBootLog / sizeof *kBootLog);
        for (int r = 0; r < n && r <= tick; r++) t.Put(r, 0, kBootLog[r]);
        if (tick >= n) {
            char up[32];
            std::snprintf(up, sizeof up, "[up %lld.%02lld s]", (long long)(tick * kBootTickMs / 1000),
                          (long long)(tick * kBootTickMs % 1000 / 10));
            t.Put(n, 0, "corvane-sim login: " + typed + "_");
            t.Put(n, 60, up);
        }
        break;
    }
    case Phase::Setup: {
        const uint8_t base = 0x17, title = 0x1F, hi = 0x71;
        for (int r = 0; r < CellScreen::kRows; r++)
            for (int c = 0; c < CellScreen::kColumns; c++) t.Cell(r, c, ' ', base);
        Box(t, 0, 0, 24, 79, base);
        for (int c = 1; c < 79; c++) t.Cell(2, c, 0xCD, base);
        t.Cell(2, 0, 0xCC, base), t.Cell(2, 79, 0xB9, base);
        for (int r = 3; r < 24; r++) t.Cell(r, 54, 0xB3, base);
        t.Put(1, 24, "Server Setup Utility - Main", title);
        for (size_t i = 0; i < editing_.size(); i++) {
            const int row = 4 + 2 * int(i);
            const bool on = int(i) == highlight_;
            const uint8_t a = on ? hi : base;
            if (on) t.Put(row, 2, ">", title);
            std::string label = editing_[i].name;
            label.resize(24, ' ');
            t.Put(row, 4, label, a);
            if (!editing_[i].values.empty()) t.Put(row, 30, "[" + editing_[i].values[editing_[i].chosen] + "]", a);
        }
        t.Put(4, 56, "\x18\x19  Select Item", base);
        t.Put(5, 56, "Enter Change", base);
        t.Put(6, 56, "F10  Save & Exit", base);
        t.Put(7, 56, "ESC  Exit", base);
        t.Put(22, 2, "Version 4.2.1  Copyright (C) 2026 Corvane", base);
        break;
    }
    }
    return t;
}

Image RenderCellScreen(const CellScreen& t, int width, int height, int cellWidth) {
    // A VGA font with code page 437's double lines (the Latin ones draw them single).
    static const TextFont font = [] {
        try {
            return LoadConsoleFont("/usr/share/consolefonts/FullGreek-VGA16.psf.gz");
        } catch (const std::exception&) {
            return LoadConsoleFont(DefaultConsoleFontPath());
        }
    }();
    static const uint32_t kVga[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
                                      0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
    Image img(width, height, 0);
    const int gw = CellScreen::kColumns * cellWidth, gh = CellScreen::kRows * 16;
    const int ox = std::max(0, (width - gw) / 2), oy = std::max(0, (height - gh) / 2);
    for (int r = 0; r < CellScreen::kRows; r++)
        for (int c = 0; c < CellScreen::kColumns; c++) {
            const size_t k = size_t(r) * CellScreen::kColumns + c;
            const uint8_t code = t.codes[k], attr = t.attrs[k];
            const uint32_t fg = kVga[attr & 15], bg = kVga[attr >> 4 & 7];
            for (int y = 0; y < 16; y++) {
                const int py = oy + r * 16 + y;
                if (py >= height) break;
                const uint8_t bits = font.glyph[code][y];
                for (int x = 0; x < cellWidth; x++) {
                    const int px = ox + c * cellWidth + x;
                    if (px >= width) break;
                    // The ninth column repeats the eighth for the line-drawing characters.
                    const bool on = x < 8 ? (bits >> (7 - x)) & 1 : (code >= 0xC0 && code <= 0xDF && (bits & 1));
                    img.at(px, py) = on ? fg : bg;
                }
            }
        }
    img.textCodes = t.codes;
    return img;
}

}  // namespace bmcsim
