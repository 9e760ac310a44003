package corvane.tools;

import corvane.session.ScreenText;
import corvane.session.ConsoleSession;
import java.awt.Rectangle;
import java.awt.image.BufferedImage;
import java.awt.image.DataBufferInt;
import java.util.Arrays;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * Waits until the screen shows something: text matching a pattern, a needle image, or no
 * change for a while. The frame loop decodes on its own thread; each look takes the newest
 * frame, so a recognition slower than the stream skips frames instead of falling behind.
 */
abstract class ScreenWatch {
    /** What the condition saw when it held, or null while it does not. */
    abstract String look(ConsoleSession s, long nowNanos);

    /** Whether to look again although no frame arrived (time-based conditions). */
    boolean needsTime() {
        return false;
    }

    // -Dcorvane.wait.trace=true: each wait prints, on standard error, how long after the frame
    // loop finished the matching frame it returned, and how many frames it looked at.
    private static final boolean TRACE = Boolean.getBoolean("corvane.wait.trace");

    /** Waits until the condition holds (its report) or the deadline passes (null). */
    static String await(Session session, ScreenWatch w, long deadlineNanos) throws ToolException {
        ConsoleSession s = session.console;
        long seen = Long.MIN_VALUE;
        long looks = 0, firstFrame = s.framesFinished(), nextLook = System.nanoTime();
        while (true) {
            long now = System.nanoTime();
            long frameAt = s.lastFrameNanos();
            long frame = frameAt ^ (s.width() * 31L + s.height());
            // A look slower than 20 ms (recognition of a large or busy screen) is followed by a
            // pause as long as it took: recognition then runs at most half the time, and the
            // newest frame is taken next, so a fast stream is sampled, never queued.
            if ((frame != seen || w.needsTime()) && now - nextLook >= 0) {
                seen = frame;
                looks++;
                String r = w.look(s, now);
                long took = System.nanoTime() - now;
                nextLook = took > 20_000_000L ? now + 2 * took : now;
                if (r != null) {
                    if (TRACE) {
                        System.err.printf(java.util.Locale.ROOT, "wait-trace: latency_ms=%.3f looks=%d frames=%d%n",
                                (System.nanoTime() - frameAt) / 1e6, looks, s.framesFinished() - firstFrame);
                    }
                    return r;
                }
            }
            if (s.isLost()) throw new ToolException(Exit.LOST, "session lost while waiting: " + session.lossReason);
            if (System.nanoTime() - deadlineNanos > 0) {
                if (TRACE) System.err.printf("wait-trace: timeout looks=%d frames=%d%n", looks, s.framesFinished() - firstFrame);
                return null;
            }
            try {
                Thread.sleep(2);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                return null;
            }
        }
    }

    static final class Text extends ScreenWatch {
        final Pattern pattern;
        final Rectangle region;
        final int engine;

        Text(Pattern pattern, Rectangle region, int engine) {
            this.pattern = pattern;
            this.region = region;
            this.engine = engine;
        }

        @Override
        String look(ConsoleSession s, long now) {
            ScreenText t = ScreenText.read(s, region, engine);
            for (ScreenText.Line l : t.lines) {
                if (pattern.matcher(l.text).find()) return l.text;
            }
            // A pattern across lines is tried on the whole text.
            Matcher m = pattern.matcher(t.text());
            return m.find() ? m.group() : null;
        }
    }

    static final class Image extends ScreenWatch {
        final Needle needle;
        final Rectangle region;
        final double threshold;
        Needle.Match best;

        Image(Needle needle, Rectangle region, double threshold) {
            this.needle = needle;
            this.region = region;
            this.threshold = threshold;
        }

        @Override
        String look(ConsoleSession s, long now) {
            BufferedImage img = s.snapshot();
            if (img == null) return null;
            int[] px = ((DataBufferInt) img.getRaster().getDataBuffer()).getData();
            Needle.Match m = needle.find(px, img.getWidth(), img.getHeight(), region);
            if (m != null && (best == null || m.score > best.score)) best = m;
            if (m == null || m.score < threshold) return null;
            return String.format(java.util.Locale.ROOT, "match at %d,%d score %.3f", m.x, m.y, m.score);
        }
    }

    static final class Still extends ScreenWatch {
        final long nanos;
        private int[] last;
        private long since;
        private long checkedFrame = Long.MIN_VALUE;

        Still(double seconds) {
            nanos = (long) (seconds * 1e9);
        }

        @Override
        boolean needsTime() {
            return true;
        }

        @Override
        String look(ConsoleSession s, long now) {
            long frame = s.lastFrameNanos();
            if (frame != checkedFrame || last == null) {
                checkedFrame = frame;
                BufferedImage img = s.snapshot();
                if (img == null) return null;
                int[] px = ((DataBufferInt) img.getRaster().getDataBuffer()).getData();
                // Frames that redraw the same pixels are no change.
                if (last == null || !Arrays.equals(px, last)) {
                    last = px;
                    since = now;
                }
            }
            if (now - since < nanos) return null;
            return String.format(java.util.Locale.ROOT, "still for %.1f s", (now - since) / 1e9);
        }
    }
}
