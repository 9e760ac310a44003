package corvane.ast.test;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import corvane.testsupport.Console;
import corvane.testsupport.Simulator;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Stream;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The simulator's AST2100 screen in a live session, recorded while it arrives: the frame
 * buffer the JVM holds after the last recorded update equals the one rmdecode gets by
 * running the library's decoders on the recording outside any JVM.
 */
class AstStreamTest {
    @TempDir
    Path dir;

    static final int RECORDS = 8;

    static Stream<Arguments> cases() {
        return Stream.of(
                Arguments.of("444 static", 1366, 768, true, new String[] {"--animate", "none"}),
                Arguments.of("420 static", 1366, 768, true, new String[] {"--animate", "none", "--enc-opt", "subsampling=420"}),
                Arguments.of("444 animated", 1000, 744, false, new String[] {}),
                Arguments.of("420 animated", 1000, 744, false, new String[] {"--enc-opt", "subsampling=420"}));
    }

    /**
     * Runs the frame loop until one more frame is finished and returns the number of changed
     * regions it reported; a static screen answers only full requests, so those get one.
     */
    static int nextFrame(Console c, boolean full) {
        if (full) c.video.refresh();
        c.takeEvents();
        int before = c.video.getFPS();
        for (int i = 0; i < 200; i++) {
            c.video.runImage();
            if (c.video.getFPS() != before) {
                int clips = 0;
                for (String e : c.takeEvents()) {
                    if (e.startsWith("error")) fail("session error: " + e);
                    if (e.equals("clip -1,-1,-1,-1")) return -1;
                    if (e.startsWith("clip ")) clips++;
                }
                return clips;
            }
        }
        fail("no frame finished");
        return 0;
    }

    static byte[] frameCopy(Console c) {
        byte[] b = new byte[c.frame.capacity()];
        c.frame.duplicate().position(0).get(b);
        return b;
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("cases")
    void liveFrameBufferEqualsTheDecoderOnTheRecording(String name, int w, int h, boolean still, String[] extra)
            throws Exception {
        String rmdecode = System.getProperty("corvane.rmdecode");
        assertNotNull(rmdecode, "corvane.rmdecode not set");
        assertTrue(Files.isExecutable(Path.of(rmdecode)), rmdecode + " is not built");
        List<String> args = new ArrayList<>(List.of("--encoding", "ast2100", "--boot-step-ms", "0", "--keepalive", "1",
                "--size", w + "x" + h));
        args.addAll(List.of(extra));
        Path file = dir.resolve("ast.rec");
        byte[] first, last;
        int partial = 0;
        try (Console c = new Console(new Simulator(args.toArray(new String[0])))) {
            c.video.updateImage(); // the viewer asks for the first update itself
            // Past the full requests that follow the first resolution change.
            for (int i = 0; i < 16; i++) nextFrame(c, still);
            assertEquals(1, c.video.screenRecordingStartCapture(file.toString()));
            nextFrame(c, still); // arms the recording; its request is full
            nextFrame(c, still);
            first = frameCopy(c);
            for (int i = 0; i < RECORDS - 2; i++) {
                int clips = nextFrame(c, still);
                if (clips > 0 && clips < (w / 16) * (h / 16)) partial++;
            }
            assertEquals(1, c.video.screenRecordingStopCapture());
            nextFrame(c, still); // answers the last request sent while recording: still recorded
            last = frameCopy(c);
        }
        if (!still) assertTrue(partial > 0, "no incremental update with a part of the screen was recorded");

        Path out = dir.resolve("frame.bin");
        Process p = new ProcessBuilder(rmdecode, "--frame-bytes", String.valueOf(last.length), file.toString(), out.toString())
                .redirectErrorStream(true).start();
        String said = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        assertTrue(p.waitFor(60, TimeUnit.SECONDS), "rmdecode did not finish");
        assertEquals(0, p.exitValue(), said);
        Matcher m = Pattern.compile("(\\d+) records \\((\\d+) decoded, 0 not decoded\\), screen (\\d+)x(\\d+), encoding 87, stride (\\d+)")
                .matcher(said);
        assertTrue(m.find(), said);
        assertEquals(RECORDS, Integer.parseInt(m.group(1)), said);
        assertEquals(RECORDS, Integer.parseInt(m.group(2)), said);
        assertEquals(w, Integer.parseInt(m.group(3)), said);
        assertEquals(h, Integer.parseInt(m.group(4)), said);
        int stride = Integer.parseInt(m.group(5));
        assertTrue(stride >= w && stride < w + 16, said);
        byte[] decoded = Files.readAllBytes(out);
        assertEquals((long) stride * h * 4, decoded.length, said);

        assertEquals(-1, firstDifference(last, decoded, w, h, stride), "live and decoded frames differ: " + said);
        assertTrue(firstDifference(last, new byte[last.length], w, h, stride) >= 0, "the screen is black");
        if (!still) assertTrue(firstDifference(first, last, w, h, stride) >= 0, "the animated screen did not change");
        else assertEquals(-1, firstDifference(first, last, w, h, stride), "the static screen changed");
    }

    /** Offset of the first screen pixel whose colour bytes differ, or -1. */
    static long firstDifference(byte[] a, byte[] b, int w, int h, int stride) {
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                int o = (y * stride + x) * 4;
                for (int k = 1; k < 4; k++)
                    if (a[o + k] != b[o + k]) return o;
            }
        return -1;
    }
}
