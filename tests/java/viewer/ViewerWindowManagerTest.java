package corvane.viewer;

import static corvane.viewer.WindowFixture.await;
import static corvane.viewer.WindowFixture.onEdt;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.awt.Point;
import java.awt.Rectangle;
import javax.swing.JFrame;
import javax.swing.SwingUtilities;
import org.junit.jupiter.api.Test;

/** The window under a real window manager, which places and decorates it (openbox in Xvfb). */
class ViewerWindowManagerTest {
    private static boolean at(JFrame f, java.util.function.Predicate<Rectangle> where) {
        try {
            return onEdt(() -> f.isShowing() && where.test(new Rectangle(f.getLocationOnScreen(), f.getSize())));
        } catch (Exception e) {
            throw new IllegalStateException(e);
        }
    }

    // Full screen takes the window off its place; leaving it puts the window back there,
    // not where the window manager or a fresh pack would put it.
    @Test
    void leavingFullScreenPutsTheWindowBackWhereItWas() throws Exception {
        assumeTrue(System.getProperty("corvane.windowmanager") != null,
                "needs a window manager (run by tests/e2e/viewer_window_manager.sh)");
        try (WindowFixture w = new WindowFixture(false, "--boot-step-ms", "0", "--size", "640x480")) {
            JFrame f = w.window.frame();
            Point place = new Point(230, 170);
            SwingUtilities.invokeAndWait(() -> f.setLocation(place));
            await(() -> at(f, r -> r.getLocation().equals(place)), 10000, "the window manager did not move the window");
            Rectangle screen = onEdt(() -> f.getGraphicsConfiguration().getBounds());
            SwingUtilities.invokeAndWait(() -> w.window.setFullScreen(true));
            await(() -> at(f, r -> r.equals(screen)), 10000, "not full screen");
            SwingUtilities.invokeAndWait(() -> w.window.setFullScreen(false));
            await(() -> at(f, r -> !r.equals(screen)), 10000, "still full screen");
            // The window manager may settle it in steps: wait for the last.
            Thread.sleep(500);
            assertEquals(place, onEdt(f::getLocationOnScreen), "the window's place after full screen");
        }
    }
}
