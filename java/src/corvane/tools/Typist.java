package corvane.tools;

import corvane.jni.ToolNatives;
import corvane.viewer.ConsoleSession;
import corvane.viewer.HidKey;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;

/**
 * Text as key presses for a remote OS with a given keyboard layout. Which key and modifiers
 * type a character comes from the X keyboard database (libxkbcommon), so every layout it
 * knows works; characters the layout has no key for are reported, never dropped silently.
 */
final class Typist {
    static final int SHIFT = 0x100;
    static final int ALTGR = 0x200;

    final String layout;
    final int[] codePoints;
    final int[] keys;

    private Typist(String layout, int[] codePoints, int[] keys) {
        this.layout = layout;
        this.codePoints = codePoints;
        this.keys = keys;
    }

    /** Maps the text; a layout NAME or NAME(VARIANT) as setxkbmap takes it; "uk" is "gb". */
    static Typist map(String layout, String text) throws ToolException {
        String name = layout.toLowerCase(Locale.ROOT).trim(), variant = "";
        int open = name.indexOf('(');
        if (open > 0 && name.endsWith(")")) {
            variant = name.substring(open + 1, name.length() - 1);
            name = name.substring(0, open);
        }
        if (name.equals("uk")) name = "gb";
        int[] cps = text.codePoints().toArray();
        int[] keys;
        try {
            keys = ToolNatives.mapText(name, variant, cps);
        } catch (IllegalArgumentException e) {
            throw new ToolException(Exit.USAGE, "--layout " + layout + ": " + e.getMessage());
        }
        return new Typist(layout, cps, keys);
    }

    /** The characters the layout cannot type, as one readable list; empty when all can be. */
    String undeliverable() {
        List<String> bad = new ArrayList<>();
        for (int i = 0; i < codePoints.length; i++) {
            if (keys[i] >= 0) continue;
            String s = String.format("'%s' (U+%04X)", Character.isISOControl(codePoints[i]) ? "?" : new String(Character.toChars(codePoints[i])),
                    codePoints[i]);
            if (!bad.contains(s)) bad.add(s);
        }
        return String.join(", ", bad);
    }

    /** Types every character, pausing delayMs after each key press and release. */
    int send(ConsoleSession s, long delayMs) throws ToolException {
        HidKey shift = HidKey.forName("shift"), altgr = HidKey.forName("altgr");
        int n = 0;
        for (int k : keys) {
            HidKey key = HidKey.forUsage(k & 0xff);
            if (key == null) throw new ToolException(Exit.USAGE, String.format("no key for usage 0x%02x", k & 0xff));
            if ((k & SHIFT) != 0) s.key(shift, true);
            if ((k & ALTGR) != 0) s.key(altgr, true);
            s.key(key, true);
            pause(delayMs);
            s.key(key, false);
            if ((k & ALTGR) != 0) s.key(altgr, false);
            if ((k & SHIFT) != 0) s.key(shift, false);
            pause(delayMs);
            n++;
        }
        return n;
    }

    private static void pause(long ms) {
        if (ms <= 0) return;
        try {
            Thread.sleep(ms);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }
}
