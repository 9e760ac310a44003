package corvane.jni.test;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.testsupport.Console;
import corvane.testsupport.Simulator;
import java.io.IOException;
import java.io.OutputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.Random;
import java.util.stream.Collectors;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * The frame loop in a real JVM against the simulator's Hermon screen. Every test uses its own
 * screen size: the frame-loop globals outlive a session, so a new size guarantees that the
 * first frame is a resolution change.
 */
class FrameLoopTest {
    static final String[] HERMON = {"--encoding", "hermon", "--keepalive", "0", "--boot-step-ms", "0", "--log-updates"};

    static String[] args(String... more) {
        String[] a = new String[HERMON.length + more.length];
        System.arraycopy(HERMON, 0, a, 0, HERMON.length);
        System.arraycopy(more, 0, a, HERMON.length, more.length);
        return a;
    }

    /** The incremental flags of the update requests the simulator has logged, waiting for n. */
    static List<Integer> requests(Simulator sim, int n) throws InterruptedException {
        List<Integer> r = List.of();
        for (int i = 0; i < 250; i++) {
            r = sim.log().stream()
                    .filter(l -> l.contains("update-request"))
                    .map(l -> l.contains("incremental=0") ? 0 : 1)
                    .collect(Collectors.toList());
            if (r.size() >= n) break;
            Thread.sleep(20);
        }
        return r;
    }

    @Test
    void firstFramesReportResolutionWholeFrameAndFullRequests() throws Exception {
        try (Console c = new Console(new Simulator(args("--size", "640x480")))) {
            c.video.refresh();
            c.video.updateImage();
            assertEquals(1, c.frames(1, 50));
            List<String> first = c.takeEvents();
            assertEquals("res 640x480", first.get(0));
            assertEquals("clip -1,-1,16,16", first.get(1));
            assertEquals("clip -1,-1,-1,-1", first.get(first.size() - 1));

            assertEquals(17, c.frames(17, 200));
            // 1 from updateImage, then the 15 frames after the change ask for whole frames.
            List<Integer> req = requests(c.sim, 19);
            assertEquals(List.of(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), req.subList(0, 16));
            assertEquals(1, (int) req.get(16));
            assertEquals(1, (int) req.get(17));

            // Once fullupdate has run out, tiles are reported one by one without the -1 entry.
            c.takeEvents();
            assertEquals(1, c.frames(1, 50));
            List<String> later = c.takeEvents();
            assertFalse(later.contains("clip -1,-1,-1,-1"));
            assertTrue(later.stream().allMatch(e -> e.matches("clip \\d+,\\d+,16,16")), later.toString());
            assertFalse(later.isEmpty());
        }
    }

    @Test
    void refreshFromAnotherThreadMakesTheNextRequestFull() throws Exception {
        try (Console c = new Console(new Simulator(args("--size", "656x496")))) {
            c.video.updateImage();
            assertEquals(20, c.frames(20, 300));
            int before = requests(c.sim, 21).size();
            Thread t = new Thread(c.video::refresh);
            t.start();
            t.join();
            assertEquals(3, c.frames(3, 50));
            List<Integer> req = requests(c.sim, before + 3);
            assertEquals(List.of(0, 1, 1), req.subList(before, before + 3));
        }
    }

    @Test
    void keepAliveIsNotAFrame() throws Exception {
        try (Console c = new Console(new Simulator("--encoding", "hermon", "--keepalive", "1", "--boot-step-ms", "0",
                "--log-updates", "--size", "688x528", "--animate", "none"))) {
            c.video.updateImage();
            assertEquals(16, c.frames(16, 200));
            c.video.resetFPS();
            int reqs = requests(c.sim, 17).size();
            c.takeEvents();
            assertEquals(-1, c.video.runImage(), "keep-alive");
            assertEquals(0, c.video.getFPS(), "not counted");
            assertTrue(c.takeEvents().isEmpty(), "no regions");
            Thread.sleep(200);
            assertEquals(reqs, requests(c.sim, reqs).size(), "no request");
        }
    }

    @Test
    void errorsReachErrorHandler() throws Exception {
        try (Console c = new Console(new Simulator(args("--size", "704x544", "--hostile", "one-by-one")))) {
            c.video.updateImage();
            assertEquals(-1, c.video.runImage());
            assertTrue(c.events().contains("error -3"), c.events().toString());
        }
        try (Console c = new Console(new Simulator(args("--size", "720x560", "--hostile", "truncated")))) {
            c.video.updateImage();
            int r = 0;
            for (int i = 0; i < 5 && !c.events().contains("error -1"); i++) r = c.video.runImage();
            assertEquals(-1, r);
            assertTrue(c.events().contains("error -1"), c.events().toString());
        }
    }

    @Test
    void destoryTwiceIsHarmlessAndEndsTheLoop() throws Exception {
        try (Console c = new Console(new Simulator(args("--size", "736x576")))) {
            c.video.updateImage();
            assertEquals(2, c.frames(2, 50));
            c.video.destory();
            c.video.destory();
            assertEquals(-1, c.video.runImage());
            assertEquals(-1, c.video.getDecodeImage(0));
            c.video.updateImage();
            c.video.refresh();
        }
    }

    @Test
    void getFpsCountsFinishedFramesOnly() throws Exception {
        try (Console c = new Console(new Simulator(args("--size", "752x592", "--cursor")))) {
            c.video.updateImage();
            c.video.resetFPS();
            int finished = 0;
            for (int i = 0; i < 60; i++) if (c.video.runImage() == 0) finished++;
            assertTrue(finished > 0);
            assertEquals(finished, c.video.getFPS());
        }
    }

    static void writePpm(Path p, int w, int h, int[] rgb) throws IOException {
        try (OutputStream o = Files.newOutputStream(p)) {
            o.write(("P6\n" + w + " " + h + "\n255\n").getBytes());
            for (int v : rgb) {
                o.write((v >> 16) & 0xFF);
                o.write((v >> 8) & 0xFF);
                o.write(v & 0xFF);
            }
        }
    }

    @Test
    void pixelsEqualTheSourceImageAfterConversion(@TempDir Path dir) throws Exception {
        int w = 320, h = 208;
        int[] rgb = new int[w * h];
        Random rnd = new Random(5);
        for (int i = 0; i < rgb.length; i++) rgb[i] = rnd.nextInt(1 << 24);
        Path img = dir.resolve("screen.ppm");
        writePpm(img, w, h, rgb);
        for (String depth : new String[] {"555", "222"}) {
            try (Console c = new Console(new Simulator(args("--image", img.toString(), "--size", w + "x" + h, "--animate", "none",
                    "--enc-opt", "depth=" + depth)))) {
                c.video.updateImage();
                assertEquals(1, c.frames(1, 50));
                byte[] expect = new byte[w * h * 4];
                byte[] got = new byte[w * h * 4];
                for (int i = 0; i < rgb.length; i++) {
                    int r = (rgb[i] >> 16) & 0xFF, g = (rgb[i] >> 8) & 0xFF, b = rgb[i] & 0xFF;
                    int mask = depth.equals("555") ? 0xF8 : 0xC0;
                    expect[i * 4 + 1] = (byte) (b & mask);
                    expect[i * 4 + 2] = (byte) (g & mask);
                    expect[i * 4 + 3] = (byte) (r & mask);
                }
                c.frame.position(0);
                c.frame.get(got);
                assertArrayEquals(expect, got, "depth " + depth);
            }
        }
    }
}
