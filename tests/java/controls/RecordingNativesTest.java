package corvane.controls.test;

import static corvane.controls.test.FakeBmc.bytes;
import static corvane.controls.test.FakeBmc.cat;
import static corvane.controls.test.FakeBmc.emptyUpdate;
import static corvane.controls.test.FakeBmc.hex;
import static corvane.controls.test.FakeBmc.request;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicReference;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * Recording and playback natives against a scripted server whose updates carry no payload,
 * so the file's framing and the frame loop's requests can be checked byte for byte.
 */
class RecordingNativesTest {
    @TempDir
    Path dir;

    /** One live frame: the update goes out, the frame loop finishes it and sends a request. */
    static byte[] liveFrame(FakeSession s, byte[] update) throws Exception {
        s.bmc.send(update);
        assertEquals(-1, s.video.runImage(), "an update without payload is finished, not decoded");
        return s.bmc.read(10);
    }

    @Test
    void recordingHoldsExactlyTheUpdatesBetweenStartAndStop() throws Exception {
        Path file = dir.resolve("live.rec");
        try (FakeSession s = FakeSession.open()) {
            byte[] u0 = emptyUpdate(800, 600, 87), u1 = emptyUpdate(800, 600, 88), u2 = emptyUpdate(1024, 768, 89),
                    u3 = emptyUpdate(1024, 768, 96);
            s.video.refresh();
            assertEquals(hex(request(0, 800, 600)), hex(liveFrame(s, u0)));
            // Past the full requests that follow a resolution change, requests are incremental.
            byte[] req = null;
            for (int i = 0; i < 16; i++) req = liveFrame(s, u0);
            assertEquals(hex(request(1, 800, 600)), hex(req));

            assertEquals(1, s.video.screenRecordingStartCapture(file.toString()));
            assertEquals(0, s.video.screenRecordingStartCapture(dir.resolve("other.rec").toString()));
            assertEquals(0, s.video.screenRecordingStopCapture(), "armed: stop is refused");

            // The frame that picks the recording up asks for a full update: the first record.
            assertEquals(hex(request(0, 800, 600)), hex(liveFrame(s, u0)), "the request after arming is full");
            liveFrame(s, u1);
            s.bmc.send(bytes(22, 0)); // keep-alive between updates: never recorded
            assertEquals(-1, s.video.runImage());
            assertEquals(1, s.video.screenRecordingStopCapture());
            assertEquals(0, s.video.screenRecordingStopCapture());
            liveFrame(s, u2); // read while still recording; the file is closed after it
            liveFrame(s, u3);

            assertEquals(hex(cat(u1, u2)), hex(Files.readAllBytes(file)));
            assertTrue(!Files.exists(dir.resolve("other.rec")));

            // Stopped: a new recording starts, and the old file is left alone.
            Path again = dir.resolve("again.rec");
            assertEquals(1, s.video.screenRecordingStartCapture(again.toString()));
            liveFrame(s, u3);
            liveFrame(s, u1);
            assertEquals(1, s.video.screenRecordingStopCapture());
            liveFrame(s, u2);
            assertEquals(hex(cat(u1, u2)), hex(Files.readAllBytes(again)));
            assertEquals(hex(cat(u1, u2)), hex(Files.readAllBytes(file)));
        }
    }

    @Test
    void pathsThatDoNotFitOrOpenAreRefused() throws Exception {
        try (FakeSession s = FakeSession.open()) {
            // 64 bytes do not fit (63 and a terminating zero); the file itself would open.
            String tag = Long.toHexString(System.nanoTime());
            Path tooLong = Path.of("/tmp/" + tag + "q".repeat(64 - 5 - tag.length()));
            Path fits = Path.of("/tmp/" + tag + "r".repeat(63 - 5 - tag.length()));
            assertEquals(64, tooLong.toString().length());
            assertEquals(63, fits.toString().length());
            try {
                Files.write(tooLong, emptyUpdate(640, 480, 87));
                assertEquals(0, s.video.screenRecordingStartCapture(tooLong.toString()));
                assertEquals(0, s.video.screenRecordingLoad(tooLong.toString()));
                assertEquals(0, s.video.screenRecordingStartCapture(null));
                assertEquals(0, s.video.screenRecordingStartCapture(dir.resolve("no/such/dir.rec").toString()));
                assertEquals(0, s.video.screenRecordingLoad(null));
                assertEquals(0, s.video.screenRecordingLoad(dir.resolve("missing.rec").toString()));
                assertEquals(0, s.video.screenRecordingUnload());

                assertEquals(1, s.video.screenRecordingStartCapture(fits.toString()));
                liveFrame(s, emptyUpdate(640, 480, 87)); // arms
                assertEquals(1, s.video.screenRecordingStopCapture());
                liveFrame(s, emptyUpdate(640, 480, 88)); // recorded, then the file is closed
                assertArrayEquals(emptyUpdate(640, 480, 88), Files.readAllBytes(fits));
            } finally {
                Files.deleteIfExists(fits);
                Files.deleteIfExists(tooLong);
            }
        }
    }

    @Test
    void playbackReplaysRecordsWithoutAskingTheServer() throws Exception {
        Path file = dir.resolve("play.rec");
        byte[] a = emptyUpdate(800, 600, 87), b = emptyUpdate(1280, 1024, 89);
        Files.write(file, cat(a, b));
        try (FakeSession s = FakeSession.open()) {
            liveFrame(s, emptyUpdate(640, 480, 87));
            s.takeEvents();

            assertEquals(1, s.video.screenRecordingLoad(file.toString()));
            assertEquals(0, s.video.screenRecordingLoad(file.toString()));
            assertEquals(0, s.video.screenRecordingStartCapture(dir.resolve("during.rec").toString()));

            assertEquals(-1, s.video.runImage());
            assertEquals(-1, s.video.runImage());
            assertEquals(-1, s.video.runImage());
            List<String> ev = s.takeEvents();
            assertEquals("res 800x600", ev.get(0), ev.toString());
            assertTrue(ev.contains("res 1280x1024"), ev.toString());
            assertEquals("error -4", ev.get(ev.size() - 1), ev.toString());

            // Rewound, the first record plays again.
            assertEquals(1, s.video.screenRecordingStop());
            assertEquals(1, s.video.setReplayRecord());
            assertEquals(-1, s.video.runImage());
            assertEquals("res 800x600", s.takeEvents().get(0));

            assertEquals(1, s.video.screenRecordingUnload());
            assertEquals(0, s.video.screenRecordingUnload());
            // Nothing reached the server while playing: the next bytes are this answer.
            assertEquals(1, s.video.sendKeepAliveAck());
            assertEquals(hex(bytes(22, 1)), hex(s.bmc.read(2)));

            // Back on the network.
            s.video.refresh();
            assertEquals(hex(request(0, 640, 480)), hex(liveFrame(s, emptyUpdate(640, 480, 87))));
            assertEquals(1, s.video.screenRecordingLoad(file.toString()));
            assertEquals(1, s.video.screenRecordingUnload());
        }
    }

    @Test
    void cutFilesReportWhereTheyEnd() throws Exception {
        byte[] rec = emptyUpdate(800, 600, 87);
        int[][] cases = {{0, -4}, {3, -5}, {4, -4}, {13, -5}, {24, -4}};
        try (FakeSession s = FakeSession.open()) {
            for (int[] c : cases) {
                Path file = dir.resolve("cut" + c[0] + ".rec");
                byte[] two = cat(rec, rec);
                byte[] cut = new byte[24 + c[0]];
                System.arraycopy(two, 0, cut, 0, cut.length);
                Files.write(file, cut);
                s.takeEvents();
                assertEquals(1, s.video.screenRecordingLoad(file.toString()));
                for (int i = 0; i < 4 && !s.events.toString().contains("error"); i++) assertEquals(-1, s.video.runImage());
                List<String> ev = s.takeEvents();
                assertEquals("error " + c[1], ev.get(ev.size() - 1), "cut after " + cut.length + ": " + ev);
                assertEquals(1, s.video.screenRecordingUnload());
            }
        }
    }

    @Test
    void recordingAndPlaybackExcludeEachOther() throws Exception {
        Path file = dir.resolve("excl.rec");
        Files.write(file, emptyUpdate(800, 600, 87));
        try (FakeSession s = FakeSession.open()) {
            assertEquals(1, s.video.screenRecordingStartCapture(dir.resolve("cap.rec").toString()));
            assertEquals(0, s.video.screenRecordingLoad(file.toString()), "armed recording");
            liveFrame(s, emptyUpdate(800, 600, 87));
            assertEquals(0, s.video.screenRecordingLoad(file.toString()), "running recording");
            assertEquals(1, s.video.screenRecordingStopCapture());
            liveFrame(s, emptyUpdate(800, 600, 87));
            assertEquals(1, s.video.screenRecordingLoad(file.toString()));
            assertEquals(0, s.video.screenRecordingStartCapture(dir.resolve("cap2.rec").toString()));
            assertEquals(1, s.video.screenRecordingUnload());
        }
    }

    @Test
    void unloadingWhileTheFrameLoopPlaysNeverBreaksIt() throws Exception {
        Path file = dir.resolve("loop.rec");
        byte[] many = new byte[0];
        for (int i = 0; i < 50; i++) many = cat(many, emptyUpdate(640 + i, 480, 87));
        Files.write(file, many);
        try (FakeSession s = FakeSession.open()) {
            s.bmc.drainInBackground();
            AtomicBoolean stop = new AtomicBoolean();
            AtomicReference<Throwable> failure = new AtomicReference<>();
            // The server keeps the live side busy with keep-alives.
            Thread server = new Thread(() -> {
                try {
                    while (!stop.get()) s.bmc.send(bytes(22, 0, 22, 0, 22, 0, 22, 0));
                } catch (Exception e) {
                    if (!stop.get()) failure.set(e);
                }
            });
            Thread loop = new Thread(() -> {
                try {
                    while (!stop.get()) {
                        s.video.runImage();
                        s.video.screenRecordingStop(); // rewind at once: always mid-file
                    }
                } catch (Throwable t) {
                    failure.set(t);
                }
            });
            server.start();
            loop.start();
            int loads = 0;
            s.video.resetFPS(); // keep-alives finish no frame: only played records count
            for (int i = 0; i < 300; i++) {
                if (s.video.screenRecordingLoad(file.toString()) == 1) loads++;
                // Let the loop get into the file before it goes away.
                int before = s.video.getFPS();
                for (int k = 0; k < 1_000_000 && s.video.getFPS() == before; k++) Thread.onSpinWait();
                s.video.screenRecordingUnload();
            }
            int played = s.video.getFPS();
            stop.set(true);
            s.bmc.disconnect(); // ends a live read the loop may be waiting in
            loop.join(30_000);
            server.join(30_000);
            assertEquals(null, failure.get());
            assertEquals(300, loads, "every load after an unload succeeds");
            assertTrue(played > 0, "the frame loop never played a record");
            assertEquals(0, s.video.screenRecordingUnload());
        }
    }
}
