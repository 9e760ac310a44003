package corvane.session;

import java.nio.ByteBuffer;

/**
 * The remote cursor as the library leaves it in the cursor buffer: a big-endian header
 * (state, x, y, width, height) and, in overlay mode, the cursor composed over the frame in
 * frame-buffer pixels. State 0 means no cursor to show.
 */
public final class CursorRecord {
    public static final int HEADER = 20;
    public static final int MAX_PIXELS = 64 * 64;

    public final int state, x, y, width, height;
    /** 0x00RRGGBB, width * height entries; null when there is no image. */
    public final int[] image;

    private CursorRecord(int state, int x, int y, int width, int height, int[] image) {
        this.state = state;
        this.x = x;
        this.y = y;
        this.width = width;
        this.height = height;
        this.image = image;
    }

    public boolean visible() {
        return state != 0 && image != null;
    }

    /** Reads the record; a header with an impossible size gives a record without image. */
    public static CursorRecord read(ByteBuffer buf, PixelLayout layout) {
        if (buf.capacity() < HEADER) return new CursorRecord(0, 0, 0, 0, 0, null);
        int state = buf.getInt(0), x = buf.getInt(4), y = buf.getInt(8);
        int w = buf.getInt(12), h = buf.getInt(16);
        int[] img = null;
        if (state != 0 && w > 0 && h > 0 && (long) w * h <= MAX_PIXELS
                && HEADER + (long) w * h * 4 <= buf.capacity()) {
            img = new int[w * h];
            for (int i = 0; i < img.length; i++) {
                int p = HEADER + i * 4;
                int b, g, r;
                if (layout == PixelLayout.XBGR) {
                    b = buf.get(p + 1) & 0xFF; g = buf.get(p + 2) & 0xFF; r = buf.get(p + 3) & 0xFF;
                } else {
                    b = buf.get(p) & 0xFF; g = buf.get(p + 1) & 0xFF; r = buf.get(p + 2) & 0xFF;
                }
                img[i] = r << 16 | g << 8 | b;
            }
        }
        return new CursorRecord(state, x, y, w, h, img);
    }
}
