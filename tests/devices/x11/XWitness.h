#pragma once
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>
#include <string>

// xset and xdotool as independent witnesses of the local lock-key LEDs.
namespace xwitness {

inline std::string Shell(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
}

// "Caps Lock:   on" in `xset q`; -1 when xset does not say.
inline int LedOn(const char* name) {
    std::string q = Shell("xset q 2>/dev/null");
    size_t at = q.find(std::string(name) + ":");
    if (at == std::string::npos) return -1;
    size_t v = q.find_first_not_of(' ', at + std::strlen(name) + 1);
    if (v == std::string::npos) return -1;
    if (q.compare(v, 2, "on") == 0) return 1;
    if (q.compare(v, 3, "off") == 0) return 0;
    return -1;
}

inline void Press(const char* keysym) { Shell(std::string("xdotool key ") + keysym + " 2>/dev/null"); }

// Empty when the display and both tools are there; otherwise why not.
inline std::string Missing() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return "no X display";
    XCloseDisplay(d);
    if (LedOn("Caps Lock") < 0) return "xset missing";
    if (Shell("command -v xdotool").empty()) return "xdotool missing";
    return "";
}

// Both locks off, as the witness sees them.
inline bool AllLocksOff() {
    if (LedOn("Caps Lock") == 1) Press("Caps_Lock");
    if (LedOn("Num Lock") == 1) Press("Num_Lock");
    return LedOn("Caps Lock") == 0 && LedOn("Num Lock") == 0;
}

}  // namespace xwitness
