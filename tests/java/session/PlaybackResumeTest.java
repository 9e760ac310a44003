package corvane.session;

import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.testsupport.Simulator;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/** After a playback, whether it ran to its end or was stopped, the live screen comes back. */
class PlaybackResumeTest {
    @TempDir
    Path dir;

    private static boolean awaitFrames(ConsoleSession s, long n) throws InterruptedException {
        long end = System.currentTimeMillis() + 20000;
        while (s.framesDecoded() < n && !s.isLost() && System.currentTimeMillis() < end) Thread.sleep(10);
        return s.framesDecoded() >= n;
    }

    private static long requests(Simulator sim) {
        return sim.log().stream().filter(l -> l.contains("update-request")).count();
    }

    @ParameterizedTest
    @ValueSource(strings = {"played to its end", "stopped by hand"})
    void liveVideoResumes(String how) throws Exception {
        boolean byHand = how.startsWith("stopped");
        try (Simulator sim = new Simulator("--boot-step-ms", "0", "--size", byHand ? "656x496" : "672x512",
                "--keepalive", "1", "--log-updates")) {
            ConsoleSession s = ConsoleSession.open("127.0.0.1", sim.port, Simulator.USER, sim.password.toCharArray());
            CountDownLatch ended = new CountDownLatch(1);
            s.setEvents(new SessionEvents() {
                @Override
                public void playbackEnded(int code, String message) {
                    ended.countDown();
                }
            });
            try {
                s.startFrameLoop();
                assertTrue(awaitFrames(s, 5), "no live frames");
                Path rec = dir.resolve("r.rec");
                assertTrue(s.startRecording(rec.toString()));
                assertTrue(awaitFrames(s, s.framesDecoded() + 6));
                long stopEnd = System.currentTimeMillis() + 5000;
                while (!s.stopRecording() && System.currentTimeMillis() < stopEnd) Thread.sleep(10);
                assertTrue(awaitFrames(s, s.framesDecoded() + 2));
                assertTrue(Files.size(rec) > 0);

                s.setPlaybackFrameDelay(byHand ? 2000 : 0);
                assertTrue(s.startPlayback(rec.toString()));
                if (byHand) {
                    Thread.sleep(300);
                    s.stopPlayback();
                }
                assertTrue(ended.await(20, TimeUnit.SECONDS), "playback did not end");
                long frames = s.framesDecoded(), reqs = requests(sim);
                assertTrue(awaitFrames(s, frames + 5), "live frames after the playback: " + (s.framesDecoded() - frames));
                assertTrue(requests(sim) > reqs, "no update request reached the BMC after the playback");
                // Refresh asks for a whole screen again.
                long full = sim.log().stream().filter(l -> l.contains("update-request") && l.contains("incremental=0")).count();
                s.video().refresh();
                long end = System.currentTimeMillis() + 10000;
                while (System.currentTimeMillis() < end && sim.log().stream()
                        .filter(l -> l.contains("update-request") && l.contains("incremental=0")).count() == full) {
                    Thread.sleep(20);
                }
                assertTrue(sim.log().stream().filter(l -> l.contains("update-request") && l.contains("incremental=0")).count() > full,
                        "Refresh sent no full update request");
            } finally {
                assertTrue(s.stopFrameLoop(10000), "frame loop did not stop");
                s.destroy();
            }
        }
    }
}
