package corvane.viewer;

import corvane.input.HidKey;
import corvane.session.ConsoleSession;
import java.awt.Rectangle;
import java.awt.Robot;
import java.awt.Toolkit;
import java.awt.image.BufferedImage;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.util.Arrays;
import java.util.Locale;
import java.util.concurrent.atomic.AtomicLong;
import javax.swing.SwingUtilities;

/**
 * How long a change the BMC sends takes to appear in the window. Runs the viewer window in
 * this process, connected through a loopback relay that notes when the first byte of the
 * server's answer passes; the simulator's screen is static except for what a key changes
 * (a character typed on its login line, then removed again). A Robot polls the changed area
 * of the X screen.
 *
 * <p>Prints, over N changes, the median and 99th percentile of (a) server bytes to pixels on
 * the screen and (b) server bytes to the frame loop having decoded and copied the update,
 * and their ratio.
 *
 * <p>usage: LatencyBench HOST PORT USER CHANGES (password in CORVANE_PASSWORD)
 */
public final class LatencyBench {
    private LatencyBench() {}

    /** Relay that timestamps the first server-to-client chunk after arm(). */
    static final class Relay {
        final ServerSocket server;
        final AtomicLong armedAt = new AtomicLong();
        volatile long firstByte;

        Relay(String host, int port) throws IOException {
            server = new ServerSocket(0, 1, InetAddress.getLoopbackAddress());
            Thread t = new Thread(() -> {
                try {
                    Socket client = server.accept();
                    Socket bmc = new Socket(host, port);
                    client.setTcpNoDelay(true);
                    bmc.setTcpNoDelay(true);
                    pump(client.getInputStream(), bmc.getOutputStream(), false);
                    pump(bmc.getInputStream(), client.getOutputStream(), true);
                } catch (IOException e) {
                    System.err.println("relay: " + e);
                }
            }, "relay-accept");
            t.setDaemon(true);
            t.start();
        }

        void arm() {
            firstByte = 0;
            armedAt.set(1);
        }

        private void pump(InputStream in, OutputStream out, boolean fromServer) {
            Thread t = new Thread(() -> {
                byte[] buf = new byte[1 << 16];
                try {
                    int n;
                    while ((n = in.read(buf)) > 0) {
                        if (fromServer && armedAt.compareAndSet(1, 0)) firstByte = System.nanoTime();
                        out.write(buf, 0, n);
                        out.flush();
                    }
                } catch (IOException ignored) {
                    // connection ended
                }
                try {
                    out.close();
                } catch (IOException ignored) {
                    // already closed
                }
            }, fromServer ? "relay-down" : "relay-up");
            t.setDaemon(true);
            t.start();
        }
    }

    private static int[] grab(Robot r, Rectangle area) {
        BufferedImage img = r.createScreenCapture(area);
        return img.getRGB(0, 0, area.width, area.height, null, 0, area.width);
    }

    /** Bounding box of the topmost changed rows (the status bar below changes on its own). */
    private static Rectangle changedArea(int[] a, int[] b, Rectangle area) {
        int x0 = Integer.MAX_VALUE, y0 = Integer.MAX_VALUE, x1 = -1, y1 = -1;
        int top = -1;
        for (int i = 0; i < a.length; i++) {
            if (a[i] != b[i]) {
                int x = i % area.width, y = i / area.width;
                if (top < 0) top = y;
                if (y > top + 32) break;
                x0 = Math.min(x0, x);
                y0 = Math.min(y0, y);
                x1 = Math.max(x1, x);
                y1 = Math.max(y1, y);
            }
        }
        return x1 < 0 ? null : new Rectangle(area.x + x0, area.y + y0, x1 - x0 + 1, y1 - y0 + 1);
    }

    private static double ms(long ns) {
        return ns / 1e6;
    }

    private static double pct(long[] v, double p) {
        long[] s = v.clone();
        Arrays.sort(s);
        return ms(s[Math.min(s.length - 1, (int) Math.ceil(p * s.length) - 1)]);
    }

    public static void main(String[] a) throws Exception {
        String host = a[0];
        int port = Integer.parseInt(a[1]);
        String user = a[2];
        int changes = Integer.parseInt(a[3]);
        Relay relay = new Relay(host, port);
        char[] pw = System.getenv("CORVANE_PASSWORD").toCharArray();
        ConsoleSession s = ConsoleSession.open("127.0.0.1", relay.server.getLocalPort(), user, pw);
        SwingUtilities.invokeAndWait(() -> new ViewerWindow(s, "latency", false).show());
        long end = System.currentTimeMillis() + 20000;
        while (s.framesDecoded() < 1 && System.currentTimeMillis() < end) Thread.sleep(20);
        Thread.sleep(1500);
        Robot robot = new Robot();
        Rectangle screen = new Rectangle(Toolkit.getDefaultToolkit().getScreenSize());
        HidKey x = HidKey.forName("x"), back = HidKey.forName("backspace");

        // Find where a typed character shows: both the character and its removal change it.
        int[] before = grab(robot, screen);
        s.combo(x);
        Thread.sleep(700);
        int[] typed = grab(robot, screen);
        Rectangle area = changedArea(before, typed, screen);
        s.combo(back);
        Thread.sleep(700);
        if (area == null) {
            System.out.println("latency: a typed key changed nothing on the screen");
            System.exit(1);
        }
        Rectangle removed = changedArea(typed, grab(robot, screen), screen);
        if (removed != null) area = area.union(removed);
        System.out.println("  measuring the area " + area);

        long[] shown = new long[changes], decoded = new long[changes];
        int missed = 0;
        for (int i = 0; i < changes; i++) {
            int[] base = grab(robot, area);
            long frameBefore = s.lastFrameNanos();
            relay.arm();
            s.combo(i % 2 == 0 ? x : back);
            long deadline = System.nanoTime() + 2_000_000_000L;
            long t1 = 0;
            while (System.nanoTime() < deadline) {
                if (!Arrays.equals(base, grab(robot, area))) {
                    t1 = System.nanoTime();
                    break;
                }
                // The Robot and the painting share the toolkit lock: leave it free between polls.
                java.util.concurrent.locks.LockSupport.parkNanos(100_000);
            }
            long t0 = relay.firstByte;
            long tf = s.lastFrameNanos();
            if (t1 == 0 || t0 == 0 || tf == frameBefore) {
                if (missed < 5) {
                    System.out.println("  retry: shown=" + (t1 != 0) + " bytes=" + (t0 != 0) + " decoded=" + (tf != frameBefore));
                }
                missed++;
                i--;
                if (missed > 20 + changes / 10) break;
                Thread.sleep(50);
                continue;
            }
            shown[i] = t1 - t0;
            decoded[i] = tf - t0;
            Thread.sleep(15);
        }
        if (missed > 20 + changes / 10) {
            System.out.println("latency: changes did not reach the window (" + missed + " missed)");
            System.exit(1);
        }
        double shownMed = pct(shown, 0.5), decMed = pct(decoded, 0.5);
        System.out.printf(Locale.ROOT, "latency over %d changes of a %dx%d area (encoding %d):%n", changes,
                area.width, area.height, s.encoding());
        System.out.printf(Locale.ROOT, "  server bytes -> window shows it:   median %.3f ms  p99 %.3f ms%n",
                shownMed, pct(shown, 0.99));
        System.out.printf(Locale.ROOT, "  server bytes -> frame loop decoded: median %.3f ms  p99 %.3f ms%n",
                decMed, pct(decoded, 0.99));
        System.out.printf(Locale.ROOT, "  ratio window/decode (median): %.2f%n", shownMed / Math.max(decMed, 1e-6));
        System.out.println("  retries: " + missed);
        System.exit(0);
    }
}
