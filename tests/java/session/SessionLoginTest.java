package corvane.session;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.testsupport.Simulator;
import java.awt.image.BufferedImage;
import java.net.ServerSocket;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/** The session wrapper against the real library and simulator, in one JVM. */
class SessionLoginTest {
    private static void awaitFrames(ConsoleSession s, long n) throws InterruptedException {
        long end = System.currentTimeMillis() + 20000;
        while (s.framesDecoded() < n && !s.isLost() && System.currentTimeMillis() < end) Thread.sleep(10);
    }

    @Test
    void failuresSayWhatHappenedAndWipeThePassword() throws Exception {
        try (Simulator sim = new Simulator("--boot-step-ms", "0")) {
            char[] wrong = "not-the-password".toCharArray();
            ConsoleSession.LoginException e = assertThrows(ConsoleSession.LoginException.class,
                    () -> ConsoleSession.open("127.0.0.1", sim.port, Simulator.USER, wrong));
            assertEquals(ConsoleSession.EXIT_LOGIN_REFUSED, e.exitCode);
            assertTrue(e.getMessage().contains("login refused"), e.getMessage());
            assertArrayEquals(new char[wrong.length], wrong);
        }
        int closed;
        try (ServerSocket s = new ServerSocket(0)) {
            closed = s.getLocalPort();
        }
        char[] pw = "x".toCharArray();
        ConsoleSession.LoginException e = assertThrows(ConsoleSession.LoginException.class,
                () -> ConsoleSession.open("127.0.0.1", closed, "u", pw));
        assertEquals(ConsoleSession.EXIT_UNREACHABLE, e.exitCode);
        assertTrue(e.getMessage().contains("connection refused"), e.getMessage());
        assertArrayEquals(new char[1], pw);
        // Names are resolved before the library sees them, so its 51-byte limit never applies
        // to a name: a long one is looked up like any other.
        String longHost = "h".repeat(52) + ".invalid";
        e = assertThrows(ConsoleSession.LoginException.class, () -> ConsoleSession.open(longHost, 1, "u", new char[1]));
        assertEquals(ConsoleSession.EXIT_UNREACHABLE, e.exitCode);
        assertTrue(e.getMessage().contains("unknown host"), e.getMessage());
    }

    @Test
    void sessionDeliversConfigurationFramesAndTheImage() throws Exception {
        try (Simulator sim = new Simulator("--boot-step-ms", "0", "--session-id", "77", "--viewer-config", "0a0b0c0d",
                "--size", "800x600")) {
            char[] pw = sim.password.toCharArray();
            ConsoleSession s = ConsoleSession.open("127.0.0.1", sim.port, Simulator.USER, pw);
            try {
                assertArrayEquals(new char[pw.length], pw);
                assertEquals(77, s.sessionId());
                assertArrayEquals(new byte[] {0x0a, 0x0b, 0x0c, 0x0d}, s.viewerConfig());
                // A second session in the same process is refused: the library holds one.
                assertThrows(ConsoleSession.LoginException.class,
                        () -> ConsoleSession.open("127.0.0.1", sim.port, Simulator.USER, sim.password.toCharArray()));
                s.startFrameLoop();
                awaitFrames(s, 3);
                assertTrue(s.framesDecoded() >= 3, "frames: " + s.framesDecoded());
                BufferedImage img = s.snapshot();
                assertNotNull(img);
                assertEquals(800, img.getWidth());
                assertEquals(600, img.getHeight());
                s.type("ok");
                assertTrue(sim.awaitLog("key down=1 key=0x00000012 'o'", 5000), String.join("\n", sim.log()));
                s.mouse(799, 599, 4, 0);
                assertTrue(sim.awaitLog("buttons=0x04 x=799 y=599", 5000));
            } finally {
                // The simulator's moving screen keeps the loop from waiting long in a read.
                assertTrue(s.stopFrameLoop(10000), "frame loop did not stop");
                s.destroy();
            }
        }
    }

    // Overlay modes defer every decode to the end of the frame, where the library reports no
    // outcome; mode 1 also makes the frame loop hand the frame back unfinished.
    // A size no other session of this JVM has: the library reports a size only when it changes.
    @ParameterizedTest
    @ValueSource(strings = {"1", "2"})
    void overlayModeFramesCountAsDecoded(String overlay) throws Exception {
        try (Simulator sim = new Simulator("--boot-step-ms", "0", "--encoding", "ast2100", "--cursor", "--overlay",
                overlay, "--size", (overlay.equals("1") ? "624x464" : "608x448"), "--keepalive", "1")) {
            ConsoleSession s = ConsoleSession.open("127.0.0.1", sim.port, Simulator.USER, sim.password.toCharArray());
            try {
                s.startFrameLoop();
                awaitFrames(s, 3);
                assertTrue(s.framesDecoded() >= 3, "frames: " + s.framesDecoded() + " finished: " + s.framesFinished());
                assertNotNull(s.snapshot());
                assertTrue(s.cursorRecord() != null && s.cursorRecord().state == Integer.parseInt(overlay),
                        "cursor record of the overlay mode");
            } finally {
                assertTrue(s.stopFrameLoop(10000), "frame loop did not stop");
                s.destroy();
            }
        }
    }
}
