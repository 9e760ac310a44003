package corvane.tools;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;

/**
 * When each record of a recording arrived: `record` writes RECORDING.times next to the
 * recording (the recording itself holds the updates only). Text: a first line
 * "# corvane frame times: milliseconds since the first record", then one whole number per
 * record, in record order, not decreasing.
 */
final class FrameTimes {
    static final String HEADER = "# corvane frame times: milliseconds since the first record";
    static final String SUFFIX = ".times";
    private static final long MAX_BYTES = 64L << 20;

    private FrameTimes() {}

    static Path sidecar(Path recording) {
        return recording.resolveSibling(recording.getFileName() + SUFFIX);
    }

    /** Appends one line per record to the times file of a recording being made. */
    static final class Writer {
        private final FileChannel file;
        private long first = -1;

        Writer(Path recording) throws IOException {
            file = OutputFile.openPrivate(sidecar(recording));
            write(HEADER + "\n");
        }

        void add(long nanos) throws IOException {
            if (first < 0) first = nanos;
            write((nanos - first) / 1_000_000 + "\n");
        }

        void close() throws IOException {
            if (file.isOpen()) {
                file.force(true);
                file.close();
            }
        }

        private void write(String s) throws IOException {
            ByteBuffer b = ByteBuffer.wrap(s.getBytes(StandardCharsets.US_ASCII));
            while (b.hasRemaining()) file.write(b);
        }
    }

    /** The times of a recording (ms per record index), or null when it has no times file. */
    static long[] read(Path recording) throws ToolException {
        Path p = sidecar(recording);
        if (!Files.exists(p)) return null;
        try {
            if (Files.size(p) > MAX_BYTES) throw new ToolException(Exit.USAGE, p + ": not a times file (too large)");
            return parse(p.toString(), new String(Files.readAllBytes(p), StandardCharsets.US_ASCII));
        } catch (IOException e) {
            throw new ToolException(Exit.USAGE, "cannot read " + p + ": " + Password.reason(e));
        }
    }

    static long[] parse(String name, String text) throws ToolException {
        String[] lines = text.split("\n", -1);
        if (!lines[0].equals(HEADER)) throw new ToolException(Exit.USAGE, name + ": not a times file (line 1)");
        long[] out = new long[lines.length];
        int n = 0;
        for (int i = 1; i < lines.length; i++) {
            String l = lines[i];
            if (l.isEmpty() && i == lines.length - 1) break;  // the last line's end
            if (l.isEmpty() || l.length() > 15 || !l.chars().allMatch(c -> c >= '0' && c <= '9')) {
                throw new ToolException(Exit.USAGE, name + ": line " + (i + 1) + " is not a number of milliseconds");
            }
            long ms = Long.parseLong(l);
            if (n > 0 && ms < out[n - 1]) throw new ToolException(Exit.USAGE, name + ": line " + (i + 1) + " goes back in time");
            out[n++] = ms;
        }
        return Arrays.copyOf(out, n);
    }
}
