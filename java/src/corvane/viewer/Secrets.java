package corvane.viewer;

import java.lang.reflect.Field;
import java.security.SecureRandom;
import java.util.Arrays;

/**
 * Passwords in memory. The login's host contract takes a String, whose characters would
 * stay in the heap until the collector reuses the space: its array is overwritten right
 * after the login. A password kept for later (Reconnect) is held masked, so a core dump of
 * the viewer shows it in no encoding.
 */
public final class Secrets {
    private Secrets() {}

    private static final Field VALUE = valueField();

    private static Field valueField() {
        try {
            Field f = String.class.getDeclaredField("value");
            f.setAccessible(true);
            return f;
        } catch (ReflectiveOperationException | RuntimeException e) {
            return null; // java.lang not opened to us: the String is left to the collector
        }
    }

    /** Overwrites the characters of a String nobody else holds; true when it could. */
    public static boolean wipe(String s) {
        if (s == null || VALUE == null) return false;
        try {
            Object v = VALUE.get(s);
            if (v instanceof byte[]) Arrays.fill((byte[]) v, (byte) 0);
            else if (v instanceof char[]) Arrays.fill((char[]) v, '\0');
            return true;
        } catch (IllegalAccessException e) {
            return false;
        }
    }

    /** A password kept masked with a random pad of its own. */
    public static final class Kept {
        private final char[] masked, pad;

        public Kept(char[] password) {
            pad = new char[password.length];
            SecureRandom r = new SecureRandom();
            for (int i = 0; i < pad.length; i++) pad[i] = (char) r.nextInt(0x10000);
            masked = new char[password.length];
            for (int i = 0; i < masked.length; i++) masked[i] = (char) (password[i] ^ pad[i]);
        }

        /** A fresh plain copy; the caller wipes it. */
        public char[] reveal() {
            char[] p = new char[masked.length];
            for (int i = 0; i < p.length; i++) p[i] = (char) (masked[i] ^ pad[i]);
            return p;
        }

        public void wipe() {
            Arrays.fill(masked, '\0');
            Arrays.fill(pad, '\0');
        }

        public boolean isWiped() {
            for (int i = 0; i < masked.length; i++) if (masked[i] != 0 || pad[i] != 0) return false;
            return true;
        }
    }
}
