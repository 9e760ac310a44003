#pragma once

// The local keyboard's lock keys through the X display named by DISPLAY. Every call opens
// its own display connection and closes it before returning; no connection is kept, so
// calls from several threads share nothing. Without a reachable display every call returns
// at once (the display address is probed without blocking before Xlib is asked).

namespace lockkeys {

// USB HID usages of the lock keys.
const int kUsageCapsLock = 57;
const int kUsageScrollLock = 71;
const int kUsageNumLock = 83;

// XKB indicator bits of the core keyboard.
const int kIndicatorCaps = 1;
const int kIndicatorNum = 2;
const int kIndicatorScroll = 4;

const int kNoDisplay = -1;
const int kReadFailed = -2;

bool IsLockUsage(int usage);

// The indicator mask, kNoDisplay, or kReadFailed (after printing
// "Error while reading Indicator status").
int ReadIndicators();

// The usage to send for a key event. A lock key keeps its usage while its local LED is lit
// and gets bits 8..15 set (usage | 0xFF00) while it is dark; -1 means drop the event (no
// display or no indicator state). Other usages come back unchanged without touching X.
int MarkLockUsage(int usage);

// The LEDs as the viewer wants them: bit 0 Scroll Lock, bit 1 Num Lock, bit 2 Caps Lock;
// 0 when they cannot be read.
int LedState();

// Toggles the local lock of a lock-key usage by a synthetic press and release; any other
// usage opens and closes the display and does nothing else.
void ToggleLock(int usage);

}  // namespace lockkeys
