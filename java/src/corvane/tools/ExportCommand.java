package corvane.tools;

import corvane.jni.ToolNatives;
import corvane.session.ConsoleSession;
import corvane.session.PixelCopy;
import corvane.session.PixelLayout;
import java.awt.image.BufferedImage;
import java.awt.image.DataBufferInt;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.Callable;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.Semaphore;
import java.util.concurrent.atomic.AtomicReference;
import picocli.CommandLine.Command;
import picocli.CommandLine.Mixin;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Option;
import picocli.CommandLine.ParameterException;
import picocli.CommandLine.Parameters;
import picocli.CommandLine.Spec;

@Command(name = "export", mixinStandardHelpOptions = true, versionProvider = Version.class,
        description = {"Decode a recording into DIR/frame-00001.png, ... without a BMC.",
            "Frames are written 0600, as fast as the decoders go. A damaged or cut recording exports every frame before the damage, names the",
            "first bad record with its offset and exits 8; one unreadable from its start creates nothing.",
            "With the recording's times (RECORDING.times, which record writes), DIR also",
            "gets times.csv: \"file,milliseconds\", then one line per frame such as",
            "\"frame-00001.png,0\" (milliseconds since the recording's first record).",
            "--video FILE.webm|.mp4 encodes the frames at those times (VP9 or H.264,",
            "FFmpeg's libraries); the video appears whole or not at all. DIR may then",
            "be left out."},
        footer = {"", Exit.TABLE})
final class ExportCommand implements Callable<Integer> {
    @Parameters(index = "0", paramLabel = "RECORDING", description = "recording made by `record` or the viewer")
    Path recording;

    @Parameters(index = "1", paramLabel = "DIR", arity = "0..1",
            description = "folder for the frames (created when the first frame decodes)")
    Path dir;

    @Option(names = "--video", paramLabel = "FILE", description = "also write a video: FILE.webm or FILE.mp4")
    Path video;

    @Option(names = "--codec", paramLabel = "NAME",
            description = "FFmpeg encoder for --video (default libvpx-vp9 for .webm, libx264 for .mp4)")
    String codec;

    @Option(names = "--fps", paramLabel = "N",
            description = "frames N a second apart instead of the recording's times (for recordings without them)")
    Double fps;

    @Mixin
    OfflineOptions conn;

    /** --verbose; and, hidden from the help, the connection options of scripts written when export needed a BMC. */
    static final class OfflineOptions {
        @Spec(Spec.Target.MIXEE)
        CommandSpec command;

        @Option(names = "--verbose", description = "show the console library's own diagnostic lines on standard error")
        boolean verbose;

        @Option(names = {"--host", "--port", "--user", "--password-env", "--password-file", "--timeout", "--profiles"},
                hidden = true, paramLabel = "X")
        java.util.List<String> ignored;

        @Option(names = {"--password", "--passwd", "--pass", "-p"}, hidden = true, arity = "0..1", paramLabel = "X")
        void refusePassword(String ignored) {
            throw new ParameterException(command.commandLine(), "passwords are not accepted on the command line (other users"
                    + " can read it); use --password-env VAR, --password-file FILE or the prompt");
        }
    }

    @Override
    public Integer call() throws ToolException {
        if (!Files.isRegularFile(recording)) {
            throw new ToolException(Exit.USAGE, "cannot read " + recording + ": " + (Files.exists(recording) ? "not a file" : "no such file"));
        }
        if (!Files.isReadable(recording)) throw new ToolException(Exit.USAGE, "cannot read " + recording + ": permission denied");
        if (dir == null && video == null) throw new ToolException(Exit.USAGE, "give DIR for the frames, --video FILE, or both");
        if (codec != null && video == null) throw new ToolException(Exit.USAGE, "--codec goes with --video");
        if (fps != null && !(fps > 0 && fps <= 1000)) throw new ToolException(Exit.USAGE, "--fps must be above 0 and at most 1000");
        boolean dirExisted = dir != null && Files.isDirectory(dir);
        if (dir != null) {
            if (Files.isSymbolicLink(dir)) throw new ToolException(Exit.USAGE, "cannot export into " + dir + ": it is a symbolic link; give the real path");
            if (dirExisted) OutputFile.checkOwner(dir.toAbsolutePath(), dir);
            if (Files.exists(dir) && !dirExisted) throw new ToolException(Exit.USAGE, "cannot export into " + dir + ": not a folder");
            if (dirExisted) OutputFile.checkDirectory(dir, dir);
            else OutputFile.checkDirectory(dir.toAbsolutePath().getParent(), dir);
        }
        long[] times = fps != null ? null : FrameTimes.read(recording);
        if (video != null) {
            VideoWriter.check(video);
            if (times == null && fps == null) {
                throw new ToolException(Exit.USAGE, recording + " has no frame times (" + FrameTimes.sidecar(recording).getFileName()
                        + ", which record writes next to it): give --fps N for a video at N frames a second");
            }
        }
        NativeOutput.prepare(conn.verbose);

        long fileSize;
        try {
            fileSize = Files.size(recording);
        } catch (IOException e) {
            throw new ToolException(Exit.USAGE, "cannot read " + recording + ": " + Password.reason(e));
        }
        int threads = Math.max(1, Math.min(8, Runtime.getRuntime().availableProcessors() / 2));
        ExecutorService pool = Executors.newFixedThreadPool(threads, r -> {
            Thread t = new Thread(r, "corvane-export");
            t.setDaemon(true);
            return t;
        });
        Semaphore inFlight = new Semaphore(threads * 2);
        AtomicReference<IOException> writeError = new AtomicReference<>();
        java.util.concurrent.atomic.AtomicInteger firstFailed = new java.util.concurrent.atomic.AtomicInteger(Integer.MAX_VALUE);
        AtomicReference<ToolException> createError = new AtomicReference<>();
        List<Future<?>> writes = new ArrayList<>();
        long[] report = new long[5];
        int[] written = {0};
        Progress progress = new Progress();
        long t0 = System.nanoTime();
        String damage;
        List<String> timing = new ArrayList<>();
        AtomicReference<ToolException> timeError = new AtomicReference<>();
        VideoWriter encoder = video != null ? VideoWriter.start(video, codec) : null;
        boolean[] encoderFailed = {false};
        boolean finished = false;
        try {
            damage = ToolNatives.decodeRecording(recording.toString(), ConsoleSession.FRAME_BYTES,
                    (index, offset, decoded, w, ht, encoding, stride, pixels) -> {
                        if (!decoded || w <= 0 || ht <= 0) return true;
                        long ms = -1;
                        if (fps != null) {
                            ms = Math.round(written[0] * 1000 / fps);
                        } else if (times != null) {
                            if (index >= times.length) {
                                timeError.set(new ToolException(Exit.USAGE, FrameTimes.sidecar(recording) + " has " + times.length
                                        + " times, but record " + (index + 1) + " decodes: it belongs to another recording"));
                                return false;
                            }
                            ms = times[index];
                        }
                        BufferedImage img = new BufferedImage(w, ht, BufferedImage.TYPE_INT_RGB);
                        int[] px = ((DataBufferInt) img.getRaster().getDataBuffer()).getData();
                        new PixelCopy(pixels).copy(stride, PixelLayout.forEncoding(encoding), 0, 0, w, ht, px, w, ht);
                        // A 1x1 frame (another viewer held the console) has no picture to encode.
                        if (encoder != null && w >= 2 && ht >= 2 && !encoder.add(px, w, ht, ms)) {
                            encoderFailed[0] = true;
                            return false;
                        }
                        if (dir == null) {
                            written[0]++;
                        } else {
                        if (written[0] == 0 && !dirExisted) {
                            try {
                                Files.createDirectory(dir, PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
                            } catch (IOException e) {
                                createError.set(new ToolException(Exit.USAGE, "cannot create " + dir + ": " + Password.reason(e)));
                                return false;
                            }
                        }
                        Path f = dir.resolve(String.format("frame-%05d.png", ++written[0]));
                        if (ms >= 0) timing.add(f.getFileName() + "," + ms);
                        int frameNo = written[0];
                        inFlight.acquireUninterruptibly();
                        writes.add(pool.submit(() -> {
                            try {
                                OutputFile.writeImage(img, "png", f);
                            } catch (IOException e) {
                                writeError.compareAndSet(null, e);
                                firstFailed.accumulateAndGet(frameNo, Math::min);
                            } finally {
                                inFlight.release();
                            }
                        }));
                        }
                        double elapsed = (System.nanoTime() - t0) / 1e9;
                        double frac = fileSize > 0 ? (double) offset / fileSize : 1;
                        progress.show(String.format("exported %d frames, %s of %s, %s left", written[0], Progress.bytes(offset),
                                Progress.bytes(fileSize), Progress.seconds(frac > 0 ? elapsed / frac - elapsed : 0)));
                        return writeError.get() == null;
                    }, report);
            for (Future<?> f : writes) {
                try {
                    f.get();
                } catch (Exception e) {
                    writeError.compareAndSet(null, new IOException(e.getMessage()));
                }
            }
            if (encoder != null) {
                boolean ours = createError.get() != null || writeError.get() != null || timeError.get() != null;
                if (ours || written[0] == 0) {
                    encoder.abort();
                } else {
                    progress.show("exported " + written[0] + " frames, finishing " + video);
                    encoder.finish();
                }
            }
            finished = true;
        } finally {
            progress.done();
            pool.shutdownNow();
            if (encoder != null && !finished) encoder.abort();
        }
        if (createError.get() != null) throw createError.get();
        if (timeError.get() != null) throw timeError.get();
        if (damage != null && damage.startsWith("offset ")) damage = "record at " + damage;
        int undecoded = (int) report[3];
        if (writeError.get() != null) {
            // Frames are written side by side: later ones may have got in after a failed one
            // (its temporary file freed the space). Keep none after the first gap.
            int gap = firstFailed.get();
            for (int i = gap + 1; dir != null && i <= written[0]; i++) {
                try {
                    Files.deleteIfExists(dir.resolve(String.format("frame-%05d.png", i)));
                } catch (IOException ignored) {
                    // Reported below as the failure it is.
                }
            }
            throw new ToolException(Exit.USAGE, "cannot write frames into " + dir + ": " + Password.reason(writeError.get())
                    + "; it keeps frames 1 to " + (gap - 1) + ", with none after the first that failed");
        }
        if (dir != null && !timing.isEmpty()) writeTiming(timing);
        String skipped = undecoded > 0 ? " (" + undecoded + " records did not decode)" : "";
        if (written[0] == 0) {
            String why = damage != null ? "it is damaged from the start: " + damage
                    : undecoded > 0 ? "no record of it decodes" : "it holds no record";
            throw new ToolException(Exit.USAGE, "nothing exported from " + recording + ": " + why);
        }
        String to = dir == null ? video.toString() : video == null ? dir.toString() : dir + " and " + video;
        if (report[0] == ToolNatives.RECORDING_CUT || damage != null) {
            System.out.println("exported " + written[0] + " frames to " + to + skipped);
            throw new ToolException(Exit.DAMAGED, recording + " is damaged after frame " + written[0] + ": "
                    + (damage != null ? damage : "a record could not be read"));
        }
        System.out.println("exported " + written[0] + " frames to " + to + skipped);
        return Exit.OK;
    }

    /** DIR/times.csv: each frame's time since the recording's first record. */
    private void writeTiming(List<String> lines) throws ToolException {
        StringBuilder b = new StringBuilder("file,milliseconds\n");
        for (String l : lines) b.append(l).append('\n');
        Path f = dir.resolve("times.csv");
        try {
            // Whole or not at all: a private temporary file renamed into place.
            Path tmp = Files.createTempFile(dir, ".corvane-", ".part",
                    PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rw-------")));
            try {
                Files.write(tmp, b.toString().getBytes(java.nio.charset.StandardCharsets.US_ASCII));
                Files.move(tmp, f, java.nio.file.StandardCopyOption.REPLACE_EXISTING, java.nio.file.StandardCopyOption.ATOMIC_MOVE);
            } finally {
                Files.deleteIfExists(tmp);
            }
        } catch (IOException e) {
            throw new ToolException(Exit.USAGE, "cannot write " + f + ": " + Password.reason(e));
        }
    }
}
