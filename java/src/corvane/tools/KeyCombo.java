package corvane.tools;

import corvane.input.HidKey;
import java.util.ArrayList;
import java.util.List;

/**
 * Key combinations as scripts write them: names joined by '+' ("ctrl+alt+delete"). A '+'
 * where a key is expected is the + key itself, so "ctrl++" is Control with plus; a single
 * character names the key that types it on a US keyboard, with Shift when that needs it.
 */
final class KeyCombo {
    private KeyCombo() {}

    // Names as the viewer's Keys menu and people say them, beyond the key tables' own.
    private static final String[][] ALIASES = {{"sysrq", "print"}, {"break", "pause"}, {"windows", "super"}};

    // The names the error lists, grouped; each is checked against the key tables when shown.
    private static final String[] LISTED = {"ctrl", "alt", "shift", "super", "altgr", "ctrl_r", "alt_r", "shift_r",
        "meta", "f1..f24", "a..z", "0..9", "enter", "esc", "tab", "space", "backspace", "delete", "insert", "home", "end",
        "pageup", "pagedown", "up", "down", "left", "right", "print", "sysrq", "pause", "break", "menu", "capslock",
        "numlock", "scrolllock", "kp_0..kp_9", "kp_enter", "kp_add", "kp_subtract", "kp_multiply", "kp_divide",
        "kp_decimal", "minus", "equal", "comma", "period", "slash", "backslash", "semicolon", "apostrophe", "grave",
        "bracketleft", "bracketright"};

    /** The valid key names, ranges written first..last; any single character of a US keyboard too. */
    static String validNames() {
        List<String> out = new ArrayList<>();
        for (String n : LISTED) {
            int dots = n.indexOf("..");
            String probe = dots < 0 ? n : n.substring(0, dots);
            if (key(probe) != null) out.add(n);
        }
        return String.join(", ", out);
    }

    private static HidKey key(String name) {
        HidKey k = HidKey.forName(name);
        if (k != null) return k;
        for (String[] a : ALIASES) if (a[0].equalsIgnoreCase(name)) return HidKey.forName(a[1]);
        return null;
    }

    static List<HidKey> parse(String combo) throws ToolException {
        List<String> names = new ArrayList<>();
        int i = 0, n = combo.length();
        if (n == 0) throw new ToolException(Exit.USAGE, "empty key combination");
        while (i < n) {
            if (combo.charAt(i) == '+') {
                names.add("+");
                i++;
            } else {
                int j = combo.indexOf('+', i);
                if (j < 0) j = n;
                names.add(combo.substring(i, j));
                i = j;
            }
            if (i < n) {
                if (combo.charAt(i) != '+') throw new ToolException(Exit.USAGE, "bad key combination '" + combo + "'");
                i++;
                if (i == n) {
                    throw new ToolException(Exit.USAGE, "key combination '" + combo
                            + "' ends with '+' (for the + key itself write it after the '+', as in ctrl++)");
                }
            }
        }
        List<HidKey> keys = new ArrayList<>();
        for (String name : names) {
            HidKey k = key(name);
            if (k == null && name.length() == 1) {
                char c = name.charAt(0);
                k = HidKey.forChar(c);
                if (k != null && HidKey.needsShift(c) && !keys.contains(HidKey.forName("shift"))) keys.add(HidKey.forName("shift"));
            }
            if (k == null) {
                throw new ToolException(Exit.USAGE, "unknown key '" + name + "' in '" + combo + "'; keys are named "
                        + validNames() + ", or a character of a US keyboard");
            }
            keys.add(k);
        }
        return keys;
    }
}
