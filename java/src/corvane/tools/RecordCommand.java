package corvane.tools;

import corvane.jni.ToolNatives;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import picocli.CommandLine.Command;
import picocli.CommandLine.Parameters;

@Command(name = "record", mixinStandardHelpOptions = true, versionProvider = Version.class,
        customSynopsis = "corvane record [OPTIONS] [HOST] SECONDS FILE",
        description = {"Record the screen updates for SECONDS into FILE.",
            "The file is created 0600; `export` and the viewer play it back. It always ends on a whole record: when the session is lost (exit 5), when",
            "writing fails (exit 1) and on SIGINT or SIGTERM (exit 130 or 143), it keeps every whole frame before."},
        footer = {"", Exit.TABLE})
final class RecordCommand extends BmcCommand {
    String secondsText;
    Path out;
    private String first, second;

    // [HOST] SECONDS FILE: with three arguments the first is the host.
    @Parameters(index = "0", paramLabel = "[HOST]", description = "the BMC (as --host takes it) when --host is not given")
    void first(String v) {
        first = v;
        secondsText = v;
    }

    @Parameters(index = "1", paramLabel = "SECONDS", description = "how long to record (a positive number)")
    void second(String v) {
        second = v;
        out = Path.of(v);
        secondsText = first;
    }

    @Parameters(index = "2", arity = "0..1", paramLabel = "FILE",
            description = "recording to write; any path (a file also gets FILE.times: when each frame came)")
    void third(String v) {
        hostArg = first;
        secondsText = second;
        out = Path.of(v);
    }

    private double seconds;

    @Override
    void check() throws ToolException {
        try {
            seconds = Double.parseDouble(secondsText);
        } catch (NumberFormatException e) {
            seconds = Double.NaN;
        }
        if (!(seconds > 0) || Double.isInfinite(seconds) || seconds > 7 * 24 * 3600) {
            throw new ToolException(Exit.USAGE, "record: SECONDS must be a positive number of seconds (up to a week), not '"
                    + secondsText + "'");
        }
        OutputFile.checkWritable(out, true);
    }

    @Override
    int run() throws ToolException {
        Target t = conn.resolve(hostArg);
        Session s = Session.open(t, null);
        s.awaitFirstFrame(1);

        // The library takes a short path only; it writes into a FIFO in a private folder,
        // and the tap copies whole records into the real file.
        Path dir;
        try {
            removeLeftovers();
            dir = Files.createTempDirectory(Path.of("/tmp"), "cv" + ProcessHandle.current().pid() + "-",
                    PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
        } catch (IOException e) {
            throw new ToolException(Exit.USAGE, "cannot create a private folder in /tmp: " + e.getMessage());
        }
        Path fifo = dir.resolve("r");
        int err = ToolNatives.makeFifo(fifo.toString());
        if (err != 0) throw new ToolException(Exit.USAGE, "cannot create a FIFO in " + dir + " (errno " + err + ")");
        RecordingTap tap;
        try {
            tap = new RecordingTap(fifo, out);
        } catch (IOException e) {
            cleanup(dir, fifo);
            throw new ToolException(Exit.USAGE, "cannot write " + out + ": " + Password.reason(e));
        }
        Thread tapThread = new Thread(tap, "corvane-recording-tap");
        tapThread.setDaemon(true);
        tapThread.start();
        Progress progress = new Progress();
        Thread hook = new Thread(() -> {
            tap.finish();
            progress.done();
            System.err.println("corvane: recording interrupted; " + out + " keeps " + tap.records + " whole frames ("
                    + tap.bytes + " bytes)");
        });
        Runtime.getRuntime().addShutdownHook(hook);
        try {
            if (!s.console.startRecording(fifo.toString())) {
                throw new ToolException(Exit.USAGE, "the console library could not start the recording");
            }
            // The FIFO's name is no longer needed once both ends are open.
            Session.waitUntil(() -> tap.records > 0 || s.console.isLost(), System.nanoTime() + 2_000_000_000L);
            cleanup(dir, fifo);
            long start = System.nanoTime();
            long end = start + (long) (seconds * 1e9);
            // Time this process spent stopped (SIGSTOP, Ctrl+Z) recorded nothing: the recording
            // runs that much longer, so that it holds the time asked for.
            long paused = 0;
            long last = start;
            while (System.nanoTime() - end < 0) {
                if (s.console.isLost() || tap.writeFailure != null || tap.streamProblem != null) break;
                double done = (System.nanoTime() - start - paused) / 1e9;
                progress.show(String.format("recording %s of %s, %d frames, %s, %s left", Progress.seconds(done),
                        Progress.seconds(seconds), tap.records, Progress.bytes(tap.bytes), Progress.seconds(seconds - done)));
                Session.waitUntil(() -> false, System.nanoTime() + 100_000_000L);
                long now = System.nanoTime();
                if (now - last > 2_000_000_000L) {
                    paused += now - last;
                    end += now - last;
                }
                last = now;
            }
            progress.done();
            if (paused > 0) {
                System.err.println("corvane: this process was stopped for " + Progress.seconds(paused / 1e9)
                        + "; the recording ran that much longer");
            }
            if (tap.writeFailure != null) return writeFailed(s, tap);
            if (s.console.isLost()) {
                tap.finish();
                throw new ToolException(s.lostToAnotherSession() ? Exit.BUSY : Exit.LOST, "session lost after " + Progress.seconds((System.nanoTime() - start) / 1e9)
                        + " of recording (" + s.lossReason + "); " + out + " keeps " + tap.records + " whole frames ("
                        + tap.bytes + " bytes)");
            }
            // The recording stops with the frame after the stop, and then the library closes the
            // FIFO. A static screen may send no frame at all (the file is whole anyway); a silent
            // BMC ends the session by the library's 30 s read time-out, which the wait outlasts:
            // a session lost before the stop took effect left the recording shorter than asked.
            long limit = System.nanoTime() + 35_000_000_000L;
            long seen = s.console.framesFinished();
            Session.waitUntil(() -> s.console.framesFinished() > seen || s.console.isLost(), limit);
            Session.waitUntil(() -> s.console.stopRecording() || s.console.isLost(), limit);
            long stopAt = s.console.framesFinished();
            boolean stopped = Session.waitUntil(() -> s.console.framesFinished() > stopAt || s.console.isLost(), limit)
                    && s.console.framesFinished() > stopAt;
            if (!stopped && s.console.isLost()) {
                tap.finish();
                if (tap.writeFailure != null) return writeFailed(s, tap);
                throw new ToolException(s.lostToAnotherSession() ? Exit.BUSY : Exit.LOST, "session lost at the end of the recording ("
                        + s.lossReason + "); " + out + " keeps " + tap.records + " whole frames (" + tap.bytes + " bytes)");
            }
            Session.waitUntil(() -> tap.ended || s.console.isLost(), System.nanoTime() + 5_000_000_000L);
            tap.finish();
            if (tap.writeFailure != null) return writeFailed(s, tap);
            s.close();
            if (tap.streamProblem != null) System.err.println("corvane: " + tap.streamProblem);
            System.out.println("recorded " + tap.bytes + " bytes (" + tap.records + " frames) to " + out);
            return Exit.OK;
        } finally {
            try {
                Runtime.getRuntime().removeShutdownHook(hook);
            } catch (IllegalStateException shuttingDown) {
                // A signal is ending the process; the hook finishes the file.
            }
            cleanup(dir, fifo);
        }
    }

    private int writeFailed(Session s, RecordingTap tap) throws ToolException {
        tap.finish();
        String why = tap.writeFailure.getMessage();
        throw new ToolException(Exit.USAGE, "cannot write " + out + " (" + (why == null ? "write failed" : why)
                + "); recording stopped, the file keeps " + tap.records + " whole frames (" + tap.bytes + " bytes)");
    }

    /**
     * Private folders of earlier record processes that were killed before they could remove
     * them (/tmp/cvPID-*, ours, holding at most the FIFO): removed when that process is gone.
     */
    static void removeLeftovers() {
        java.util.regex.Pattern name = java.util.regex.Pattern.compile("cv(\\d{1,9})-.*");
        try (java.nio.file.DirectoryStream<Path> all = Files.newDirectoryStream(Path.of("/tmp"), "cv*-*")) {
            Object me = Files.getAttribute(Path.of("/proc/self"), "unix:uid");
            for (Path d : all) {
                java.util.regex.Matcher m = name.matcher(d.getFileName().toString());
                if (!m.matches() || Files.isSymbolicLink(d) || !Files.isDirectory(d, java.nio.file.LinkOption.NOFOLLOW_LINKS)) continue;
                if (!me.equals(Files.getAttribute(d, "unix:uid", java.nio.file.LinkOption.NOFOLLOW_LINKS))) continue;
                if (ProcessHandle.of(Long.parseLong(m.group(1))).isPresent()) continue;
                cleanup(d, d.resolve("r"));
            }
        } catch (IOException | RuntimeException e) {
            // Leftovers stay until the next start; nothing depends on them.
        }
    }

    private static void cleanup(Path dir, Path fifo) {
        try {
            Files.deleteIfExists(fifo);
            Files.deleteIfExists(dir);
        } catch (IOException ignored) {
            // A leftover empty private folder in /tmp is harmless.
        }
    }
}
