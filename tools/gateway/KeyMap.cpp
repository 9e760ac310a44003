#include "KeyMap.h"

namespace gateway {

namespace {

constexpr uint32_t kLeftShift = 225, kRightShift = 229;

// Printable ASCII 0x20..0x7E on a US keyboard: usage, and 1 when Shift is needed.
struct Printable {
    uint8_t usage;
    uint8_t shift;
};
const Printable kAscii[95] = {
    {44, 0}, {30, 1}, {52, 1}, {32, 1}, {33, 1}, {34, 1}, {36, 1}, {52, 0},  //  !"#$%&'
    {38, 1}, {39, 1}, {37, 1}, {46, 1}, {54, 0}, {45, 0}, {55, 0}, {56, 0},  // ()*+,-./
    {39, 0}, {30, 0}, {31, 0}, {32, 0}, {33, 0}, {34, 0}, {35, 0}, {36, 0},  // 01234567
    {37, 0}, {38, 0}, {51, 1}, {51, 0}, {54, 1}, {46, 0}, {55, 1}, {56, 1},  // 89:;<=>?
    {31, 1}, {4, 1},  {5, 1},  {6, 1},  {7, 1},  {8, 1},  {9, 1},  {10, 1},  // @ABCDEFG
    {11, 1}, {12, 1}, {13, 1}, {14, 1}, {15, 1}, {16, 1}, {17, 1}, {18, 1},  // HIJKLMNO
    {19, 1}, {20, 1}, {21, 1}, {22, 1}, {23, 1}, {24, 1}, {25, 1}, {26, 1},  // PQRSTUVW
    {27, 1}, {28, 1}, {29, 1}, {47, 0}, {49, 0}, {48, 0}, {35, 1}, {45, 1},  // XYZ[\]^_
    {53, 0}, {4, 0},  {5, 0},  {6, 0},  {7, 0},  {8, 0},  {9, 0},  {10, 0},  // `abcdefg
    {11, 0}, {12, 0}, {13, 0}, {14, 0}, {15, 0}, {16, 0}, {17, 0}, {18, 0},  // hijklmno
    {19, 0}, {20, 0}, {21, 0}, {22, 0}, {23, 0}, {24, 0}, {25, 0}, {26, 0},  // pqrstuvw
    {27, 0}, {28, 0}, {29, 0}, {47, 1}, {49, 1}, {48, 1}, {53, 1},           // xyz{|}~
};

// Function, editing, keypad and modifier keysyms (0xFExx and 0xFFxx).
uint32_t SpecialUsage(uint32_t k) {
    if (k >= 0xFFBE && k <= 0xFFC9) return 58 + (k - 0xFFBE);   // F1..F12
    if (k >= 0xFFCA && k <= 0xFFD5) return 104 + (k - 0xFFCA);  // F13..F24
    if (k >= 0xFFB1 && k <= 0xFFB9) return 89 + (k - 0xFFB1);   // KP_1..KP_9
    switch (k) {
    case 0xFF08: return 42;   // BackSpace
    case 0xFF09: return 43;   // Tab
    case 0xFF0D: return 40;   // Return
    case 0xFF13: return 72;   // Pause
    case 0xFF14: return 71;   // Scroll_Lock
    case 0xFF15: return 70;   // Sys_Req
    case 0xFF1B: return 41;   // Escape
    case 0xFF50: return 74;   // Home
    case 0xFF51: return 80;   // Left
    case 0xFF52: return 82;   // Up
    case 0xFF53: return 79;   // Right
    case 0xFF54: return 81;   // Down
    case 0xFF55: return 75;   // Page_Up
    case 0xFF56: return 78;   // Page_Down
    case 0xFF57: return 77;   // End
    case 0xFF61: return 70;   // Print
    case 0xFF63: return 73;   // Insert
    case 0xFF67: return 101;  // Menu
    case 0xFF6B: return 72;   // Break
    case 0xFF7F: return 83;   // Num_Lock
    case 0xFF8D: return 88;   // KP_Enter
    case 0xFF95: return 95;   // KP_Home
    case 0xFF96: return 92;   // KP_Left
    case 0xFF97: return 96;   // KP_Up
    case 0xFF98: return 94;   // KP_Right
    case 0xFF99: return 90;   // KP_Down
    case 0xFF9A: return 97;   // KP_Page_Up
    case 0xFF9B: return 91;   // KP_Page_Down
    case 0xFF9C: return 89;   // KP_End
    case 0xFF9D: return 93;   // KP_Begin
    case 0xFF9E: return 98;   // KP_Insert
    case 0xFF9F: return 99;   // KP_Delete
    case 0xFFAA: return 85;   // KP_Multiply
    case 0xFFAB: return 87;   // KP_Add
    case 0xFFAC: return 133;  // KP_Separator
    case 0xFFAD: return 86;   // KP_Subtract
    case 0xFFAE: return 99;   // KP_Decimal
    case 0xFFAF: return 84;   // KP_Divide
    case 0xFFB0: return 98;   // KP_0
    case 0xFFBD: return 103;  // KP_Equal
    case 0xFFE1: return 225;  // Shift_L
    case 0xFFE2: return 229;  // Shift_R
    case 0xFFE3: return 224;  // Control_L
    case 0xFFE4: return 228;  // Control_R
    case 0xFFE5: return 57;   // Caps_Lock
    case 0xFFE7: return 227;  // Meta_L
    case 0xFFE8: return 231;  // Meta_R
    case 0xFFE9: return 226;  // Alt_L
    case 0xFFEA: return 230;  // Alt_R
    case 0xFFEB: return 227;  // Super_L
    case 0xFFEC: return 231;  // Super_R
    case 0xFFFF: return 76;   // Delete
    case 0xFE03: return 230;  // ISO_Level3_Shift (AltGr)
    case 0xFE20: return 43;   // ISO_Left_Tab
    default: return 0;
    }
}

// XT set-1 make codes 0x00..0x7F.
const uint8_t kXt[128] = {
    0,   41, 30, 31,  32,  33,  34,  35,  36,  37,  38,  39,  45,  46,  42,  43,  // 0x00
    20,  26, 8,  21,  23,  28,  24,  12,  18,  19,  47,  48,  40,  224, 4,   22,  // 0x10
    7,   9,  10, 11,  13,  14,  15,  51,  52,  53,  225, 49,  29,  27,  6,   25,  // 0x20
    5,   17, 16, 54,  55,  56,  229, 85,  226, 44,  57,  58,  59,  60,  61,  62,  // 0x30
    63,  64, 65, 66,  67,  83,  71,  95,  96,  97,  86,  92,  93,  94,  87,  89,  // 0x40
    90,  91, 98, 99,  70,  0,   100, 68,  69,  103, 0,   0,   0,   0,   0,   0,   // 0x50
    0,   0,  0,  0,   104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 0,   // 0x60
    136, 0,  0,  135, 0,   0,   115, 0,   0,   138, 0,   139, 0,   137, 133, 0,   // 0x70
};

// Codes after 0xE0.
uint32_t XtExtended(uint32_t c) {
    switch (c) {
    case 0x1C: return 88;   // KP Enter
    case 0x1D: return 228;  // Right Ctrl
    case 0x20: return 127;  // Mute
    case 0x2E: return 129;  // Volume Down
    case 0x30: return 128;  // Volume Up
    case 0x35: return 84;   // KP /
    case 0x37: return 70;   // Print Screen
    case 0x38: return 230;  // Right Alt
    case 0x46: return 72;   // Pause (Ctrl+Break)
    case 0x47: return 74;   // Home
    case 0x48: return 82;   // Up
    case 0x49: return 75;   // Page Up
    case 0x4B: return 80;   // Left
    case 0x4D: return 79;   // Right
    case 0x4F: return 77;   // End
    case 0x50: return 81;   // Down
    case 0x51: return 78;   // Page Down
    case 0x52: return 73;   // Insert
    case 0x53: return 76;   // Delete
    case 0x5B: return 227;  // Left GUI
    case 0x5C: return 231;  // Right GUI
    case 0x5D: return 101;  // Menu
    case 0x5E: return 102;  // Power
    default: return 0;
    }
}

}  // namespace

uint32_t KeysymUsage(uint32_t k, bool* shift) {
    *shift = false;
    if (k >= 0x20 && k <= 0x7E) {
        *shift = kAscii[k - 0x20].shift != 0;
        return kAscii[k - 0x20].usage;
    }
    if (k == 0xFE20) *shift = true;  // Shift+Tab
    return SpecialUsage(k);
}

uint32_t ScanCodeUsage(uint32_t code) {
    if (code < 0x80) return kXt[code];
    if (code < 0x100) return XtExtended(code & 0x7F);
    if ((code & 0xFF00) == 0xE000) return XtExtended(code & 0x7F);
    return 0;
}

bool KeyTranslator::shiftHeld() const { return held_.count(kLeftShift) != 0 || held_.count(kRightShift) != 0; }

void KeyTranslator::press(std::vector<KeyEvent>& out, uint32_t usage, bool down) {
    if (down) {
        held_[usage]++;
    } else {
        auto it = held_.find(usage);
        if (it == held_.end()) return;  // never pressed by this client: nothing to release
        if (--it->second == 0) held_.erase(it);
    }
    out.push_back(KeyEvent{usage, down});
}

std::vector<KeyEvent> KeyTranslator::keysym(uint32_t k, bool down) {
    std::vector<KeyEvent> out;
    if (!down) {
        auto it = keysymDown_.find(k);
        if (it == keysymDown_.end()) return out;
        uint32_t usage = it->second;
        keysymDown_.erase(it);
        press(out, usage, false);
        return out;
    }
    bool needShift = false;
    uint32_t usage = KeysymUsage(k, &needShift);
    if (usage == 0) return out;
    if (keysymDown_.count(k) != 0) {
        // Auto-repeat while the key is down; pressed anew if its position was released
        // meanwhile (by its key code), so that it is released again later.
        if (held_.count(usage) != 0)
            out.push_back(KeyEvent{usage, true});
        else
            press(out, usage, true);
        return out;
    }
    keysymDown_[k] = usage;
    bool isModifier = usage >= 224 && usage <= 231;
    // Only characters care about Shift; for them the keysym says which case was meant.
    bool printable = k >= 0x20 && k <= 0x7E && k != 0x20;
    if (!isModifier && (printable || k == 0xFE20) && needShift != shiftHeld()) {
        if (needShift) {
            out.push_back(KeyEvent{kLeftShift, true});
            press(out, usage, true);
            out.push_back(KeyEvent{kLeftShift, false});
        } else {
            bool l = held_.count(kLeftShift) != 0, r = held_.count(kRightShift) != 0;
            if (l) out.push_back(KeyEvent{kLeftShift, false});
            if (r) out.push_back(KeyEvent{kRightShift, false});
            press(out, usage, true);
            if (l) out.push_back(KeyEvent{kLeftShift, true});
            if (r) out.push_back(KeyEvent{kRightShift, true});
        }
        return out;
    }
    press(out, usage, true);
    return out;
}

std::vector<KeyEvent> KeyTranslator::scanCode(uint32_t code, uint32_t k, bool down) {
    uint32_t usage = ScanCodeUsage(code);
    if (usage == 0) return keysym(k, down);  // a code we do not know: its keysym may do
    std::vector<KeyEvent> out;
    if (down && held_.count(usage) != 0) {
        out.push_back(KeyEvent{usage, true});  // auto-repeat
        return out;
    }
    press(out, usage, down);
    return out;
}

std::vector<KeyEvent> KeyTranslator::releaseAll() {
    std::vector<KeyEvent> out;
    for (const auto& h : held_) out.push_back(KeyEvent{h.first, false});
    held_.clear();
    keysymDown_.clear();
    return out;
}

}  // namespace gateway
