package corvane.controls.test;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.testsupport.Console;
import corvane.testsupport.Simulator;
import java.nio.ByteBuffer;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/** A live session on the simulator recorded to a file and played back through the decoders. */
class RecordingSimTest {
    @TempDir
    Path dir;

    static final int W = 800, H = 600;
    // Rows of the larger block size, which the ASPEED decoders round the screen up to.
    static final int COMPARED = 816 * 608 * 4;

    static byte[] snapshot(ByteBuffer frame) {
        byte[] b = new byte[COMPARED];
        frame.duplicate().position(0).get(b);
        return b;
    }

    static String diffs(List<byte[]> frames) {
        StringBuilder b = new StringBuilder();
        for (int i = 1; i < frames.size(); i++) {
            int d = 0;
            for (int k = 0; k < COMPARED; k++) if (frames.get(i)[k] != frames.get(i - 1)[k]) d++;
            b.append(d).append(' ');
        }
        return b.toString();
    }

    /** Calls runImage until one more frame is finished; false if none within maxCalls. */
    static boolean nextFrame(Console c, int maxCalls) {
        int before = c.video.getFPS();
        for (int i = 0; i < maxCalls; i++) {
            c.video.runImage();
            if (c.video.getFPS() != before) return true;
        }
        return false;
    }

    /** Records `records` updates of a live session and returns the frame after each. */
    static List<byte[]> record(Console c, Path file, int records) {
        assertEquals(1, c.video.screenRecordingStartCapture(file.toString()));
        assertTrue(nextFrame(c, 500), "no frame picked the recording up"); // not recorded itself
        List<byte[]> frames = new ArrayList<>();
        for (int i = 0; i < records - 1; i++) {
            assertTrue(nextFrame(c, 500));
            frames.add(snapshot(c.frame));
        }
        assertEquals(1, c.video.screenRecordingStopCapture());
        assertTrue(nextFrame(c, 500)); // still recorded; the file is closed after it
        frames.add(snapshot(c.frame));
        return frames;
    }

    /** Update requests that the server logged between two marker lines. */
    static int requestsBetween(Simulator sim, String from, String to) {
        List<String> log = sim.log();
        int a = -1, b = -1;
        for (int i = 0; i < log.size(); i++) {
            if (a < 0 && log.get(i).contains(from)) a = i;
            if (log.get(i).contains(to)) b = i;
        }
        assertTrue(a >= 0 && b > a, "markers missing from the server log");
        int n = 0;
        for (int i = a; i < b; i++) if (log.get(i).contains("update-request")) n++;
        return n;
    }

    @ParameterizedTest
    @ValueSource(strings = {"hermon", "ast2100"})
    void recordedSessionReplaysPixelIdentical(String encoding) throws Exception {
        Path file = dir.resolve("session.rec");
        Simulator sim = new Simulator("--encoding", encoding, "--size", W + "x" + H, "--keepalive", "1", "--log-updates");
        try (Console c = new Console(sim)) {
            c.video.updateImage(); // the viewer asks for the first update itself
            // Past the full requests after the first resolution change: the recording then
            // holds one full update followed by incremental ones.
            assertEquals(20, c.frames(20, 500));
            List<byte[]> live = record(c, file, 6);
            assertTrue(Files.size(file) > 6 * 24);
            assertTrue(!java.util.Arrays.equals(live.get(0), live.get(live.size() - 1)), "the screen did not change: " + diffs(live));
            assertEquals(1, c.video.screenRecordingStartCapture(dir.resolve("closed.rec").toString()),
                    "the first recording is closed, so a new one starts");
            assertTrue(nextFrame(c, 500));
            assertEquals(1, c.video.screenRecordingStopCapture());
            assertTrue(nextFrame(c, 500));

            // Scribble over the frame so that a record that draws nothing is noticed.
            for (int i = 0; i < W * H * 4; i += 4) c.frame.putInt(i, 0x00123456);
            c.takeEvents();
            // Two QoS messages mark in the server's log where playback began and ended.
            assertEquals(1, c.video.setQosParameter(101, 0, 0));

            assertEquals(1, c.video.screenRecordingLoad(file.toString()));
            int played = 0;
            for (int i = 0; i < 100 && !c.events().contains("error -4"); i++) {
                int fps = c.video.getFPS();
                c.video.runImage();
                if (c.video.getFPS() != fps) {
                    assertTrue(played < live.size(), "more records played than recorded");
                    assertTrue(java.util.Arrays.equals(live.get(played), snapshot(c.frame)),
                            "record " + played + " differs from the live frame");
                    played++;
                }
            }
            assertEquals(live.size(), played);
            assertTrue(c.events().contains("error -4"), c.events().toString());

            // Rewound, the first record plays again.
            assertEquals(1, c.video.screenRecordingStop());
            assertEquals(1, c.video.setReplayRecord());
            assertTrue(nextFrame(c, 5));
            assertTrue(java.util.Arrays.equals(live.get(0), snapshot(c.frame)), "rewound playback");
            assertEquals(1, c.video.screenRecordingUnload());

            assertEquals(1, c.video.setQosParameter(102, 0, 0));
            assertTrue(sim.awaitLog("qos a=102", 10_000));
            assertEquals(0, requestsBetween(sim, "qos a=101", "qos a=102"),
                    "an update request reached the server during playback");
        }
    }

    @Test
    void aRecordingOfAnotherResolutionReportsItsSize() throws Exception {
        Path file = dir.resolve("small.rec");
        try (Console c = new Console(new Simulator("--size", "640x480", "--keepalive", "1"))) {
            c.video.updateImage(); // the viewer asks for the first update itself
            assertEquals(2, c.frames(2, 500));
            record(c, file, 2);
        }
        try (Console c = new Console(new Simulator("--size", "1024x768", "--keepalive", "1"))) {
            c.video.updateImage(); // the viewer asks for the first update itself
            assertEquals(2, c.frames(2, 500));
            c.takeEvents();
            assertEquals(1, c.video.screenRecordingLoad(file.toString()));
            assertTrue(nextFrame(c, 5));
            List<String> ev = c.takeEvents();
            assertEquals("res 640x480", ev.get(0), ev.toString());
            assertEquals(1, c.video.screenRecordingUnload());
        }
    }
}
