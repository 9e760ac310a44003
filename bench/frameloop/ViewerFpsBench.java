package corvane.bench;

import corvane.session.ConsoleSession;
import corvane.viewer.ViewerWindow;
import java.awt.Component;
import java.awt.Container;
import java.awt.Rectangle;
import javax.swing.JComponent;
import javax.swing.JScrollPane;
import javax.swing.SwingUtilities;

/**
 * The console window's frame rate, paint included, next to the decode-only ceiling of the
 * same stream: the simulator serves full-motion frames (every block changes in every update);
 * first runImage alone in a loop (callbacks only note the blocks), into one frame buffer and
 * into the images in X shared memory as the viewer decodes (the faster of the two is the
 * ceiling), then the viewer window at 1:1 with its own frame loop, counting frames that
 * reached the X server: as the viewer runs (the library decodes each frame straight into an
 * image in X shared memory, which the X server puts on the window); then with the frame loop
 * converting each frame from one frame buffer into such an image (corvane.displayFrames=false),
 * and the same with two frame buffers in turn and the conversion beside the next decode
 * (corvane.frameBuffers=2); then with Java images that Java2D paints
 * (corvane.sharedScreen=false), with one frame buffer and with two; last, with the frame loop
 * stopped, how often the window can paint a whole frame at all (as the viewer runs): the
 * painting's own ceiling.
 *
 * <p>Arguments: --port N --user NAME [--seconds S] [--reps N]; password from BMCSIM_PASSWORD.
 * Prints one line per repetition and a "ratio" line with medians.
 */
public final class ViewerFpsBench {
    private ViewerFpsBench() {}

    // The viewer's way (frames decoded into images in shared memory) and the others.
    private enum Way {
        VIEWER("viewer", true, true, 1),
        SHARED_COPIED("shared_copied", true, false, 1),
        SHARED_TWO_BUFFERS("shared_two_buffers", true, false, 2),
        JAVA2D("java2d", false, false, 1),
        JAVA2D_TWO_BUFFERS("java2d_two_buffers", false, false, 2);

        final String label;
        final boolean shared;
        final boolean display;
        final int buffers;

        Way(String label, boolean shared, boolean display, int buffers) {
            this.label = label;
            this.shared = shared;
            this.display = display;
            this.buffers = buffers;
        }
    }

    private static ConsoleSession open(int port, String user, Way way) throws Exception {
        if (!way.shared) System.setProperty("corvane.sharedScreen", "false");
        if (!way.display) System.setProperty("corvane.displayFrames", "false");
        System.setProperty("corvane.frameBuffers", String.valueOf(way.buffers));
        try {
            return ConsoleSession.open("127.0.0.1", port, user, System.getenv("BMCSIM_PASSWORD").toCharArray());
        } finally {
            System.clearProperty("corvane.frameBuffers");
            System.clearProperty("corvane.sharedScreen");
            System.clearProperty("corvane.displayFrames");
        }
    }

    // The decoder's own rate into one frame buffer (JAVA2D) or into the shared images (VIEWER).
    private static double decodeOnly(int port, String user, double seconds, Way way) throws Exception {
        ConsoleSession s = open(port, user, way);
        try {
            s.video().refresh();
            s.video().updateImage();
            long warm = System.nanoTime() + 1_000_000_000L;
            while (System.nanoTime() < warm) s.video().runImage();
            int before = s.video().getFPS();
            long t0 = System.nanoTime(), end = t0 + (long) (seconds * 1e9);
            while (System.nanoTime() < end) s.video().runImage();
            double dt = (System.nanoTime() - t0) / 1e9;
            return (s.video().getFPS() - before) / dt;
        } finally {
            s.destroy();
        }
    }

    private static double[] window(int port, String user, double seconds, Way way) throws Exception {
        ConsoleSession s = open(port, user, way);
        ViewerWindow[] w = new ViewerWindow[1];
        SwingUtilities.invokeAndWait(() -> {
            w[0] = new ViewerWindow(s, "corvane-bench", false);
            w[0].show();
        });
        Thread.sleep(1500);
        long p0 = w[0].framesPainted(), d0 = s.framesDecoded();
        long t0 = System.nanoTime();
        Thread.sleep((long) (seconds * 1000));
        double dt = (System.nanoTime() - t0) / 1e9;
        double painted = (w[0].framesPainted() - p0) / dt, decoded = (s.framesDecoded() - d0) / dt;
        SwingUtilities.invokeAndWait(() -> w[0].dispose());
        s.stopFrameLoop(3000);
        s.destroy();
        return new double[] {painted, decoded};
    }

    // Whole-frame paints per second of a window whose frame loop has stopped: the viewer's
    // own paint of the same finished frame, back to back on the event thread.
    private static double paintOnly(int port, String user, double seconds) throws Exception {
        ConsoleSession s = open(port, user, Way.VIEWER);
        ViewerWindow[] w = new ViewerWindow[1];
        SwingUtilities.invokeAndWait(() -> {
            w[0] = new ViewerWindow(s, "corvane-bench", false);
            w[0].show();
        });
        Thread.sleep(1500);
        s.stopFrameLoop(3000);
        double[] rate = new double[1];
        SwingUtilities.invokeAndWait(() -> {
            JComponent screen = (JComponent) findScroll(w[0].frame().getContentPane()).getViewport().getView();
            Rectangle all = new Rectangle(0, 0, screen.getWidth(), screen.getHeight());
            long n = 0, t0 = System.nanoTime(), end = t0 + (long) (seconds * 1e9);
            while (System.nanoTime() < end) {
                screen.paintImmediately(all);
                n++;
            }
            rate[0] = n / ((System.nanoTime() - t0) / 1e9);
            w[0].dispose();
        });
        s.destroy();
        return rate[0];
    }

    private static JScrollPane findScroll(Container c) {
        for (Component k : c.getComponents()) {
            if (k instanceof JScrollPane) return (JScrollPane) k;
            if (k instanceof Container) {
                JScrollPane f = findScroll((Container) k);
                if (f != null) return f;
            }
        }
        return null;
    }

    private static double median(double[] v) {
        double[] c = v.clone();
        java.util.Arrays.sort(c);
        return c.length % 2 == 1 ? c[c.length / 2] : (c[c.length / 2 - 1] + c[c.length / 2]) / 2;
    }

    public static void main(String[] args) throws Exception {
        ViewerWindow.preferFastPainting(); // as the viewer command does
        int port = 0, reps = 3;
        String user = null;
        double seconds = 5;
        for (int i = 0; i + 1 < args.length; i += 2) {
            switch (args[i]) {
                case "--port" -> port = Integer.parseInt(args[i + 1]);
                case "--user" -> user = args[i + 1];
                case "--seconds" -> seconds = Double.parseDouble(args[i + 1]);
                case "--reps" -> reps = Integer.parseInt(args[i + 1]);
                default -> throw new IllegalArgumentException("unknown option " + args[i]);
            }
        }
        Way[] others = {Way.SHARED_COPIED, Way.SHARED_TWO_BUFFERS, Way.JAVA2D, Way.JAVA2D_TWO_BUFFERS};
        double[] ceil = new double[reps], painted = new double[reps], decoded = new double[reps], paint = new double[reps];
        double[] ceilFrame = new double[reps], ceilImages = new double[reps];
        double[][] other = new double[others.length][reps];
        for (int r = 0; r < reps; r++) {
            ceilFrame[r] = decodeOnly(port, user, seconds, Way.JAVA2D);
            ceilImages[r] = decodeOnly(port, user, seconds, Way.VIEWER);
            ceil[r] = Math.max(ceilFrame[r], ceilImages[r]);
            double[] v = window(port, user, seconds, Way.VIEWER);
            painted[r] = v[0];
            decoded[r] = v[1];
            StringBuilder line = new StringBuilder();
            for (int k = 0; k < others.length; k++) {
                other[k][r] = window(port, user, seconds, others[k])[0];
                line.append(String.format(java.util.Locale.ROOT, " %s_painted_fps=%.1f", others[k].label, other[k][r]));
            }
            paint[r] = paintOnly(port, user, seconds);
            System.out.printf(java.util.Locale.ROOT, "rep=%d decode_only_fps=%.1f (frame_buffer=%.1f images=%.1f)"
                    + " window_painted_fps=%.1f window_decoded_fps=%.1f%s paint_only_fps=%.1f%n", r, ceil[r], ceilFrame[r],
                    ceilImages[r], painted[r], decoded[r], line, paint[r]);
        }
        // Each repetition's window runs moments after its ceiling: the median of those ratios
        // is what counts on a machine whose speed drifts.
        double[] ratio = new double[reps];
        for (int r = 0; r < reps; r++) ratio[r] = painted[r] / ceil[r];
        StringBuilder ratios = new StringBuilder();
        for (int k = 0; k < others.length; k++) {
            double[] q = new double[reps];
            for (int r = 0; r < reps; r++) q[r] = other[k][r] / ceil[r];
            ratios.append(String.format(java.util.Locale.ROOT, " %s_ratio=%.3f", others[k].label, median(q)));
        }
        System.out.printf(java.util.Locale.ROOT,
                "ratio painted/decode_only=%.3f (goal >= 0.80; median per repetition) painted_fps=%.1f decode_only_fps=%.1f"
                        + " window_decoded_fps=%.1f%s paint_only_fps=%.1f%n",
                median(ratio), median(painted), median(ceil), median(decoded), ratios, median(paint));
        System.exit(0);
    }
}
