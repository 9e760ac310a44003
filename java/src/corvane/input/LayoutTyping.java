package corvane.input;

import corvane.jni.ToolNatives;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;

/**
 * Text as key presses for a remote OS with a given keyboard layout. Which key and modifiers
 * type a character comes from the X keyboard database (libxkbcommon), so every layout it
 * knows works; characters the layout has no key for are reported, never dropped silently.
 */
public final class LayoutTyping {
    static final int SHIFT = 0x100;
    static final int ALTGR = 0x200;

    /** Where the keys go: the console session's key(). */
    public interface Keys {
        void key(HidKey key, boolean pressed);
    }

    public final String layout;
    final int[] codePoints;
    final int[] keys;

    private LayoutTyping(String layout, int[] codePoints, int[] keys) {
        this.layout = layout;
        this.codePoints = codePoints;
        this.keys = keys;
    }

    /**
     * Maps the text; a layout NAME or NAME(VARIANT) as setxkbmap takes it; "uk" is "gb". An
     * unknown layout is an IllegalArgumentException saying so.
     */
    public static LayoutTyping map(String layout, String text) {
        String name = layout.toLowerCase(Locale.ROOT).trim(), variant = "";
        int open = name.indexOf('(');
        if (open > 0 && name.endsWith(")")) {
            variant = name.substring(open + 1, name.length() - 1);
            name = name.substring(0, open);
        }
        if (name.equals("uk")) name = "gb";
        int[] cps = text.codePoints().toArray();
        int[] keys = ToolNatives.mapText(name, variant, cps);
        composeWithDeadKeys(name, variant, cps, keys);
        return new LayoutTyping(layout, cps, keys);
    }

    // X keysyms of the dead keys for the combining marks that accented letters decompose into.
    private static final int[][] DEAD = {
        {0x0300, 0xfe50}, {0x0301, 0xfe51}, {0x0302, 0xfe52}, {0x0303, 0xfe53}, {0x0308, 0xfe57}, {0x0327, 0xfe5b},
    };
    static final int DEAD_FLAG = 1 << 26;

    /**
     * A character the layout has no key for may still be a dead key and a letter ('ê' on fr is
     * the ^ dead key, then e): the key of the dead key goes into bits 16-25 with DEAD_FLAG.
     */
    private static void composeWithDeadKeys(String name, String variant, int[] cps, int[] keys) {
        for (int i = 0; i < cps.length; i++) {
            if (keys[i] >= 0) continue;
            String nfd = java.text.Normalizer.normalize(new String(Character.toChars(cps[i])), java.text.Normalizer.Form.NFD);
            if (nfd.codePointCount(0, nfd.length()) != 2) continue;
            int base = nfd.codePointAt(0), mark = nfd.codePointAt(Character.charCount(base));
            int dead = 0;
            for (int[] d : DEAD) if (d[0] == mark) dead = d[1];
            if (dead == 0) continue;
            int[] k = ToolNatives.mapText(name, variant, new int[] {-dead, base});
            if (k[0] < 0 || k[1] < 0) continue;
            keys[i] = k[1] | (k[0] << 16) | DEAD_FLAG;
        }
    }

    /** The characters the layout cannot type, as one readable list; empty when all can be. */
    public String undeliverable() {
        List<String> bad = new ArrayList<>();
        for (int i = 0; i < codePoints.length; i++) {
            if (keys[i] >= 0) continue;
            String s = String.format("'%s' (U+%04X)", Character.isISOControl(codePoints[i]) ? "?" : new String(Character.toChars(codePoints[i])),
                    codePoints[i]);
            if (!bad.contains(s)) bad.add(s);
        }
        return String.join(", ", bad);
    }

    /**
     * Types every character, pausing delayMs after each key press and release. Call only
     * when nothing is undeliverable.
     */
    public int send(Keys s, long delayMs) {
        HidKey shift = HidKey.forName("shift"), altgr = HidKey.forName("altgr");
        int n = 0;
        for (int k : keys) {
            if ((k & DEAD_FLAG) != 0) {
                press(s, shift, altgr, (k >> 16) & 0x3ff, delayMs);
                k &= 0x3ff;
            }
            press(s, shift, altgr, k, delayMs);
            n++;
        }
        return n;
    }

    /** One key with its modifiers: pressed, released, a pause after each. */
    private static void press(Keys s, HidKey shift, HidKey altgr, int k, long delayMs) {
        HidKey key = HidKey.forUsage(k & 0xff);
        if (key == null) throw new IllegalStateException(String.format("no key for usage 0x%02x", k & 0xff));
        if ((k & SHIFT) != 0) s.key(shift, true);
        if ((k & ALTGR) != 0) s.key(altgr, true);
        s.key(key, true);
        pause(delayMs);
        s.key(key, false);
        if ((k & ALTGR) != 0) s.key(altgr, false);
        if ((k & SHIFT) != 0) s.key(shift, false);
        pause(delayMs);
    }

    /** A pause between keys; an interrupt ends it and is kept. */
    public static void pause(long ms) {
        if (ms <= 0) return;
        try {
            Thread.sleep(ms);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }
}
