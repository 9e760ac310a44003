#pragma once
#include <string>
#include <vector>

// Text to key positions for a remote keyboard layout, from the X keyboard database through
// libxkbcommon: which key (as a USB usage) and which modifiers type each character.
namespace keylayout {

constexpr int kShift = 0x100;  // or'ed into a key position: with Shift
constexpr int kAltGr = 0x200;  // with AltGr

// For each code point (a character; '\n' and '\t' are Return and Tab; a negative value is
// a keysym itself, as dead keys have no character) the USB usage of the key that types it
// or'ed with kShift and kAltGr, the way with the fewest modifiers; -1 where the layout
// cannot type it. False, leaving `positions` alone, when the database has no such layout.
bool MapText(const std::string& layout, const std::string& variant, const std::vector<int>& codePoints,
             std::vector<int>& positions);

}  // namespace keylayout
