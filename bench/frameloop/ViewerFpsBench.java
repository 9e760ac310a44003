package corvane.bench;

import corvane.viewer.ConsoleSession;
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
 * first runImage alone in a loop (callbacks only note the blocks, one frame buffer), then the
 * viewer window at 1:1 with its own frame loop, counting frames that reached the X server:
 * as the viewer runs (one frame buffer, the copy on the frame loop's thread), then with two
 * frame buffers in turn and the copy beside the next decode (corvane.frameBuffers=2); last,
 * with the frame loop stopped, how often the window can paint a whole frame at all: the
 * painting's own ceiling (the image into the X server's shared memory, then the server's
 * copy, one after the other).
 *
 * <p>Arguments: --port N --user NAME [--seconds S] [--reps N]; password from BMCSIM_PASSWORD.
 * Prints one line per repetition and a "ratio" line with medians.
 */
public final class ViewerFpsBench {
    private ViewerFpsBench() {}

    // buffers: 1 for one frame buffer, copied on the frame loop's thread (the viewer's
    // default); 2 for frames taking turns between two, copied beside the next decode.
    private static ConsoleSession open(int port, String user, int buffers) throws Exception {
        System.setProperty("corvane.frameBuffers", String.valueOf(buffers));
        try {
            return ConsoleSession.open("127.0.0.1", port, user, System.getenv("BMCSIM_PASSWORD").toCharArray());
        } finally {
            System.clearProperty("corvane.frameBuffers");
        }
    }

    // The ceiling: the decoder's own rate, with the one buffer it is fastest with.
    private static double decodeOnly(int port, String user, double seconds) throws Exception {
        ConsoleSession s = open(port, user, 1);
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

    private static double[] window(int port, String user, double seconds, int buffers) throws Exception {
        ConsoleSession s = open(port, user, buffers);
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
        ConsoleSession s = open(port, user, 1);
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
        double[] ceil = new double[reps], painted = new double[reps], decoded = new double[reps], two = new double[reps],
                paint = new double[reps];
        for (int r = 0; r < reps; r++) {
            ceil[r] = decodeOnly(port, user, seconds);
            double[] v = window(port, user, seconds, 1);
            painted[r] = v[0];
            decoded[r] = v[1];
            two[r] = window(port, user, seconds, 2)[0];
            paint[r] = paintOnly(port, user, seconds);
            System.out.printf(java.util.Locale.ROOT, "rep=%d decode_only_fps=%.1f window_painted_fps=%.1f window_decoded_fps=%.1f"
                    + " two_buffers_painted_fps=%.1f paint_only_fps=%.1f%n", r, ceil[r], painted[r], decoded[r], two[r], paint[r]);
        }
        // Each repetition's window runs moments after its ceiling: the median of those ratios
        // is what counts on a machine whose speed drifts.
        double[] ratio = new double[reps], twoRatio = new double[reps];
        for (int r = 0; r < reps; r++) {
            ratio[r] = painted[r] / ceil[r];
            twoRatio[r] = two[r] / ceil[r];
        }
        System.out.printf(java.util.Locale.ROOT,
                "ratio painted/decode_only=%.3f (goal >= 0.80; median per repetition) painted_fps=%.1f decode_only_fps=%.1f"
                        + " window_decoded_fps=%.1f two_buffers_ratio=%.3f paint_only_fps=%.1f%n",
                median(ratio), median(painted), median(ceil), median(decoded), median(twoRatio), median(paint));
        System.exit(0);
    }
}
