package corvane.input;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.awt.event.KeyEvent;
import java.util.HashSet;
import java.util.Set;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

class HidKeyTest {
    private static final int STD = KeyEvent.KEY_LOCATION_STANDARD;
    private static final int LEFT = KeyEvent.KEY_LOCATION_LEFT;
    private static final int RIGHT = KeyEvent.KEY_LOCATION_RIGHT;
    private static final int PAD = KeyEvent.KEY_LOCATION_NUMPAD;

    // AWT key code, location, usage, Windows virtual key, extended.
    @ParameterizedTest(name = "awt {0} at {1} -> usage {2}")
    @CsvSource({
        "65, 1, 0x04, 0x41, false",   // A
        "90, 1, 0x1D, 0x5A, false",   // Z
        "49, 1, 0x1E, 0x31, false",   // 1
        "48, 1, 0x27, 0x30, false",   // 0
        "10, 1, 0x28, 0x0D, false",   // Enter
        "10, 4, 0x58, 0x0D, true",    // keypad Enter
        "27, 1, 0x29, 0x1B, false",   // Escape
        "8, 1, 0x2A, 0x08, false",    // Backspace
        "9, 1, 0x2B, 0x09, false",    // Tab
        "32, 1, 0x2C, 0x20, false",   // Space
        "45, 1, 0x2D, 0xBD, false",   // minus
        "192, 1, 0x35, 0xC0, false",  // grave
        "47, 1, 0x38, 0xBF, false",   // slash
        "112, 1, 0x3A, 0x70, false",  // F1
        "123, 1, 0x45, 0x7B, false",  // F12
        "61440, 1, 0x68, 0x7C, false",// F13
        "61451, 1, 0x73, 0x87, false",// F24
        "154, 1, 0x46, 0x2C, true",   // Print Screen
        "19, 1, 0x48, 0x13, false",   // Pause
        "155, 1, 0x49, 0x2D, true",   // Insert
        "36, 1, 0x4A, 0x24, true",    // Home
        "33, 1, 0x4B, 0x21, true",    // Page Up
        "127, 1, 0x4C, 0x2E, true",   // Delete
        "35, 1, 0x4D, 0x23, true",    // End
        "34, 1, 0x4E, 0x22, true",    // Page Down
        "39, 1, 0x4F, 0x27, true",    // Right
        "37, 1, 0x50, 0x25, true",    // Left
        "40, 1, 0x51, 0x28, true",    // Down
        "38, 1, 0x52, 0x26, true",    // Up
        "20, 1, 0x39, 0x14, false",   // Caps Lock
        "144, 4, 0x53, 0x90, false",  // Num Lock
        "145, 1, 0x47, 0x91, false",  // Scroll Lock
        "111, 4, 0x54, 0x6F, true",   // keypad divide
        "106, 4, 0x55, 0x6A, false",  // keypad multiply
        "109, 4, 0x56, 0x6D, false",  // keypad subtract
        "107, 4, 0x57, 0x6B, false",  // keypad add
        "97, 4, 0x59, 0x61, false",   // keypad 1 (Num Lock on)
        "96, 4, 0x62, 0x60, false",   // keypad 0
        "110, 4, 0x63, 0x6E, false",  // keypad decimal
        "35, 4, 0x59, 0x61, false",   // keypad End = keypad 1 (Num Lock off)
        "224, 4, 0x60, 0x68, false",  // keypad Up = keypad 8
        "65368, 4, 0x5D, 0x65, false",// keypad Begin = keypad 5
        "16, 2, 0xE1, 0x10, false",   // left Shift
        "16, 3, 0xE5, 0x10, false",   // right Shift
        "17, 2, 0xE0, 0x11, false",   // left Control
        "17, 3, 0xE4, 0x11, true",    // right Control
        "18, 2, 0xE2, 0x12, false",   // left Alt
        "18, 3, 0xE6, 0x12, true",    // right Alt
        "65406, 3, 0xE6, 0x12, true", // Alt Graph
        "525, 1, 0x65, 0x5D, true",   // context menu
    })
    void mapsAwtKeys(int awt, int location, String usage, String vk, boolean ext) {
        HidKey k = HidKey.forAwt(awt, location);
        assertNotNull(k, "no key for awt " + awt);
        assertEquals(Integer.decode(usage), k.usage, k.toString());
        assertEquals(Integer.decode(vk), k.virtualKey, k.toString());
        assertEquals(ext, k.extended, k.toString());
    }

    @Test
    void everyKeyboardUsageOfAUsBoardIsReachable() {
        Set<Integer> usages = new HashSet<>();
        for (int code = 0; code < 0x10000; code++) {
            for (int loc : new int[] {STD, LEFT, RIGHT, PAD}) {
                HidKey k = HidKey.forAwt(code, loc);
                if (k != null) usages.add(k.usage);
            }
        }
        for (int u = 0x04; u <= 0x67; u++) {
            // The non-US hash key and the Power key have no AWT key code.
            if (u == 0x32 || u == 0x66) continue;
            assertTrue(usages.contains(u), String.format("usage 0x%02X has no key", u));
        }
        for (int u = 0xE0; u <= 0xE7; u++) assertTrue(usages.contains(u), String.format("modifier 0x%02X", u));
    }

    @Test
    void unknownKeysHaveNoUsage() {
        assertNull(HidKey.forAwt(KeyEvent.VK_UNDEFINED, STD));
        assertNull(HidKey.forAwt(KeyEvent.VK_KANA_LOCK, STD));
        assertNull(HidKey.forName("nosuchkey"));
    }

    @ParameterizedTest(name = "char {0}")
    @CsvSource(value = {
        "a|0x04|false", "A|0x04|true", "!|0x1E|true", "@|0x1F|true", ")|0x27|true", "_|0x2D|true",
        "+|0x2E|true", "{|0x2F|true", "\"|0x34|true", "~|0x35|true", "?|0x38|true", ".|0x37|false",
        "<|0x36|true", "z|0x1D|false", "9|0x26|false"}, delimiter = '|')
    void typesUsCharacters(char c, String usage, boolean shift) {
        HidKey k = HidKey.forChar(c);
        assertNotNull(k, "no key for " + c);
        assertEquals(Integer.decode(usage), k.usage);
        assertEquals(shift, HidKey.needsShift(c));
    }

    @Test
    void controlCharactersAndNames() {
        assertEquals(0x28, HidKey.forChar('\n').usage);
        assertEquals(0x2C, HidKey.forChar(' ').usage);
        assertNull(HidKey.forChar('\u00e9'));
        assertEquals(0x4C, HidKey.forName("Delete").usage);
        assertEquals(0x4C, HidKey.forName("del").usage);
        assertEquals(0x58, HidKey.forName("kp_enter").usage);
        assertEquals(0x3E, HidKey.forName("F5").usage);
        assertEquals(0xE0, HidKey.forName("ctrl").usage);
        assertTrue(HidKey.forName("capslock").isLockKey());
        assertTrue(!HidKey.forName("a").isLockKey());
    }
}
