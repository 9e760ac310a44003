package corvane.tools;

import corvane.jni.ToolNatives;

/** One status line on standard error, redrawn in place; nothing unless that is a terminal. */
final class Progress {
    private final boolean on;
    private long lastDraw;
    private int lastLength;
    private boolean ended;

    Progress() {
        boolean tty;
        try {
            tty = ToolNatives.isTerminal(2);
        } catch (UnsatisfiedLinkError e) {
            tty = false;
        }
        on = tty;
    }

    synchronized void show(String line) {
        if (!on || ended) return;
        long now = System.nanoTime();
        if (now - lastDraw < 200_000_000L) return;
        lastDraw = now;
        StringBuilder sb = new StringBuilder("\r").append(line);
        for (int i = line.length(); i < lastLength; i++) sb.append(' ');
        lastLength = line.length();
        System.err.print(sb);
        System.err.flush();
    }

    /** Clears the line (the next output starts at its beginning); nothing is drawn after. */
    synchronized void done() {
        ended = true;
        if (!on || lastLength == 0) return;
        System.err.print("\r" + " ".repeat(lastLength) + "\r");
        System.err.flush();
        lastLength = 0;
    }

    static String bytes(long n) {
        if (n < 1024 * 1024) return (n / 1024) + " KiB";
        return String.format("%.1f MiB", n / 1048576.0);
    }

    static String seconds(double s) {
        long t = Math.max(0, Math.round(s));
        return t >= 60 ? (t / 60) + " min " + (t % 60) + " s" : t + " s";
    }
}
