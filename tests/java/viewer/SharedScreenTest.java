package corvane.viewer;

import static corvane.viewer.WindowFixture.await;
import static corvane.viewer.WindowFixture.onEdt;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.session.ConsoleSession;
import java.awt.Component;
import java.awt.Point;
import java.awt.Rectangle;
import java.awt.image.BufferedImage;
import java.io.File;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.stream.Stream;
import javax.swing.JComponent;
import javax.swing.JViewport;
import javax.swing.SwingUtilities;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The window at 1:1 shows exactly the decoded frame, decoded straight into X shared memory
 * (AST2100), converted into it from the frame buffer (both pixel layouts) or shown through
 * Java2D, and nothing of it outside the viewport when the window is smaller than the screen
 * and scrolled.
 */
class SharedScreenTest {
    // size: the simulator's --size list; with two sizes the screen switches to the second
    // once the first is complete, and the window must show the frame at the new size.
    record Case(String name, String encoding, boolean shared, int viewWidth, int scrollX, int scrollY, String size,
            String subsampling) {
        Case(String name, String encoding, boolean shared, int viewWidth, int scrollX, int scrollY) {
            this(name, encoding, shared, viewWidth, scrollX, scrollY, "1024x768", "444");
        }

        @Override
        public String toString() {
            return name;
        }
    }

    static Stream<Case> cases() {
        return Stream.of(
                new Case("AST2100 (byte 0 unused) through shared memory", "ast2100", true, 0, 0, 0),
                new Case("encoding 88 (byte 3 unused) through shared memory", "astjpeg", true, 0, 0, 0),
                new Case("AST2100 scrolled in a small window", "ast2100", true, 500, 137, 61),
                new Case("AST2100 scrolled, through Java2D", "ast2100", false, 500, 137, 61),
                // Rows of 1008 pixels for a screen 1000 wide: the image is put at its stride.
                new Case("AST2100 4:2:0 with padded rows through shared memory", "ast2100", true, 0, 0, 0, "1000x750", "420"),
                new Case("AST2100 4:2:0 with padded rows, scrolled", "ast2100", true, 520, 201, 77, "1000x750", "420"),
                new Case("AST2100 4:2:0 after the size changes", "ast2100", true, 0, 0, 0, "800x600,1000x750", "420"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("cases")
    void windowShowsTheDecodedFrameInsideTheViewportOnly(Case c, @TempDir Path dump) throws Exception {
        WindowFixture.assumeDisplay();
        System.setProperty("corvane.sharedScreen", String.valueOf(c.shared));
        WindowFixture w;
        try {
            java.util.List<String> args = new java.util.ArrayList<>(java.util.List.of("--boot-step-ms", "0", "--size", c.size,
                    "--encoding", c.encoding, "--dump", dump.toString()));
            if (c.encoding.equals("ast2100")) args.addAll(java.util.List.of("--enc-opt", "subsampling=" + c.subsampling));
            w = new WindowFixture(false, args.toArray(new String[0]));
        } finally {
            System.clearProperty("corvane.sharedScreen");
        }
        try (w) {
            ConsoleSession s = ViewerWindowTest.sessionOf(w);
            await(s::screenComplete, 15000, "no whole screen decoded");
            if (c.size.contains(",")) {
                int newWidth = Integer.parseInt(c.size.substring(c.size.indexOf(',') + 1, c.size.lastIndexOf('x')));
                w.sim.nextSize();
                await(() -> s.width() == newWidth && s.screenComplete(), 15000, "no whole screen at the new size");
            }
            w.choose("View/1:1");
            JComponent screen = (JComponent) w.screen();
            if (c.viewWidth > 0) {
                SwingUtilities.invokeAndWait(() -> {
                    w.window.frame().setSize(c.viewWidth, c.viewWidth * 3 / 4);
                    w.window.frame().validate();
                    ((JViewport) screen.getParent()).setViewPosition(new Point(c.scrollX, c.scrollY));
                });
            }
            int[] frame;
            int width = s.width();
            Rectangle[] shown = new Rectangle[1];
            Rectangle[] status = new Rectangle[1];
            Point[] at = new Point[1];
            long end = System.currentTimeMillis() + 10000;
            int wrong;
            do {
                // The clock changes the screen once a second: compare with a frame that stayed
                // the same over the capture, read from the frame buffer on a path of its own.
                int[] before = s.newestFrameForTest();
                w.robot.waitForIdle();
                SwingUtilities.invokeAndWait(() -> {
                    screen.paintImmediately(screen.getVisibleRect());
                    shown[0] = screen.getVisibleRect();
                    at[0] = screen.getLocationOnScreen();
                    Component st = WindowFixture.find(w.window.frame().getContentPane(), "status");
                    Point sp = st.getLocationOnScreen();
                    status[0] = new Rectangle(sp.x, sp.y, st.getWidth(), st.getHeight());
                });
                Rectangle v = shown[0];
                BufferedImage got = w.robot.createScreenCapture(new Rectangle(at[0].x + v.x, at[0].y + v.y, v.width, v.height));
                BufferedImage snap = s.snapshot();
                frame = s.newestFrameForTest();
                wrong = java.util.Arrays.equals(before, frame) ? 0 : -1;
                for (int i = 0; i < frame.length && wrong >= 0; i++) {
                    if ((snap.getRGB(i % width, i / width) & 0xFFFFFF) != frame[i]) wrong++;
                }
                for (int y = 0; y < v.height && wrong >= 0; y++) {
                    for (int x = 0; x < v.width; x++) {
                        if ((got.getRGB(x, y) & 0xFFFFFF) != frame[(v.y + y) * width + v.x + x]) wrong++;
                    }
                }
            } while (wrong != 0 && System.currentTimeMillis() < end);
            assertEquals(0, wrong, "pixels of " + shown[0] + " (or of the snapshot) not as decoded");
            // And as the simulator drew it, within the format's loss: the colours in the right
            // bytes (each session reads its own encoding, also at the size of the one before).
            File last;
            try (Stream<Path> files = Files.list(dump)) {
                last = files.filter(f -> f.toString().endsWith(".ppm"))
                        .max(java.util.Comparator.comparingLong(f -> f.toFile().lastModified())).orElseThrow().toFile();
            }
            BufferedImage drawn = ImageCheck.read(last.getPath());
            int[] screenPixels = frame;
            BufferedImage decoded = new BufferedImage(width, s.height(), BufferedImage.TYPE_INT_RGB);
            decoded.setRGB(0, 0, width, s.height(), screenPixels, 0, width);
            double match = ImageCheck.match(decoded, drawn, 0, 0, 48, 3);
            assertTrue(match > 0.97, "decoded frame matches the simulator's picture at " + match);
            if (c.viewWidth > 0) {
                // The screen goes on past the viewport: the status line must not show it.
                Rectangle st = status[0];
                BufferedImage got = w.robot.createScreenCapture(st);
                int same = 0, n = 0;
                for (int y = 0; y < st.height; y++) {
                    for (int x = 0; x < st.width; x++) {
                        int rx = st.x + x - at[0].x, ry = st.y + y - at[0].y;
                        if (rx < 0 || ry < 0 || rx >= width || ry >= s.height()) continue;
                        n++;
                        if ((got.getRGB(x, y) & 0xFFFFFF) == frame[ry * width + rx]) same++;
                    }
                }
                assertTrue(n > 0 && same < n / 4, same + " of " + n + " status-line pixels show the screen under them");
            }
            assertEquals(c.shared, onEdt(w.window::sharedScreenShown), "shown through shared memory");
        }
    }

}
