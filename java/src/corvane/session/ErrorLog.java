package corvane.session;

import java.io.IOException;
import java.io.PrintStream;
import java.io.PrintWriter;
import java.io.StringWriter;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.PosixFilePermissions;
import java.time.Instant;

/**
 * Unexpected exceptions: the stack trace goes to a log file, the user sees one line naming
 * the file. Nothing of a trace reaches a terminal or a dialog.
 */
public final class ErrorLog {
    private ErrorLog() {}

    private static volatile PrintStream out = System.err;

    /** Directory of the log; -Dcorvane.log.dir overrides the per-user temporary directory. */
    static Path dir() {
        String d = System.getProperty("corvane.log.dir");
        if (d != null) return Path.of(d);
        return Path.of(System.getProperty("java.io.tmpdir"), "corvane-" + System.getProperty("user.name", "user"));
    }

    public static Path file() {
        return dir().resolve("corvane-" + ProcessHandle.current().pid() + ".log");
    }

    public static String oneLine(Throwable e) {
        String m = e.getMessage();
        String line = e.getClass().getSimpleName() + (m == null ? "" : ": " + m);
        line = line.replaceAll("[\\r\\n]+", " ");
        return line.length() > 200 ? line.substring(0, 200) + "..." : line;
    }

    /** Appends the trace to the log file; its path, or null when it cannot be written. */
    public static synchronized String record(Throwable e) {
        StringWriter w = new StringWriter();
        w.write(Instant.now() + " in thread " + Thread.currentThread().getName() + "\n");
        e.printStackTrace(new PrintWriter(w));
        try {
            Path d = dir();
            if (!Files.isDirectory(d)) {
                Files.createDirectories(d, PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
            }
            Path f = file();
            if (!Files.exists(f)) {
                Files.createFile(f, PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rw-------")));
            }
            Files.writeString(f, w.toString(), StandardCharsets.UTF_8, StandardOpenOption.APPEND);
            return f.toString();
        } catch (IOException | RuntimeException io) {
            return null;
        }
    }

    /** The one line a user sees for an exception nobody caught. */
    public static void report(Thread t, Throwable e) {
        String where = record(e);
        out.println("corvane: internal error: " + oneLine(e)
                + (where == null ? " (the log file could not be written)" : " (details in " + where + ")"));
        out.flush();
    }

    /** Routes every uncaught exception, also those of the event thread, through report. */
    public static void install() {
        Thread.setDefaultUncaughtExceptionHandler(ErrorLog::report);
    }

    static void setOutput(PrintStream p) {
        out = p;
    }
}
