package corvane.session;

import java.awt.Rectangle;

/**
 * The library reports changed blocks as (column, row, block width, block height), counted in
 * blocks; (-1, -1, ...) means the whole frame.
 */
public final class ClipRegion {
    private ClipRegion() {}

    public static boolean isWholeFrame(int x, int y, int w, int h) {
        return x == -1 && y == -1;
    }

    /** Pixel rectangle of a reported block, clipped to the screen; null when empty. */
    public static Rectangle toPixels(int x, int y, int w, int h, int screenW, int screenH) {
        if (isWholeFrame(x, y, w, h)) {
            return screenW > 0 && screenH > 0 ? new Rectangle(0, 0, screenW, screenH) : null;
        }
        if (x < 0 || y < 0 || w <= 0 || h <= 0) return null;
        long px = (long) x * w, py = (long) y * h;
        if (px >= screenW || py >= screenH) return null;
        int pw = (int) Math.min(w, screenW - px);
        int ph = (int) Math.min(h, screenH - py);
        return new Rectangle((int) px, (int) py, pw, ph);
    }
}
