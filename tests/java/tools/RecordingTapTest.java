package corvane.tools;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;

import java.io.ByteArrayOutputStream;
import java.nio.ByteBuffer;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.Random;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The tap keeps only whole records, whatever the recorded stream ends with. */
class RecordingTapTest {
    // A screen update as the recording holds it: 24-byte header, then the payload.
    private static byte[] record(int payload, int fill) {
        ByteBuffer b = ByteBuffer.allocate(24 + Math.max(0, payload));
        b.put((byte) 0).put((byte) 0).putShort((short) 1).putShort((short) 0).putShort((short) 0);
        b.putShort((short) 1024).putShort((short) 768).putInt(87).putInt(0).putInt(payload);
        for (int i = 0; i < payload; i++) b.put((byte) (fill + i));
        return b.array();
    }

    private static byte[] concat(byte[]... parts) {
        ByteArrayOutputStream o = new ByteArrayOutputStream();
        for (byte[] p : parts) o.writeBytes(p);
        return o.toByteArray();
    }

    private static RecordingTap tap(Path dir, byte[] stream) throws Exception {
        Path in = dir.resolve("in"), out = dir.resolve("out");
        Files.write(in, stream);
        RecordingTap t = new RecordingTap(in, out);
        t.run();
        t.finish();
        return t;
    }

    @ParameterizedTest
    // tail: what follows two whole records (bytes of a third one, or a foreign message)
    @CsvSource({"none, 2", "header-cut, 2", "payload-cut, 2", "foreign-type, 2", "empty-payload, 3", "negative-length, 3"})
    void keepsTheWholeRecordsBeforeTheTail(String tail, int kept, @TempDir Path dir) throws Exception {
        byte[] a = record(100, 1), b = record(7000, 2), c = record(50, 3);
        byte[] whole = concat(a, b);
        byte[] extra;
        switch (tail) {
            case "header-cut": extra = Arrays.copyOf(c, 11); break;
            case "payload-cut": extra = Arrays.copyOf(c, 24 + 20); break;
            case "foreign-type": extra = concat(new byte[] {4, 0, 0, 0}, c); break;
            case "empty-payload": extra = record(0, 0); break;
            case "negative-length": extra = record(0, 0); ByteBuffer.wrap(extra).putInt(20, -5); break;
            default: extra = new byte[0];
        }
        RecordingTap t = tap(dir, concat(whole, extra));
        byte[] expect = kept == 3 ? concat(whole, extra) : whole;
        assertArrayEquals(expect, Files.readAllBytes(dir.resolve("out")));
        assertEquals(kept, t.records);
        assertEquals(expect.length, t.bytes);
        assertNull(t.writeFailure);
    }

    @Test
    void randomCutsNeverLeaveAPartialRecord(@TempDir Path dir) throws Exception {
        Random rnd = new Random(11);
        for (int round = 0; round < 40; round++) {
            ByteArrayOutputStream all = new ByteArrayOutputStream();
            int[] ends = new int[6];
            for (int i = 0; i < ends.length; i++) {
                all.writeBytes(record(rnd.nextInt(3000), i));
                ends[i] = all.size();
            }
            byte[] stream = all.toByteArray();
            int cut = rnd.nextInt(stream.length + 1);
            RecordingTap t = tap(dir, Arrays.copyOf(stream, cut));
            int keep = 0;
            for (int e : ends) if (e <= cut) keep = e;
            assertEquals(keep, Files.size(dir.resolve("out")), "cut at " + cut);
            assertArrayEquals(Arrays.copyOf(stream, keep), Files.readAllBytes(dir.resolve("out")));
        }
    }

    // On a signal the tap is finished while the library still writes, no longer blocking, so
    // a full FIFO can cut bytes out of a record; a "record" that ends after that is kept by
    // none of the tap's writes.
    @Test
    @SuppressWarnings("try") // the writer closes the pipe itself while finish waits
    void nothingThatEndsAfterFinishBeganIsKept(@TempDir Path dir) throws Exception {
        Path fifo = dir.resolve("fifo"), out = dir.resolve("out");
        org.junit.jupiter.api.Assumptions.assumeTrue(
                new ProcessBuilder("mkfifo", fifo.toString()).start().waitFor() == 0, "no mkfifo");
        RecordingTap t = new RecordingTap(fifo, out);
        Thread reader = new Thread(t);
        reader.start();
        byte[] a = record(100, 1), late = record(300, 2);
        try (java.io.OutputStream w = Files.newOutputStream(fifo)) {
            w.write(a);
            w.flush();
            for (int i = 0; i < 500 && t.records < 1; i++) Thread.sleep(10);
            assertEquals(1, t.records);
            t.afterUnblock = () -> {
                try {
                    w.write(late);
                    w.close();
                    for (int i = 0; i < 500 && !t.ended; i++) Thread.sleep(10);
                } catch (Exception e) {
                    throw new IllegalStateException(e);
                }
            };
            t.finish();
        }
        reader.join(5000);
        assertEquals(true, t.ended);
        assertArrayEquals(a, Files.readAllBytes(out));
        assertEquals(1, t.records);
    }

    @Test
    void aFailedWriteIsReportedAndTheFileStaysWhole(@TempDir Path dir) throws Exception {
        Path full = Path.of("/dev/full");
        org.junit.jupiter.api.Assumptions.assumeTrue(Files.isWritable(full), "no writable /dev/full");
        Path in = dir.resolve("in");
        Files.write(in, concat(record(100, 1), record(100, 2)));
        RecordingTap t = new RecordingTap(in, full);
        t.run();
        t.finish();
        assertNotNull(t.writeFailure);
        assertEquals(0, t.records);
        assertEquals(0, t.bytes);
    }
}
