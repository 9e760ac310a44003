package corvane.viewer;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.IntBuffer;

/**
 * Copies regions of the library's frame buffer into an int-per-pixel image (0x00RRGGBB).
 * Only the rectangle asked for is read; rows or pixels outside the buffer are left as they
 * are, so a wrong size from the BMC never reads out of bounds.
 */
public final class PixelCopy {
    private final IntBuffer words;
    private int[] row = new int[0];

    public PixelCopy(ByteBuffer frame) {
        words = frame.duplicate().order(ByteOrder.LITTLE_ENDIAN).asIntBuffer();
    }

    /**
     * Copies the rectangle (x, y, w, h) of a frame with the given row stride (pixels) into
     * dst, whose rows are dstWidth pixels apart and which holds dstHeight rows. The rectangle
     * is clipped to dst.
     */
    public void copy(int stride, PixelLayout layout, int x, int y, int w, int h,
            int[] dst, int dstWidth, int dstHeight) {
        if (x < 0) { w += x; x = 0; }
        if (y < 0) { h += y; y = 0; }
        w = Math.min(w, dstWidth - x);
        h = Math.min(h, dstHeight - y);
        if (w <= 0 || h <= 0 || stride < x + w) return;
        int limit = words.limit();
        if (x == 0 && w == dstWidth && stride == dstWidth && (long) (y + h) * stride <= limit) {
            // Whole rows of an unpadded frame: one bulk read, then the pixels in place.
            int from = y * dstWidth, n = h * dstWidth;
            words.get(from, dst, from, n);
            if (layout == PixelLayout.XBGR) {
                for (int i = from; i < from + n; i++) dst[i] >>>= 8;
            } else {
                for (int i = from; i < from + n; i++) dst[i] &= 0xFFFFFF;
            }
            return;
        }
        if (row.length < w) row = new int[w];
        for (int r = y; r < y + h; r++) {
            long src = (long) r * stride + x;
            if (src + w > limit) break;
            words.get((int) src, row, 0, w);
            int d = r * dstWidth + x;
            if (layout == PixelLayout.XBGR) {
                for (int i = 0; i < w; i++) dst[d + i] = row[i] >>> 8;
            } else {
                for (int i = 0; i < w; i++) dst[d + i] = row[i] & 0xFFFFFF;
            }
        }
    }
}
