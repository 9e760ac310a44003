package corvane.tools;

import java.io.Console;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.CharBuffer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermission;
import java.util.Arrays;
import java.util.Set;

/**
 * Where the password comes from: a file named by --password-file, an environment variable
 * (--password-env NAME, default CORVANE_PASSWORD), or a prompt. Never the command line.
 * Callers wipe the returned array after use.
 */
final class Password {
    static final String DEFAULT_ENV = "CORVANE_PASSWORD";

    private Password() {}

    /** The password, or null when none of the sources has one and there is no terminal. */
    static char[] obtain(Options o, String user, String host) throws Options.UsageException {
        String file = o.get("password-file", null);
        if (file != null) return fromFile(Path.of(file));
        String envName = o.get("password-env", null);
        String env = System.getenv(envName != null ? envName : DEFAULT_ENV);
        if (env != null) return env.toCharArray();
        if (envName != null) throw new Options.UsageException("environment variable " + envName + " is not set");
        Console c = System.console();
        if (c == null) return null;
        return c.readPassword("Password for %s@%s: ", user, host);
    }

    static char[] fromFile(Path p) throws Options.UsageException {
        byte[] bytes = null;
        try {
            try {
                Set<PosixFilePermission> perms = Files.getPosixFilePermissions(p);
                if (perms.contains(PosixFilePermission.OTHERS_READ) || perms.contains(PosixFilePermission.GROUP_READ)) {
                    System.err.println("warning: password file " + p + " is readable by other users");
                }
            } catch (UnsupportedOperationException | IOException ignored) {
                // Permissions are advice only; the read below reports a missing file.
            }
            // Read straight into a buffer of ours: the stream classes read through a native
            // buffer that is freed without being wiped.
            ByteBuffer direct;
            try (java.nio.channels.FileChannel ch = java.nio.channels.FileChannel.open(p)) {
                long size = ch.size();
                if (size > 4096) throw new IOException("longer than 4096 bytes, not a password file");
                direct = ByteBuffer.allocateDirect((int) size);
                while (direct.hasRemaining() && ch.read(direct) >= 0) {}
            }
            direct.flip();
            bytes = new byte[direct.remaining()];
            direct.get(bytes);
            direct.clear();
            while (direct.hasRemaining()) direct.put((byte) 0);
            CharBuffer cb = StandardCharsets.UTF_8.decode(ByteBuffer.wrap(bytes));
            int n = cb.limit();
            while (n > 0 && (cb.get(n - 1) == '\n' || cb.get(n - 1) == '\r')) n--;
            char[] pw = new char[n];
            cb.get(pw, 0, n);
            cb.clear();
            while (cb.hasRemaining()) cb.put('\0');
            return pw;
        } catch (IOException e) {
            throw new Options.UsageException("cannot read password file " + p + ": " + e.getMessage());
        } finally {
            if (bytes != null) Arrays.fill(bytes, (byte) 0);
        }
    }
}
