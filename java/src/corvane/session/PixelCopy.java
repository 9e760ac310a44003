package corvane.session;

import corvane.jni.NativeLibrary;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.IntBuffer;

/**
 * Copies regions of the library's frame buffer into an int-per-pixel image (0x00RRGGBB).
 * Only the rectangle asked for is read; rows or pixels outside the buffer are left as they
 * are, so a wrong size from the BMC never reads out of bounds.
 */
public final class PixelCopy {
    private static final boolean NATIVE = loadNative();

    private final ByteBuffer frame;
    private final IntBuffer words;
    private final boolean useNative;
    private int[] row = new int[0];

    /** Copies with the library's row copy when it is loaded (a 1080p frame in a quarter of the time). */
    public PixelCopy(ByteBuffer frame) {
        this(frame, true);
    }

    PixelCopy(ByteBuffer frame, boolean preferNative) {
        this.frame = frame;
        words = frame.duplicate().order(ByteOrder.LITTLE_ENDIAN).asIntBuffer();
        useNative = preferNative && NATIVE && frame.isDirect() && frame.position() == 0;
    }

    private static boolean loadNative() {
        try {
            NativeLibrary.load();
            return copyRows(ByteBuffer.allocateDirect(4), 0, 1, new int[1], 0, 1, 1, 1, true);
        } catch (UnsatisfiedLinkError e) {
            return false;
        }
    }

    /** Whether copies go through the library (tests). */
    boolean usesNative() {
        return useNative;
    }

    private static native boolean copyRows(ByteBuffer frame, long src, int srcStride, int[] dst, int dstIndex,
            int dstStride, int w, int h, boolean xbgr);

    /**
     * Copies the rectangle (x, y, w, h) of a frame with the given row stride (pixels) into
     * dst, whose rows are dstWidth pixels apart and which holds dstHeight rows. The rectangle
     * is clipped to dst.
     */
    public void copy(int stride, PixelLayout layout, int x, int y, int w, int h,
            int[] dst, int dstWidth, int dstHeight) {
        copyClipped(stride, layout, x, y, w, h, dst, -1, dstWidth, dstHeight);
    }

    /**
     * The same into shared image `index` (SharedScreen.images), dstWidth x dstHeight words;
     * the frame buffer must be direct.
     */
    void copyShared(int stride, PixelLayout layout, int x, int y, int w, int h, int index, int dstWidth,
            int dstHeight) {
        copyClipped(stride, layout, x, y, w, h, null, index, dstWidth, dstHeight);
    }

    // Into dst, or into shared image `index` when dst is null.
    private void copyClipped(int stride, PixelLayout layout, int x, int y, int w, int h, int[] dst, int index,
            int dstWidth, int dstHeight) {
        if (x < 0) { w += x; x = 0; }
        if (y < 0) { h += y; y = 0; }
        w = Math.min(w, dstWidth - x);
        h = Math.min(h, dstHeight - y);
        if (w <= 0 || h <= 0 || stride < x + w) return;
        int limit = words.limit();
        if (dst == null || useNative) {
            // Rows wholly inside the buffer; the rest stay as they are, as below.
            long rows = Math.min(h, Math.floorDiv((long) limit - x - w, stride) - y + 1);
            if (rows <= 0) return;
            if (dst != null) {
                copyRows(frame, (long) y * stride + x, stride, dst, y * dstWidth + x, dstWidth, w, (int) rows,
                        layout == PixelLayout.XBGR);
            } else if (frame.isDirect()) {
                SharedScreen.convert(frame, layout, (long) y * stride + x, stride, index, (long) y * dstWidth + x, dstWidth,
                        w, (int) rows);
            }
            return;
        }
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
