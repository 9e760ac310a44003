package corvane.viewer;

import java.awt.Point;
import java.awt.Rectangle;

/**
 * Maps between the remote screen and the component that shows it: 1:1 (top left) or
 * scaled to fit with the aspect ratio kept and the picture centred.
 */
public final class ViewTransform {
    public final int remoteWidth, remoteHeight;
    public final double scale;
    public final int offsetX, offsetY;

    public ViewTransform(int remoteWidth, int remoteHeight, int viewWidth, int viewHeight, boolean fit) {
        this.remoteWidth = remoteWidth;
        this.remoteHeight = remoteHeight;
        double s = 1.0;
        if (fit && remoteWidth > 0 && remoteHeight > 0 && viewWidth > 0 && viewHeight > 0) {
            s = Math.min((double) viewWidth / remoteWidth, (double) viewHeight / remoteHeight);
        }
        scale = s;
        int shownW = (int) Math.round(remoteWidth * s), shownH = (int) Math.round(remoteHeight * s);
        offsetX = fit ? Math.max(0, (viewWidth - shownW) / 2) : 0;
        offsetY = fit ? Math.max(0, (viewHeight - shownH) / 2) : 0;
    }

    /** Remote pixel under a view point, clamped to the remote screen. */
    public Point toRemote(int vx, int vy) {
        int rx = (int) Math.floor((vx - offsetX) / scale);
        int ry = (int) Math.floor((vy - offsetY) / scale);
        rx = Math.max(0, Math.min(remoteWidth - 1, rx));
        ry = Math.max(0, Math.min(remoteHeight - 1, ry));
        return new Point(rx, ry);
    }

    /** View point at the top left of a remote pixel. */
    public Point toView(int rx, int ry) {
        return new Point(offsetX + (int) Math.floor(rx * scale), offsetY + (int) Math.floor(ry * scale));
    }

    /** View area that covers a remote rectangle (one pixel wider on each side for rounding). */
    public Rectangle toView(Rectangle r) {
        int x0 = offsetX + (int) Math.floor(r.x * scale) - 1;
        int y0 = offsetY + (int) Math.floor(r.y * scale) - 1;
        int x1 = offsetX + (int) Math.ceil((r.x + r.width) * scale) + 1;
        int y1 = offsetY + (int) Math.ceil((r.y + r.height) * scale) + 1;
        return new Rectangle(x0, y0, x1 - x0, y1 - y0);
    }
}
