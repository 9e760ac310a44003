package corvane.viewer;

import java.security.SecureRandom;
import java.util.Arrays;

/** Passwords in memory: one kept for later (Reconnect) is held masked, so a core dump of the viewer shows it in no encoding. */
public final class Secrets {
    private Secrets() {}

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
