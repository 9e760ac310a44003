#include "KeyLayout.h"

#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <map>

namespace keylayout {
namespace {

// Linux input key code (xkb key code - 8) of the typing keys to the USB usage of the same
// physical position. Positions, not characters: the layout decides what each one types.
int UsageOfEvdev(int code) {
    static const std::map<int, int> kTable = {
        {1, 0x29},  {2, 0x1E},  {3, 0x1F},  {4, 0x20},  {5, 0x21},  {6, 0x22},  {7, 0x23},  {8, 0x24},  {9, 0x25},
        {10, 0x26}, {11, 0x27}, {12, 0x2D}, {13, 0x2E}, {14, 0x2A}, {15, 0x2B}, {16, 0x14}, {17, 0x1A}, {18, 0x08},
        {19, 0x15}, {20, 0x17}, {21, 0x1C}, {22, 0x18}, {23, 0x0C}, {24, 0x12}, {25, 0x13}, {26, 0x2F}, {27, 0x30},
        {28, 0x28}, {30, 0x04}, {31, 0x16}, {32, 0x07}, {33, 0x09}, {34, 0x0A}, {35, 0x0B}, {36, 0x0D}, {37, 0x0E},
        {38, 0x0F}, {39, 0x33}, {40, 0x34}, {41, 0x35}, {43, 0x31}, {44, 0x1D}, {45, 0x1B}, {46, 0x06}, {47, 0x19},
        {48, 0x05}, {49, 0x11}, {50, 0x10}, {51, 0x36}, {52, 0x37}, {53, 0x38}, {57, 0x2C}, {86, 0x64},
    };
    auto it = kTable.find(code);
    return it == kTable.end() ? -1 : it->second;
}

struct Keymap {
    xkb_context* ctx = nullptr;
    xkb_keymap* map = nullptr;
    ~Keymap() {
        if (map) xkb_keymap_unref(map);
        if (ctx) xkb_context_unref(ctx);
    }
};

// keysym -> usage | modifier bits, the way with the fewest modifiers first.
std::map<xkb_keysym_t, int> Reachable(xkb_keymap* map) {
    std::map<xkb_keysym_t, int> out;
    xkb_mod_index_t shift = xkb_keymap_mod_get_index(map, XKB_MOD_NAME_SHIFT);
    xkb_mod_index_t mod5 = xkb_keymap_mod_get_index(map, "Mod5");
    xkb_mod_mask_t shiftMask = shift == XKB_MOD_INVALID ? 0 : 1u << shift;
    xkb_mod_mask_t altgrMask = mod5 == XKB_MOD_INVALID ? 0 : 1u << mod5;
    for (xkb_keycode_t kc = xkb_keymap_min_keycode(map); kc <= xkb_keymap_max_keycode(map); kc++) {
        int usage = UsageOfEvdev(int(kc) - 8);
        if (usage < 0) continue;
        xkb_level_index_t levels = xkb_keymap_num_levels_for_key(map, kc, 0);
        for (xkb_level_index_t lv = 0; lv < levels; lv++) {
            const xkb_keysym_t* syms = nullptr;
            int n = xkb_keymap_key_get_syms_by_level(map, kc, 0, lv, &syms);
            if (n != 1) continue;
            xkb_mod_mask_t masks[8];
            size_t nm = xkb_keymap_key_get_mods_for_level(map, kc, 0, lv, masks, 8);
            int best = -1;
            for (size_t i = 0; i < nm; i++) {
                xkb_mod_mask_t m = masks[i];
                if (m & ~(shiftMask | altgrMask)) continue;  // needs Control, Lock or others
                int bits = ((m & shiftMask) ? kShift : 0) | ((m & altgrMask) && altgrMask ? kAltGr : 0);
                if (best < 0 || __builtin_popcount(bits) < __builtin_popcount(best)) best = bits;
            }
            if (best < 0) continue;
            int v = usage | best;
            auto it = out.find(syms[0]);
            if (it == out.end() || __builtin_popcount(it->second >> 8) > __builtin_popcount(best >> 8))
                out[syms[0]] = v;
        }
    }
    return out;
}

}  // namespace

bool MapText(const std::string& lay, const std::string& var, const std::vector<int>& in, std::vector<int>& out) {
    Keymap km;
    km.ctx = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    // An unknown layout is one line from the tool, not the compiler's ten lines on stderr.
    if (km.ctx) xkb_context_set_log_fn(km.ctx, [](xkb_context*, xkb_log_level, const char*, va_list) {});
    xkb_rule_names names{"evdev", "pc105", lay.c_str(), var.empty() ? nullptr : var.c_str(), nullptr};
    if (km.ctx) km.map = xkb_keymap_new_from_names(km.ctx, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    // A name the rules do not know can still compile to the default layout: check it is there.
    bool known = km.map != nullptr && xkb_keymap_num_layouts(km.map) >= 1;
    if (known) {
        const char* got = xkb_keymap_layout_get_name(km.map, 0);
        known = got != nullptr;
    }
    if (!known || lay.empty() || lay.find_first_of(",()+:") != std::string::npos) return false;
    std::map<xkb_keysym_t, int> reach = Reachable(km.map);
    out.assign(in.size(), -1);
    for (size_t i = 0; i < in.size(); i++) {
        xkb_keysym_t ks;
        int v = in[i];
        if (v == '\n')
            ks = XKB_KEY_Return;
        else if (v == '\t')
            ks = XKB_KEY_Tab;
        else if (v < 0)
            ks = xkb_keysym_t(-v);  // a keysym itself (dead keys have no character)
        else
            ks = xkb_utf32_to_keysym(uint32_t(v));
        auto it = reach.find(ks);
        if (ks != XKB_KEY_NoSymbol && it != reach.end()) out[i] = it->second;
    }
    return true;
}

}  // namespace keylayout
