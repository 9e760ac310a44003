#pragma once
#include <cstddef>

// One row of a key table: the key, whether it is an extended key (its map key then gets
// 0x100 added) and the value it maps to.
struct KeyTableRow {
    int key;
    int extended;
    unsigned int value;
};

// Virtual key -> X key symbol of character keys.
extern const KeyTableRow kVkCharRows[];
extern const size_t kVkCharRowCount;
// Virtual key (+0x100 extended) -> X key symbol of function, editing and keypad keys.
// Some rows repeat an earlier key; the first row wins.
extern const KeyTableRow kVkKeysymRows[];
extern const size_t kVkKeysymRowCount;
// PC scan code (set 1, +0x100 for E0 codes) -> USB HID usage.
extern const KeyTableRow kScanUsageRows[];
extern const size_t kScanUsageRowCount;
