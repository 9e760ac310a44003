package corvane.tools;

import corvane.jni.ToolNatives;
import java.io.EOFException;
import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * Takes the library's recording from a FIFO and writes it to the real file, one whole record
 * per write, through the library's recording file (never through a planted link, never
 * another user's file, 0600; a guard process cuts a record that a kill -9 interrupted in the
 * middle of its write). So the file always ends on a record boundary: after a lost session,
 * a signal or a kill, and when the disk is full (the failed record is cut off again and the
 * tap keeps draining the FIFO, so the library never blocks on it).
 */
final class RecordingTap implements Runnable {
    private static final int HEADER = 24;
    private static final int MAX_PAYLOAD = 6 * 1024 * 1024;

    private final Path fifo;
    private final Path out;
    private long file;  // the native recording file, 0 once closed (under writeLock)
    volatile long bytes;
    volatile long records;
    volatile IOException writeFailure;
    volatile String streamProblem;
    volatile boolean ended;
    private final Object writeLock = new Object();
    private boolean closing;  // under writeLock: once finish has begun, no record is written

    // Tests only: runs in finish once the library's writes no longer block.
    Runnable afterUnblock;

    private final long fifoInode;
    private final FrameTimes.Writer times;

    RecordingTap(Path fifo, Path out) throws IOException {
        this.fifo = fifo;
        this.out = out;
        long ino = -1;
        try {
            ino = ((Number) Files.getAttribute(fifo, "unix:ino")).longValue();
        } catch (IOException | UnsupportedOperationException | IllegalArgumentException e) {
            // Not a FIFO on a POSIX file system (tests feed a plain file): nothing to unblock.
        }
        fifoInode = ino;
        int[] err = new int[1];
        file = ToolNatives.openRecording(out.toString(), err);
        if (file == 0) throw new IOException(OutputFile.refusal(out, err[0]));
        // A recording written to a device or pipe has no folder for its times.
        times = Files.isRegularFile(out) ? new FrameTimes.Writer(out) : null;
    }

    @Override
    public void run() {
        try (InputStream in = Files.newInputStream(fifo)) {
            byte[] header = new byte[HEADER];
            byte[] payload = new byte[0];
            while (true) {
                int first = in.read();
                if (first < 0) break;
                long arrived = System.nanoTime();
                header[0] = (byte) first;
                readFully(in, header, 1, HEADER - 1);
                int length = ((header[20] & 0xff) << 24) | ((header[21] & 0xff) << 16) | ((header[22] & 0xff) << 8) | (header[23] & 0xff);
                int n = length > 0 ? length : 0;
                if (first != 0 || n > MAX_PAYLOAD + (1 << 20)) {
                    // Not a record this tool can split: keep what is whole, drop the rest.
                    streamProblem = "the recorded stream held an unexpected record; it was cut before it";
                    drain(in);
                    break;
                }
                if (payload.length < n) payload = new byte[n];
                readFully(in, payload, 0, n);
                write(header, payload, n, arrived);
            }
        } catch (EOFException e) {
            // The library closed the file inside a record: the file keeps the whole ones.
        } catch (IOException e) {
            if (writeFailure == null) streamProblem = "cannot read the recording tap: " + e.getMessage();
        } finally {
            ended = true;
        }
    }

    private void write(byte[] header, byte[] payload, int n, long arrived) throws IOException {
        if (writeFailure != null) return;
        synchronized (writeLock) {
            if (closing) return;
            if (file == 0) return;
            // The time first: a times file may list a record more than the recording, never fewer.
            if (times != null) times.add(arrived);
            int err = ToolNatives.writeRecord(file, header, payload, n);
            if (err == 0) {
                bytes += HEADER + (long) n;
                records++;
            } else {
                // The library has cut the failed record off again and writes no more.
                writeFailure = new IOException(ToolNatives.errorText(err));
            }
        }
    }

    private static void readFully(InputStream in, byte[] b, int off, int len) throws IOException {
        while (len > 0) {
            int r = in.read(b, off, len);
            if (r < 0) throw new EOFException();
            off += r;
            len -= r;
        }
    }

    private static void drain(InputStream in) throws IOException {
        byte[] sink = new byte[65536];
        while (in.read(sink) >= 0) {}
    }

    /** Ends writing: waits for a write in progress, cuts any partial tail, closes. */
    void finish() {
        // Once its writes no longer block, the library can lose bytes inside a record on a
        // full FIFO, and what this reader parses after that is no record: keep none of it.
        synchronized (writeLock) {
            closing = true;
        }
        // The library may still hold the FIFO open with buffered bytes, which the C library
        // flushes at exit; once this reader stops, that flush must not wait for it.
        if (fifoInode >= 0) {
            try {
                corvane.jni.ToolNatives.unblockFifoWriters(fifoInode);
            } catch (UnsatisfiedLinkError e) {
                // No library loaded (tests of the tap alone): no writer to unblock.
            }
        }
        if (afterUnblock != null) afterUnblock.run();
        synchronized (writeLock) {
            ToolNatives.closeRecording(file);
            file = 0;
            try {
                if (times != null) times.close();
            } catch (IOException e) {
                if (writeFailure == null) writeFailure = e;
            }
        }
    }

    Path path() {
        return out;
    }
}
