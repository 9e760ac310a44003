#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "encoders/VideoEncoder.h"

namespace bmcsim {

// An 80 x 25 text screen: code page 437 codes and VGA attributes (background in the high
// nibble, foreground in the low one), row by row.
struct CellScreen {
    static constexpr int kColumns = 80, kRows = 25;
    std::vector<uint8_t> codes = std::vector<uint8_t>(kColumns * kRows, ' ');
    std::vector<uint8_t> attrs = std::vector<uint8_t>(kColumns * kRows, 0x07);

    void Put(int row, int column, const std::string& s, uint8_t attr = 0x07);
    void Cell(int row, int column, uint8_t code, uint8_t attr = 0x07);
    bool operator==(const CellScreen& o) const { return codes == o.codes && attrs == o.attrs; }
};

// The server's firmware with a set-up utility, shared by every connection: a boot screen
// offering set-up for a few seconds, then a booted system's log, a line every 300 ms, and its
// login prompt with the uptime ticking beside it; in set-up a menu
// whose highlight follows the arrow keys, Enter changing the highlighted setting, F10 saving
// and rebooting, Esc leaving without saving.
class SetupFirmware {
public:
    struct Setting {
        std::string name;
        std::vector<std::string> values;
        size_t chosen = 0;
    };

    SetupFirmware(int promptMs, int64_t nowMs);

    // A key pressed (HID usage); returns a line for the log, or an empty string.
    std::string Key(uint32_t usage, int64_t nowMs);
    // Power on or reset: the boot screen again.
    void Reboot(int64_t nowMs);
    CellScreen Screen(int64_t nowMs, const std::string& typed);

    // The saved settings as "Name=Value, ...".
    std::string Saved();

private:
    enum class Phase { Prompt, Setup, Saving, Booted };
    void Settle(int64_t nowMs);

    std::mutex mu_;
    Phase phase_ = Phase::Prompt;
    int64_t since_;
    int promptMs_;
    int highlight_ = 0;
    std::vector<Setting> saved_, editing_;
};

// The cells drawn with an 8 x 16 console font in cells cellWidth (8 or 9) wide, the grid
// centred on the screen, in the VGA palette.
Image RenderCellScreen(const CellScreen& t, int width, int height, int cellWidth = 8);

}  // namespace bmcsim
