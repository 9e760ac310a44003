package corvane.tools;

import corvane.jni.ToolNatives;
import java.io.EOFException;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.CharBuffer;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;

/**
 * Questions to the person at the controlling terminal (/dev/tty), as ssh asks for a password:
 * standard input and output may be files, pipes or /dev/null (the library's lines go there).
 */
final class Terminal {
    private static boolean hooked;

    private Terminal() {}

    /** A line typed without echo; null when the process has no terminal. */
    static char[] readSecret(String prompt) throws ToolException {
        byte[] b = read(prompt, false);
        if (b == null) return null;
        try {
            CharBuffer cb = StandardCharsets.UTF_8.decode(ByteBuffer.wrap(b));
            char[] out = new char[cb.remaining()];
            cb.get(out);
            cb.clear();
            while (cb.hasRemaining()) cb.put('\0');
            return out;
        } finally {
            Arrays.fill(b, (byte) 0);
        }
    }

    /** A line typed with echo; null when the process has no terminal. */
    static String readLine(String prompt) throws ToolException {
        byte[] b = read(prompt, true);
        return b == null ? null : new String(b, StandardCharsets.UTF_8);
    }

    private static byte[] read(String prompt, boolean echo) throws ToolException {
        try {
            synchronized (Terminal.class) {
                // Ctrl+C at the prompt ends the JVM; the terminal must not stay without echo.
                if (!hooked) Runtime.getRuntime().addShutdownHook(new Thread(ToolNatives::restoreTerminal, "corvane-tty"));
                hooked = true;
            }
            return ToolNatives.readTerminal(prompt.getBytes(StandardCharsets.UTF_8), echo);
        } catch (EOFException e) {
            throw new ToolException(Exit.USAGE, "cancelled (end of input at the prompt)");
        } catch (IOException e) {
            throw new ToolException(Exit.USAGE, "cannot ask at the terminal: " + e.getMessage());
        } catch (UnsatisfiedLinkError e) {
            throw new ToolException(Exit.USAGE, "cannot load the console library (" + e.getMessage()
                    + "); set -Dcorvane.library=PATH or use the build's corvane launcher");
        }
    }
}
