package corvane.tools;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.CharBuffer;
import java.nio.charset.StandardCharsets;
import java.nio.file.AccessDeniedException;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermission;
import java.util.Arrays;
import java.util.Set;

/**
 * Where the password comes from: a file (--password-file or the profile's PasswordFile), an
 * environment variable (--password-env NAME, default CORVANE_PASSWORD), or a prompt. Never the
 * command line. It lives only in arrays that the callers wipe.
 */
final class Password {
    static final String DEFAULT_ENV = "CORVANE_PASSWORD";

    private Password() {}

    /**
     * The password, or null when no source has one and (ask) there is no terminal to ask on,
     * or (!ask) the caller asks in its own way.
     */
    static char[] obtain(Target t, boolean ask) throws ToolException {
        if (t.passwordFile != null) return fromFile(t.passwordFile, t.timeoutSeconds);
        String env = System.getenv(t.passwordEnv != null ? t.passwordEnv : DEFAULT_ENV);
        if (env != null) return env.toCharArray();
        if (t.passwordEnv != null) throw new ToolException(Exit.USAGE, "environment variable " + t.passwordEnv + " is not set");
        if (!ask) return null;
        return Terminal.readSecret("Password for " + t.user + "@" + t.name + ": ");
    }

    static final int MAX_BYTES = 4096;

    /**
     * The first line of a file that only its owner can read and write: a regular file, or a
     * pipe or FIFO (`--password-file <(pass show bmc)`), read up to its first newline. A FIFO
     * that nobody writes to is given up after timeoutSeconds.
     */
    static char[] fromFile(Path p) throws ToolException {
        return fromFile(p, 30);
    }

    static char[] fromFile(Path p, int timeoutSeconds) throws ToolException {
        byte[] bytes = null;
        try {
            if (Files.isDirectory(p)) throw new ToolException(Exit.USAGE, "password file " + p + " is a directory");
            try {
                Set<PosixFilePermission> perms = Files.getPosixFilePermissions(p);
                for (PosixFilePermission bad : new PosixFilePermission[] {PosixFilePermission.GROUP_READ,
                        PosixFilePermission.OTHERS_READ, PosixFilePermission.GROUP_WRITE, PosixFilePermission.OTHERS_WRITE}) {
                    if (perms.contains(bad)) {
                        throw new ToolException(Exit.USAGE, "password file " + p + " is "
                                + (bad.name().endsWith("WRITE") ? "writable" : "readable") + " by other users; chmod 600 " + p);
                    }
                }
            } catch (UnsupportedOperationException ignored) {
                // No POSIX permissions on this file system: nothing to check.
            }
            bytes = readFirstLine(p, timeoutSeconds);
            CharBuffer cb = StandardCharsets.UTF_8.decode(ByteBuffer.wrap(bytes));
            int end = 0;
            while (end < cb.limit() && cb.get(end) != '\n' && cb.get(end) != '\r') end++;
            char[] pw = new char[end];
            cb.get(pw, 0, end);
            cb.clear();
            while (cb.hasRemaining()) cb.put('\0');
            if (pw.length == 0) throw new ToolException(Exit.USAGE, "password file " + p + " is empty");
            return pw;
        } catch (IOException e) {
            throw new ToolException(Exit.USAGE, "cannot read password file " + p + ": " + reason(e));
        } finally {
            if (bytes != null) Arrays.fill(bytes, (byte) 0);
        }
    }

    // Opening a FIFO waits for a writer and reading a pipe waits for its data, in calls that
    // no interrupt ends: they run on a daemon thread, which the process leaves behind at the
    // time-out (and a signal still ends the process).
    private static byte[] readFirstLine(Path p, int timeoutSeconds) throws IOException, ToolException {
        java.util.concurrent.FutureTask<byte[]> read = new java.util.concurrent.FutureTask<>(() -> readWiped(p));
        Thread th = new Thread(read, "corvane-password-file");
        th.setDaemon(true);
        th.start();
        try {
            return read.get(timeoutSeconds, java.util.concurrent.TimeUnit.SECONDS);
        } catch (java.util.concurrent.TimeoutException e) {
            throw new ToolException(Exit.TIMEOUT, "no password from " + p + " within " + timeoutSeconds
                    + " s (a FIFO or pipe that nothing writes to?)");
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            throw new ToolException(Exit.USAGE, "interrupted while reading password file " + p);
        } catch (java.util.concurrent.ExecutionException e) {
            if (e.getCause() instanceof IOException) throw (IOException) e.getCause();
            if (e.getCause() instanceof ToolException) throw (ToolException) e.getCause();
            throw new IOException(String.valueOf(e.getCause()));
        }
    }

    // Files.readAllBytes goes through a cached native buffer that keeps the bytes; read into a
    // direct buffer of our own instead and wipe it. Stops at the first newline: a pipe's
    // writer may keep it open after the line.
    private static byte[] readWiped(Path p) throws IOException {
        try (java.nio.channels.FileChannel ch = java.nio.channels.FileChannel.open(p)) {
            ByteBuffer buf = ByteBuffer.allocateDirect(MAX_BYTES + 1);
            try {
                boolean line = false;
                while (!line && buf.hasRemaining()) {
                    int from = buf.position();
                    if (ch.read(buf) < 0) break;
                    for (int i = from; i < buf.position() && !line; i++) line = buf.get(i) == '\n';
                }
                if (!line && !buf.hasRemaining()) throw new IOException("larger than 4 KiB, not a password file");
                buf.flip();
                byte[] out = new byte[buf.remaining()];
                buf.get(out);
                return out;
            } finally {
                buf.clear();
                while (buf.hasRemaining()) buf.put((byte) 0);
            }
        }
    }

    /** UTF-8 bytes of a password; wipes the characters. */
    static byte[] utf8(char[] pw) {
        ByteBuffer bb = StandardCharsets.UTF_8.encode(CharBuffer.wrap(pw));
        byte[] out = new byte[bb.remaining()];
        bb.get(out);
        bb.clear();
        while (bb.hasRemaining()) bb.put((byte) 0);
        Arrays.fill(pw, '\0');
        return out;
    }

    /** The reason of a file error in words, without the path the message repeats. */
    static String reason(IOException e) {
        if (e instanceof NoSuchFileException) return "no such file";
        if (e instanceof AccessDeniedException) return "permission denied";
        String m = e.getMessage();
        return m == null ? e.getClass().getSimpleName() : m;
    }
}
