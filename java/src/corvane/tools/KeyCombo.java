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
            HidKey k = HidKey.forName(name);
            if (k == null && name.length() == 1) {
                char c = name.charAt(0);
                k = HidKey.forChar(c);
                if (k != null && HidKey.needsShift(c) && !keys.contains(HidKey.forName("shift"))) keys.add(HidKey.forName("shift"));
            }
            if (k == null) throw new ToolException(Exit.USAGE, "unknown key '" + name + "' in '" + combo + "'");
            keys.add(k);
        }
        return keys;
    }
}
