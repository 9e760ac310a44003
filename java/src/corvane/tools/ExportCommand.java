package corvane.tools;

import corvane.jni.ToolNatives;
import corvane.viewer.ConsoleSession;
import corvane.viewer.PixelCopy;
import corvane.viewer.PixelLayout;
import java.awt.image.BufferedImage;
import java.awt.image.DataBufferInt;
import java.io.IOException;
import java.nio.ByteBuffer;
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
import picocli.CommandLine.Parameters;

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

    // Accepted for scripts written when export needed a BMC; not used.
    @Mixin
    ConnectionOptions conn;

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

        ByteBuffer frame = ByteBuffer.allocateDirect(ConsoleSession.FRAME_BYTES);
        long h;
        try {
            h = ToolNatives.recordingOpen(recording.toString(), frame);
        } catch (IOException e) {
            throw new ToolException(Exit.USAGE, e.getMessage());
        }
        PixelCopy copy = new PixelCopy(frame);
        int threads = Math.max(1, Math.min(8, Runtime.getRuntime().availableProcessors() / 2));
        ExecutorService pool = Executors.newFixedThreadPool(threads, r -> {
            Thread t = new Thread(r, "corvane-export");
            t.setDaemon(true);
            return t;
        });
        Semaphore inFlight = new Semaphore(threads * 2);
        AtomicReference<IOException> writeError = new AtomicReference<>();
        List<Future<?>> writes = new ArrayList<>();
        long[] info = new long[7];
        int written = 0, undecoded = 0;
        String damage = null;
        Progress progress = new Progress();
        long t0 = System.nanoTime();
        try {
            while (writeError.get() == null) {
                int r = ToolNatives.recordingNext(h, info);
                if (r == 0) break;
                if (r < 0) {
                    damage = ToolNatives.recordingError(h);
                    break;
                }
                if (r == 2) {
                    undecoded++;
                    continue;
                }
                int w = (int) info[1], ht = (int) info[2];
                if (w <= 0 || ht <= 0) continue;
                BufferedImage img = new BufferedImage(w, ht, BufferedImage.TYPE_INT_RGB);
                int[] px = ((DataBufferInt) img.getRaster().getDataBuffer()).getData();
                copy.copy((int) info[4], PixelLayout.forEncoding((int) info[3]), 0, 0, w, ht, px, w, ht);
                if (written == 0 && !dirExisted) {
                    try {
                        Files.createDirectory(dir, PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
                    } catch (IOException e) {
                        throw new ToolException(Exit.USAGE, "cannot create " + dir + ": " + Password.reason(e));
                    }
                }
                Path f = dir.resolve(String.format("frame-%05d.png", ++written));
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
                double frac = info[6] > 0 ? (double) info[5] / info[6] : 1;
                progress.show(String.format("exported %d frames, %s of %s, %s left", written, Progress.bytes(info[5]),
                        Progress.bytes(info[6]), Progress.seconds(frac > 0 ? elapsed / frac - elapsed : 0)));
            }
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
            ToolNatives.recordingClose(h);
        }
        if (writeError.get() != null) {
            throw new ToolException(Exit.USAGE, "cannot write frames into " + dir + ": " + Password.reason(writeError.get()));
        }
        String skipped = undecoded > 0 ? " (" + undecoded + " records did not decode)" : "";
        if (written == 0) {
            String why = damage != null ? "it is damaged from the start: " + damage
                    : undecoded > 0 ? "no record of it decodes" : "it holds no record";
            throw new ToolException(Exit.USAGE, "nothing exported from " + recording + ": " + why);
        }
        if (damage != null) {
            System.out.println("exported " + written + " frames to " + dir + skipped);
            throw new ToolException(Exit.DAMAGED, recording + " is damaged after frame " + written + ": " + damage);
        }
        System.out.println("exported " + written + " frames to " + dir + skipped);
        return Exit.OK;
    }
}
