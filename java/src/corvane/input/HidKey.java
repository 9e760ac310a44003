package corvane.input;

import java.awt.event.KeyEvent;
import java.util.HashMap;
import java.util.Locale;
import java.util.Map;

/**
 * One key as the library's keyboardAction wants it: the Windows virtual-key number, the USB
 * HID keyboard usage (page 7) that the BMC receives, and whether the key is "extended" (right
 * Control and Alt, the separate cursor and editing block, keypad Enter and Divide).
 *
 * <p>The table covers a US layout: letters, digits, punctuation, function keys F1 to F24,
 * navigation and editing keys, the whole keypad, modifiers and lock keys.
 */
public final class HidKey {
    public final int virtualKey;
    public final int usage;
    public final boolean extended;
    public final String name;

    private HidKey(String name, int virtualKey, int usage, boolean extended) {
        this.name = name;
        this.virtualKey = virtualKey;
        this.usage = usage;
        this.extended = extended;
    }

    // Usages of the lock keys; the library turns them into LED-aware codes.
    public static final int USAGE_CAPS_LOCK = 0x39;
    public static final int USAGE_SCROLL_LOCK = 0x47;
    public static final int USAGE_NUM_LOCK = 0x53;

    public static final int USAGE_LEFT_CTRL = 0xE0;
    public static final int USAGE_LEFT_SHIFT = 0xE1;
    public static final int USAGE_LEFT_ALT = 0xE2;

    public boolean isLockKey() {
        return usage == USAGE_CAPS_LOCK || usage == USAGE_SCROLL_LOCK || usage == USAGE_NUM_LOCK;
    }

    @Override
    public String toString() {
        return String.format("%s(vk 0x%02X, usage 0x%02X%s)", name, virtualKey, usage, extended ? ", ext" : "");
    }

    // ---- tables ----

    // AWT key code at the standard location (or any location where no specific row exists).
    private static final Map<Integer, HidKey> STANDARD = new HashMap<>();
    // AWT key code at KEY_LOCATION_NUMPAD.
    private static final Map<Integer, HidKey> NUMPAD = new HashMap<>();
    // AWT key code at KEY_LOCATION_RIGHT.
    private static final Map<Integer, HidKey> RIGHT = new HashMap<>();
    // Lower-case names for scripts ("ctrl", "f5", "kp_enter", "a").
    private static final Map<String, HidKey> BY_NAME = new HashMap<>();
    // Printable US characters: the key, and whether Shift is needed.
    private static final Map<Character, HidKey> CHAR_KEY = new HashMap<>();
    private static final Map<Character, Boolean> CHAR_SHIFT = new HashMap<>();

    private static HidKey def(Map<Integer, HidKey> table, int awt, String name, int vk, int usage, boolean ext) {
        HidKey k = BY_NAME.get(name);
        if (k == null) {
            k = new HidKey(name, vk, usage, ext);
            BY_NAME.put(name, k);
        }
        if (awt != KeyEvent.VK_UNDEFINED) table.putIfAbsent(awt, k);
        return k;
    }

    private static void std(int awt, String name, int vk, int usage) {
        def(STANDARD, awt, name, vk, usage, false);
    }

    private static void ext(int awt, String name, int vk, int usage) {
        def(STANDARD, awt, name, vk, usage, true);
    }

    private static void alias(int awt, String name) {
        STANDARD.putIfAbsent(awt, BY_NAME.get(name));
    }

    private static void chars(String unshifted, String shifted, String name) {
        HidKey k = BY_NAME.get(name);
        for (char c : unshifted.toCharArray()) {
            CHAR_KEY.put(c, k);
            CHAR_SHIFT.put(c, false);
        }
        for (char c : shifted.toCharArray()) {
            CHAR_KEY.put(c, k);
            CHAR_SHIFT.put(c, true);
        }
    }

    static {
        for (int i = 0; i < 26; i++) {
            char c = (char) ('a' + i);
            std(KeyEvent.VK_A + i, String.valueOf(c), 0x41 + i, 0x04 + i);
            chars(String.valueOf(c), String.valueOf(Character.toUpperCase(c)), String.valueOf(c));
        }
        String digitShift = ")!@#$%^&*(";
        for (int d = 0; d <= 9; d++) {
            int usage = d == 0 ? 0x27 : 0x1D + d;
            std(KeyEvent.VK_0 + d, String.valueOf(d), 0x30 + d, usage);
            chars(String.valueOf(d), String.valueOf(digitShift.charAt(d)), String.valueOf(d));
        }
        std(KeyEvent.VK_ENTER, "enter", 0x0D, 0x28);
        std(KeyEvent.VK_ESCAPE, "esc", 0x1B, 0x29);
        std(KeyEvent.VK_BACK_SPACE, "backspace", 0x08, 0x2A);
        std(KeyEvent.VK_TAB, "tab", 0x09, 0x2B);
        std(KeyEvent.VK_SPACE, "space", 0x20, 0x2C);
        std(KeyEvent.VK_MINUS, "minus", 0xBD, 0x2D);
        std(KeyEvent.VK_EQUALS, "equal", 0xBB, 0x2E);
        std(KeyEvent.VK_OPEN_BRACKET, "bracketleft", 0xDB, 0x2F);
        std(KeyEvent.VK_CLOSE_BRACKET, "bracketright", 0xDD, 0x30);
        std(KeyEvent.VK_BACK_SLASH, "backslash", 0xDC, 0x31);
        std(KeyEvent.VK_SEMICOLON, "semicolon", 0xBA, 0x33);
        std(KeyEvent.VK_QUOTE, "apostrophe", 0xDE, 0x34);
        std(KeyEvent.VK_BACK_QUOTE, "grave", 0xC0, 0x35);
        std(KeyEvent.VK_COMMA, "comma", 0xBC, 0x36);
        std(KeyEvent.VK_PERIOD, "period", 0xBE, 0x37);
        std(KeyEvent.VK_SLASH, "slash", 0xBF, 0x38);
        std(KeyEvent.VK_LESS, "less", 0xE2, 0x64); // the extra key of ISO boards
        chars("\n", "", "enter");
        chars("\t", "", "tab");
        chars(" ", "", "space");
        chars("-", "_", "minus");
        chars("=", "+", "equal");
        chars("[", "{", "bracketleft");
        chars("]", "}", "bracketright");
        chars("\\", "|", "backslash");
        chars(";", ":", "semicolon");
        chars("'", "\"", "apostrophe");
        chars("`", "~", "grave");
        chars(",", "<", "comma");
        chars(".", ">", "period");
        chars("/", "?", "slash");
        // Key codes AWT reports for shifted characters on some layouts.
        alias(KeyEvent.VK_EXCLAMATION_MARK, "1");
        alias(KeyEvent.VK_AT, "2");
        alias(KeyEvent.VK_NUMBER_SIGN, "3");
        alias(KeyEvent.VK_DOLLAR, "4");
        alias(KeyEvent.VK_CIRCUMFLEX, "6");
        alias(KeyEvent.VK_AMPERSAND, "7");
        alias(KeyEvent.VK_ASTERISK, "8");
        alias(KeyEvent.VK_LEFT_PARENTHESIS, "9");
        alias(KeyEvent.VK_RIGHT_PARENTHESIS, "0");
        alias(KeyEvent.VK_UNDERSCORE, "minus");
        alias(KeyEvent.VK_PLUS, "equal");
        alias(KeyEvent.VK_BRACELEFT, "bracketleft");
        alias(KeyEvent.VK_BRACERIGHT, "bracketright");
        alias(KeyEvent.VK_COLON, "semicolon");
        alias(KeyEvent.VK_QUOTEDBL, "apostrophe");
        alias(KeyEvent.VK_DEAD_GRAVE, "grave");
        alias(KeyEvent.VK_GREATER, "period");

        std(KeyEvent.VK_CAPS_LOCK, "capslock", 0x14, USAGE_CAPS_LOCK);
        int[] fAwt = {KeyEvent.VK_F1, KeyEvent.VK_F2, KeyEvent.VK_F3, KeyEvent.VK_F4, KeyEvent.VK_F5,
            KeyEvent.VK_F6, KeyEvent.VK_F7, KeyEvent.VK_F8, KeyEvent.VK_F9, KeyEvent.VK_F10,
            KeyEvent.VK_F11, KeyEvent.VK_F12, KeyEvent.VK_F13, KeyEvent.VK_F14, KeyEvent.VK_F15,
            KeyEvent.VK_F16, KeyEvent.VK_F17, KeyEvent.VK_F18, KeyEvent.VK_F19, KeyEvent.VK_F20,
            KeyEvent.VK_F21, KeyEvent.VK_F22, KeyEvent.VK_F23, KeyEvent.VK_F24};
        for (int i = 0; i < 24; i++) {
            int usage = i < 12 ? 0x3A + i : 0x68 + (i - 12);
            std(fAwt[i], "f" + (i + 1), 0x70 + i, usage);
        }
        ext(KeyEvent.VK_PRINTSCREEN, "print", 0x2C, 0x46);
        std(KeyEvent.VK_SCROLL_LOCK, "scrolllock", 0x91, USAGE_SCROLL_LOCK);
        std(KeyEvent.VK_PAUSE, "pause", 0x13, 0x48);
        ext(KeyEvent.VK_INSERT, "insert", 0x2D, 0x49);
        ext(KeyEvent.VK_HOME, "home", 0x24, 0x4A);
        ext(KeyEvent.VK_PAGE_UP, "pageup", 0x21, 0x4B);
        ext(KeyEvent.VK_DELETE, "delete", 0x2E, 0x4C);
        ext(KeyEvent.VK_END, "end", 0x23, 0x4D);
        ext(KeyEvent.VK_PAGE_DOWN, "pagedown", 0x22, 0x4E);
        ext(KeyEvent.VK_RIGHT, "right", 0x27, 0x4F);
        ext(KeyEvent.VK_LEFT, "left", 0x25, 0x50);
        ext(KeyEvent.VK_DOWN, "down", 0x28, 0x51);
        ext(KeyEvent.VK_UP, "up", 0x26, 0x52);
        ext(KeyEvent.VK_CONTEXT_MENU, "menu", 0x5D, 0x65);
        ext(KeyEvent.VK_WINDOWS, "super", 0x5B, 0xE3);

        // Keypad. With Num Lock on AWT reports VK_NUMPADn; with it off the navigation codes
        // at the keypad location. Both map to the keypad usages.
        std(KeyEvent.VK_NUM_LOCK, "numlock", 0x90, USAGE_NUM_LOCK);
        def(NUMPAD, KeyEvent.VK_NUM_LOCK, "numlock", 0x90, USAGE_NUM_LOCK, false);
        HidKey kpDivide = def(STANDARD, KeyEvent.VK_DIVIDE, "kp_divide", 0x6F, 0x54, true);
        HidKey kpMultiply = def(STANDARD, KeyEvent.VK_MULTIPLY, "kp_multiply", 0x6A, 0x55, false);
        HidKey kpSubtract = def(STANDARD, KeyEvent.VK_SUBTRACT, "kp_subtract", 0x6D, 0x56, false);
        HidKey kpAdd = def(STANDARD, KeyEvent.VK_ADD, "kp_add", 0x6B, 0x57, false);
        HidKey kpEnter = def(NUMPAD, KeyEvent.VK_ENTER, "kp_enter", 0x0D, 0x58, true);
        HidKey kpDecimal = def(STANDARD, KeyEvent.VK_DECIMAL, "kp_decimal", 0x6E, 0x63, false);
        def(STANDARD, KeyEvent.VK_SEPARATOR, "kp_separator", 0x6C, 0x85, false);
        NUMPAD.put(KeyEvent.VK_DIVIDE, kpDivide);
        NUMPAD.put(KeyEvent.VK_MULTIPLY, kpMultiply);
        NUMPAD.put(KeyEvent.VK_SUBTRACT, kpSubtract);
        NUMPAD.put(KeyEvent.VK_ADD, kpAdd);
        NUMPAD.put(KeyEvent.VK_DECIMAL, kpDecimal);
        NUMPAD.put(KeyEvent.VK_DELETE, kpDecimal);
        NUMPAD.put(KeyEvent.VK_SEPARATER, kpDecimal);
        NUMPAD.put(KeyEvent.VK_EQUALS, def(NUMPAD, KeyEvent.VK_UNDEFINED, "kp_equal", 0x0C, 0x67, false));
        int[][] kpNav = {
            {KeyEvent.VK_INSERT, KeyEvent.VK_UNDEFINED}, // 0
            {KeyEvent.VK_END, KeyEvent.VK_UNDEFINED}, // 1
            {KeyEvent.VK_DOWN, KeyEvent.VK_KP_DOWN}, // 2
            {KeyEvent.VK_PAGE_DOWN, KeyEvent.VK_UNDEFINED}, // 3
            {KeyEvent.VK_LEFT, KeyEvent.VK_KP_LEFT}, // 4
            {KeyEvent.VK_BEGIN, KeyEvent.VK_CLEAR}, // 5
            {KeyEvent.VK_RIGHT, KeyEvent.VK_KP_RIGHT}, // 6
            {KeyEvent.VK_HOME, KeyEvent.VK_UNDEFINED}, // 7
            {KeyEvent.VK_UP, KeyEvent.VK_KP_UP}, // 8
            {KeyEvent.VK_PAGE_UP, KeyEvent.VK_UNDEFINED}, // 9
        };
        for (int d = 0; d <= 9; d++) {
            int usage = d == 0 ? 0x62 : 0x58 + d;
            HidKey k = def(STANDARD, KeyEvent.VK_NUMPAD0 + d, "kp_" + d, 0x60 + d, usage, false);
            NUMPAD.put(KeyEvent.VK_NUMPAD0 + d, k);
            NUMPAD.put(kpNav[d][0], k);
            if (kpNav[d][1] != KeyEvent.VK_UNDEFINED) {
                NUMPAD.put(kpNav[d][1], k);
                STANDARD.putIfAbsent(kpNav[d][1], k);
            }
        }

        // Modifiers: left at the standard and left locations, right at the right location.
        std(KeyEvent.VK_SHIFT, "shift", 0x10, 0xE1);
        std(KeyEvent.VK_CONTROL, "ctrl", 0x11, 0xE0);
        std(KeyEvent.VK_ALT, "alt", 0x12, 0xE2);
        std(KeyEvent.VK_META, "meta", 0x5B, 0xE3);
        def(RIGHT, KeyEvent.VK_SHIFT, "shift_r", 0x10, 0xE5, false);
        def(RIGHT, KeyEvent.VK_CONTROL, "ctrl_r", 0x11, 0xE4, true);
        def(RIGHT, KeyEvent.VK_ALT, "alt_r", 0x12, 0xE6, true);
        def(RIGHT, KeyEvent.VK_ALT_GRAPH, "altgr", 0x12, 0xE6, true);
        def(RIGHT, KeyEvent.VK_META, "meta_r", 0x5C, 0xE7, true);
        def(RIGHT, KeyEvent.VK_WINDOWS, "super_r", 0x5C, 0xE7, true);
        STANDARD.putIfAbsent(KeyEvent.VK_ALT_GRAPH, BY_NAME.get("altgr"));

        // Friendlier script names.
        String[][] names = {{"control", "ctrl"}, {"escape", "esc"}, {"return", "enter"}, {"del", "delete"},
            {"ins", "insert"}, {"pgup", "pageup"}, {"pgdn", "pagedown"}, {"bksp", "backspace"},
            {"prtsc", "print"}, {"win", "super"}, {"caps", "capslock"}};
        for (String[] n : names) BY_NAME.put(n[0], BY_NAME.get(n[1]));
    }

    /** The key for an AWT key code at a key location, or null when the key has no usage. */
    public static HidKey forAwt(int keyCode, int location) {
        HidKey k = null;
        if (location == KeyEvent.KEY_LOCATION_NUMPAD) k = NUMPAD.get(keyCode);
        else if (location == KeyEvent.KEY_LOCATION_RIGHT) k = RIGHT.get(keyCode);
        return k != null ? k : STANDARD.get(keyCode);
    }

    private static final Map<Integer, HidKey> BY_USAGE = new HashMap<>();

    /** The key at a USB usage's position; usages outside the tables get a key without virtual key. */
    public static synchronized HidKey atPosition(int usage) {
        if (BY_USAGE.isEmpty()) {
            for (HidKey k : BY_NAME.values()) {
                // Left-hand and non-keypad entries win: they come with the plain names.
                HidKey old = BY_USAGE.get(k.usage);
                if (old == null || k.name.length() < old.name.length()) BY_USAGE.put(k.usage, k);
            }
        }
        return BY_USAGE.computeIfAbsent(usage, u -> new HidKey(String.format("usage_%02x", u), 0, u, false));
    }

    /** The key of a name as scripts write it ("ctrl", "F5", "kp_enter", "a"), or null. */
    public static HidKey forName(String name) {
        return BY_NAME.get(name.toLowerCase(Locale.ROOT));
    }

    /** The key that types a character on a US layout, or null. */
    public static HidKey forChar(char c) {
        return CHAR_KEY.get(c);
    }

    /** Whether typing c needs Shift on a US layout (false for characters without a key). */
    public static boolean needsShift(char c) {
        return CHAR_SHIFT.getOrDefault(c, false);
    }

    /** A key with this usage (the first one named in the tables), or null. */
    public static HidKey forUsage(int usage) {
        HidKey best = null;
        for (HidKey k : BY_NAME.values()) {
            if (k != null && k.usage == usage && (best == null || k.name.compareTo(best.name) < 0)) best = k;
        }
        return best;
    }
}
