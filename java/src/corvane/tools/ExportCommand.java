package corvane.tools;

import corvane.jni.ToolNatives;
import corvane.viewer.ConsoleSession;
import corvane.viewer.PixelCopy;
import corvane.viewer.PixelLayout;
import java.awt.image.BufferedImage;
import java.awt.image.DataBufferInt;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.Semaphore;
import java.util.concurrent.atomic.AtomicReference;
import java.util.concurrent.Callable;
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
            "first bad record with its offset and exits 8; one unreadable from its start creates nothing."},
        footer = {"", Exit.TABLE})
final class ExportCommand implements Callable<Integer> {
    @Parameters(index = "0", paramLabel = "RECORDING", description = "recording made by `record` or the viewer")
    Path recording;

    @Parameters(index = "1", paramLabel = "DIR", description = "folder for the frames (created when the first frame decodes)")
    Path dir;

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
        boolean dirExisted = Files.isDirectory(dir);
        if (Files.exists(dir) && !dirExisted) throw new ToolException(Exit.USAGE, "cannot export into " + dir + ": not a folder");
        if (dirExisted) OutputFile.checkDirectory(dir, dir);
        else OutputFile.checkDirectory(dir.toAbsolutePath().getParent(), dir);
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
        AtomicReference<ToolException> createError = new AtomicReference<>();
        List<Future<?>> writes = new ArrayList<>();
        long[] report = new long[5];
        int[] written = {0};
        Progress progress = new Progress();
        long t0 = System.nanoTime();
        String damage;
        try {
            damage = ToolNatives.decodeRecording(recording.toString(), ConsoleSession.FRAME_BYTES,
                    (index, offset, decoded, w, ht, encoding, stride, pixels) -> {
                        if (!decoded || w <= 0 || ht <= 0) return true;
                        BufferedImage img = new BufferedImage(w, ht, BufferedImage.TYPE_INT_RGB);
                        int[] px = ((DataBufferInt) img.getRaster().getDataBuffer()).getData();
                        new PixelCopy(pixels).copy(stride, PixelLayout.forEncoding(encoding), 0, 0, w, ht, px, w, ht);
                        if (written[0] == 0 && !dirExisted) {
                            try {
                                Files.createDirectory(dir, PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
                            } catch (IOException e) {
                                createError.set(new ToolException(Exit.USAGE, "cannot create " + dir + ": " + Password.reason(e)));
                                return false;
                            }
                        }
                        Path f = dir.resolve(String.format("frame-%05d.png", ++written[0]));
                        inFlight.acquireUninterruptibly();
                        writes.add(pool.submit(() -> {
                            try {
                                OutputFile.writeImage(img, "png", f);
                            } catch (IOException e) {
                                writeError.compareAndSet(null, e);
                            } finally {
                                inFlight.release();
                            }
                        }));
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
        } finally {
            progress.done();
            pool.shutdownNow();
        }
        if (createError.get() != null) throw createError.get();
        if (damage != null && damage.startsWith("offset ")) damage = "record at " + damage;
        int undecoded = (int) report[3];
        if (writeError.get() != null) {
            throw new ToolException(Exit.USAGE, "cannot write frames into " + dir + ": " + Password.reason(writeError.get()));
        }
        String skipped = undecoded > 0 ? " (" + undecoded + " records did not decode)" : "";
        if (written[0] == 0) {
            String why = damage != null ? "it is damaged from the start: " + damage
                    : undecoded > 0 ? "no record of it decodes" : "it holds no record";
            throw new ToolException(Exit.USAGE, "nothing exported from " + recording + ": " + why);
        }
        if (report[0] == ToolNatives.RECORDING_CUT || damage != null) {
            System.out.println("exported " + written[0] + " frames to " + dir + skipped);
            throw new ToolException(Exit.DAMAGED, recording + " is damaged after frame " + written[0] + ": "
                    + (damage != null ? damage : "a record could not be read"));
        }
        System.out.println("exported " + written[0] + " frames to " + dir + skipped);
        return Exit.OK;
    }
}
