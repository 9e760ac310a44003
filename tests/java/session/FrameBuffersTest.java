package corvane.session;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.testsupport.Simulator;
import java.awt.image.BufferedImage;
import java.awt.image.DataBufferInt;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * A live AST2100 session whose screen changes in part with every update: once the frame loop
 * stops, the session's image is the newest frame, whether frames reach it through one frame
 * buffer copied on the frame loop or through two in turn copied beside the next decode (or,
 * when the caller runs the steps itself, after each one).
 */
class FrameBuffersTest {
    // Sizes no other session of this JVM has: the library reports a size only when it changes.
    @ParameterizedTest(name = "{0} buffer(s), {1}, own loop {3}")
    @CsvSource({"1, 444, 720x400, true", "2, 444, 736x416, true", "2, 420, 752x432, true", "2, 444, 768x448, false"})
    void imageIsTheNewestFrame(String buffers, String subsampling, String size, boolean loop) throws Exception {
        try (Simulator sim = new Simulator("--boot-step-ms", "0", "--encoding", "ast2100", "--enc-opt",
                "subsampling=" + subsampling, "--size", size, "--keepalive", "1")) {
            System.setProperty("corvane.frameBuffers", buffers);
            ConsoleSession s;
            try {
                s = ConsoleSession.open("127.0.0.1", sim.port, Simulator.USER, sim.password.toCharArray());
            } finally {
                System.clearProperty("corvane.frameBuffers");
            }
            try {
                assertEquals(buffers.equals("2"), s.twoFrameBuffersForTest());
                long end = System.currentTimeMillis() + 20000;
                if (loop) {
                    s.startFrameLoop();
                    while (s.framesDecoded() < 40 && !s.isLost() && System.currentTimeMillis() < end) Thread.sleep(10);
                    assertTrue(s.stopFrameLoop(10000), "frame loop did not stop");
                } else {
                    // Ends where the second buffer holds the newest frame, the one the first does not.
                    s.requestFullUpdate();
                    while ((s.framesDecoded() < 40 || s.frontFrameForTest() != 1) && System.currentTimeMillis() < end
                            && s.runOnce()) {}
                    assertEquals(1, s.frontFrameForTest());
                }
                assertFalse(s.isLost(), "session lost");
                assertTrue(s.framesDecoded() >= 40, "frames: " + s.framesDecoded());
                BufferedImage img = s.snapshot();
                int[] shown = ((DataBufferInt) img.getRaster().getDataBuffer()).getData();
                assertArrayEquals(s.newestFrameForTest(), shown);
            } finally {
                s.destroy();
            }
        }
    }
}
