package corvane.input.test;

import corvane.ui.RemoteVideo;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * Keys and pointer events typed from several threads at once, and what the simulator must log
 * for them. Every value encodes its thread and sequence number, so a lost, repeated, reordered
 * or torn message shows up as a difference in one thread's list.
 */
final class Traffic {
    static final Pattern KEY = Pattern.compile(" key down=(\\d+) key=0x([0-9a-f]{8})");
    static final Pattern POINTER = Pattern.compile(" pointer encrypted=(\\d) buttons=0x([0-9a-f]{2}) x=(-?\\d+) y=(-?\\d+)");

    final int threads, perThread;
    final boolean pointer;

    Traffic(int threads, int perThread, boolean pointer) {
        if (threads > 9 || perThread > 1000) throw new IllegalArgumentException("values would overlap");
        this.threads = threads;
        this.perThread = perThread;
        this.pointer = pointer;
    }

    // Far above the lock-key usages (57, 71, 83), which would need an X display.
    static int key(int t, int seq) {
        return 0x100000 * (t + 1) + seq;
    }

    static int x(int t, int seq) {
        return 1000 * (t + 1) + seq;
    }

    static int y(int t, int seq) {
        return 30000 + 3 * seq + t;
    }

    static int buttons(int seq) {
        return seq % 8;
    }

    /** Viewer wheel notches: a turn every fifth event, alternating directions. */
    static int wheel(int seq) {
        if (seq % 5 != 4) return 0;
        return (seq / 5) % 2 == 0 ? 1 : -2;
    }

    /** Sends everything, each thread in its own order; returns when all threads are done. */
    void send(RemoteVideo video) throws InterruptedException {
        CountDownLatch go = new CountDownLatch(1);
        List<Thread> ts = new ArrayList<>();
        for (int t = 0; t < threads; t++) {
            final int tt = t;
            Thread th = new Thread(() -> {
                try {
                    go.await();
                } catch (InterruptedException e) {
                    return;
                }
                for (int seq = 0; seq < perThread; seq++) {
                    video.keyboardAction(0x41, key(tt, seq), 0, seq & 1);
                    if (pointer) video.mouseAction(x(tt, seq), y(tt, seq), buttons(seq), wheel(seq));
                }
            }, "typist-" + t);
            ts.add(th);
            th.start();
        }
        go.countDown();
        for (Thread th : ts) th.join();
    }

    /** What the simulator logs for thread t, in order (pointer lines only when they went out). */
    List<String> expected(int t, boolean pointerSent, boolean encrypted) {
        List<String> l = new ArrayList<>();
        for (int seq = 0; seq < perThread; seq++) {
            l.add(keyEvent(seq & 1, key(t, seq)));
            if (!pointer || !pointerSent) continue;
            int w = wheel(seq), b = buttons(seq);
            if (w == 0) {
                l.add(pointerEvent(encrypted, b, x(t, seq), y(t, seq)));
                continue;
            }
            // The library hands on the negated wheel: a positive viewer value clicks button 16.
            int button = w > 0 ? 16 : 8;
            for (int i = 0; i < Math.abs(w); i++) {
                l.add(pointerEvent(encrypted, b | button, x(t, seq), y(t, seq)));
                l.add(pointerEvent(encrypted, b, x(t, seq), y(t, seq)));
            }
        }
        return l;
    }

    static String keyEvent(int down, int key) {
        return String.format("key %d 0x%08x", down, key);
    }

    static String pointerEvent(boolean encrypted, int buttons, int x, int y) {
        return String.format("pointer %d 0x%02x %d %d", encrypted ? 1 : 0, buttons, x, y);
    }

    /** The thread a logged event belongs to, or -1 when its values fit no thread. */
    static int owner(String event) {
        String[] f = event.split(" ");
        if (f[0].equals("key")) {
            long k = Long.parseLong(f[2].substring(2), 16);
            int t = (int) (k / 0x100000) - 1;
            return t >= 0 && k % 0x100000 < 1000 ? t : -1;
        }
        int x = Integer.parseInt(f[3]);
        return x >= 1000 ? x / 1000 - 1 : -1;
    }

    /** The key and pointer events of the log, in arrival order, in the form of expected(). */
    static List<String> events(List<String> log) {
        List<String> l = new ArrayList<>();
        for (String line : log) {
            Matcher k = KEY.matcher(line);
            if (k.find()) {
                l.add(keyEvent(Integer.parseInt(k.group(1)), (int) Long.parseLong(k.group(2), 16)));
                continue;
            }
            Matcher p = POINTER.matcher(line);
            if (p.find())
                l.add(pointerEvent(p.group(1).equals("1"), Integer.parseInt(p.group(2), 16), Integer.parseInt(p.group(3)),
                        Integer.parseInt(p.group(4))));
        }
        return l;
    }

    /** The events of thread t among all events. */
    static List<String> ofThread(List<String> events, int t) {
        List<String> l = new ArrayList<>();
        for (String e : events)
            if (owner(e) == t) l.add(e);
        return l;
    }
}
