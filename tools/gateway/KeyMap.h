#pragma once
#include <cstdint>
#include <map>
#include <vector>

namespace gateway {

struct KeyEvent {
    uint32_t usage;
    bool down;
    bool operator==(const KeyEvent& o) const { return usage == o.usage && down == o.down; }
};

// USB HID usage of the key that types X keysym `keysym` on a US layout; `shift` tells
// whether that key needs Shift for it. 0 when no key of the layout gives the keysym.
uint32_t KeysymUsage(uint32_t keysym, bool* shift);

// USB HID usage of an XT scan code as the QEMU extended key event carries it (0x80 set for
// the codes that follow 0xE0; 0xE0xx accepted too); 0 when unknown.
uint32_t ScanCodeUsage(uint32_t code);

// One client's keyboard: turns its key events into the BMC's usages, tracking which keys
// it holds so that a key is released as the usage it was pressed as, a character that needs
// Shift (or must not have it) gets it for its press, and a departing client leaves no key
// held on the console.
class KeyTranslator {
public:
    std::vector<KeyEvent> keysym(uint32_t keysym, bool down);
    std::vector<KeyEvent> scanCode(uint32_t code, uint32_t keysym, bool down);
    std::vector<KeyEvent> releaseAll();

private:
    bool shiftHeld() const;
    void press(std::vector<KeyEvent>& out, uint32_t usage, bool down);

    std::map<uint32_t, uint32_t> keysymDown_;  // keysym -> usage it was pressed as
    std::map<uint32_t, int> held_;             // usage -> presses not yet released
};

}  // namespace gateway
