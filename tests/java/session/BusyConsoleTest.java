package corvane.session;

import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.testsupport.Simulator;
import java.io.File;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicReference;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** A BMC that serves a second viewer only 1x1 updates: the session says so and stops. */
class BusyConsoleTest {
    @TempDir
    Path dir;

    @Test
    void aConsoleInUseEndsTheSessionWithItsReasonAndNoBusyLoop() throws Exception {
        try (Simulator sim = new Simulator("--boot-step-ms", "0", "--single-session", "--keepalive", "1")) {
            // The first viewer: a recording tool in a process of its own (one session per process).
            String jar = new File(ConsoleSession.class.getProtectionDomain().getCodeSource().getLocation().toURI()).getPath();
            ProcessBuilder pb = new ProcessBuilder(ProcessHandle.current().info().command().orElse("java"),
                    "-Djava.awt.headless=true", "-Dcorvane.library=" + System.getProperty("corvane.library"), "-jar", jar,
                    "record", "20", dir.resolve("first.rec").toString(), "--host", "127.0.0.1", "--port",
                    String.valueOf(sim.port), "--user", Simulator.USER).redirectErrorStream(true)
                    .redirectOutput(dir.resolve("first.log").toFile());
            pb.environment().put("CORVANE_PASSWORD", sim.password);
            Process first = pb.start();
            try {
                assertTrue(sim.awaitLog("login ok", 20000), "the first viewer did not log in");
                // Its log-in alone does not make it the console's viewer (that comes with its
                // first frame); a recorded frame does.
                Path rec = dir.resolve("first.rec");
                long until = System.currentTimeMillis() + 20000;
                while (!(Files.exists(rec) && Files.size(rec) > 0)
                        && System.currentTimeMillis() < until) Thread.sleep(50);
                assertTrue(Files.exists(rec) && Files.size(rec) > 0,
                        "the first viewer recorded nothing");
                ConsoleSession s = ConsoleSession.open("127.0.0.1", sim.port, Simulator.USER, sim.password.toCharArray());
                CountDownLatch lost = new CountDownLatch(1);
                AtomicReference<String> why = new AtomicReference<>();
                s.setEvents(new SessionEvents() {
                    @Override
                    public void sessionLost(int code, String message) {
                        why.set(message);
                        lost.countDown();
                    }
                });
                try {
                    s.startFrameLoop();
                    assertTrue(lost.await(15, TimeUnit.SECONDS), "a 1x1 console was taken for a session");
                    assertTrue(why.get().contains("console in use by another session"), why.get());
                    assertTrue(s.isBusy());
                    long end = System.currentTimeMillis() + 5000;
                    while (s.frameLoopRunning() && System.currentTimeMillis() < end) Thread.sleep(20);
                    assertFalse(s.frameLoopRunning(), "the frame loop keeps asking for 1x1 updates");
                    assertTrue(s.image() == null || s.width() != 1, "a 1x1 screen was shown");
                } finally {
                    s.stopFrameLoop(5000);
                    s.destroy();
                }
            } finally {
                first.destroy();
                first.waitFor(10, TimeUnit.SECONDS);
            }
        }
    }
}
