package corvane.session;

import java.awt.Rectangle;
import java.awt.image.BufferedImage;
import java.awt.image.DataBufferInt;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.util.ArrayDeque;
import java.util.Arrays;
import java.util.BitSet;
import java.util.Iterator;
import java.util.List;

/**
 * The session's three images of the remote screen: the copy writes one while the window may
 * paint another, and the newest finished one is the front; a slow paint never holds up the
 * frame loop. The images are Java images, or X shared memory (SharedScreen) FRAME_BYTES
 * apart, into which the library may decode frames itself (display frames).
 *
 * <p>State is guarded by the session's imageLock. The history of changed rectangles, the
 * count of copied frames and the painted cells belong to the thread that copies: the frame
 * loop, or the copier while the frame loop runs.
 */
final class FrameImages {
    private final Object lock;
    private final ByteBuffer shared;
    private int width, height; // the images' size, 0 for none
    private BufferedImage image;
    private int[] pixels;
    private final BufferedImage[] images = new BufferedImage[3];
    private final int[][] imagePixels = new int[3][];
    private final long[] imageFrame = new long[3];
    private final int[] imageStride = new int[3]; // shared images: pixels between rows
    private int front = -1, painting = -1;
    // Changed rectangles of the latest frames, to bring an older image up to date.
    private final ArrayDeque<List<Rectangle>> history = new ArrayDeque<>();
    private volatile long framesCopied;
    // Which 16x16 cells of the screen decoded updates have drawn since the size was set: a
    // screenshot waits until all have been (a first update that draws only part of the
    // screen leaves the rest black).
    private final BitSet painted = new BitSet();
    private volatile boolean complete;

    FrameImages(Object lock, ByteBuffer shared) {
        this.lock = lock;
        this.shared = shared;
    }

    boolean isShared() {
        return shared != null;
    }

    ByteBuffer shared() {
        return shared;
    }

    /** Under the lock: the front image, null before the first frame or for shared images. */
    BufferedImage image() {
        return image;
    }

    long framesCopied() {
        return framesCopied;
    }

    boolean complete() {
        return complete;
    }

    /** A copy of the current screen, or null before the first frame. */
    BufferedImage snapshot() {
        synchronized (lock) {
            if (width == 0) return null;
            BufferedImage copy = new BufferedImage(width, height, BufferedImage.TYPE_INT_RGB);
            int[] dst = ((DataBufferInt) copy.getRaster().getDataBuffer()).getData();
            if (shared == null) {
                System.arraycopy(pixels, 0, dst, 0, dst.length);
            } else if (imageFrame[front] >= 0) {
                sharedPixels(front, dst, width, imageStride[front]);
            }
            return copy;
        }
    }

    // Shared image i into dst (rows of width, stride apart in the image); under the lock, or
    // with the image held for a paint.
    void sharedPixels(int i, int[] dst, int width, int stride) {
        java.nio.IntBuffer src = shared.duplicate().order(ByteOrder.LITTLE_ENDIAN).asIntBuffer();
        int base = i * (ConsoleSession.FRAME_BYTES / 4);
        if (stride == width) {
            src.get(base, dst, 0, dst.length);
            return;
        }
        for (int y = 0, rows = dst.length / width; y < rows; y++) src.get(base + y * stride, dst, y * width, width);
    }

    /** Whether images of w x h are held. Under the lock. */
    boolean hasSize(int w, int h) {
        return width == w && height == h;
    }

    // Under the lock (or before the session is published).
    void release() {
        width = height = 0;
        Arrays.fill(images, null);
        Arrays.fill(imagePixels, null);
        front = -1;
        image = null;
        pixels = null;
        history.clear();
    }

    // Under the lock (or before the session is published). displayFront: the image the
    // library last decoded a frame into, or -1.
    void allocate(int w, int h, int displayFront) {
        width = w;
        height = h;
        for (int i = 0; i < images.length; i++) {
            if (shared == null) {
                images[i] = new BufferedImage(w, h, BufferedImage.TYPE_INT_RGB);
                imagePixels[i] = ((DataBufferInt) images[i].getRaster().getDataBuffer()).getData();
            }
            imageFrame[i] = -1;
        }
        // Black until the first frame; no image holds a known frame yet. Frames decoded into
        // the images keep the library's front, which the next frame is not written into.
        front = displayFront >= 0 ? displayFront : 0;
        image = images[front];
        pixels = imagePixels[front];
        history.clear();
    }

    /** A new size was announced: no cell counts as drawn. */
    void sizeChanged() {
        painted.clear();
        complete = false;
    }

    BufferedImage beginPaint() {
        synchronized (lock) {
            painting = front;
            return image;
        }
    }

    SharedImage beginSharedPaint(ConsoleSession session) {
        synchronized (lock) {
            if (shared == null || front < 0 || imageFrame[front] < 0) return null;
            painting = front;
            return new SharedImage(session, front, width, height, imageStride[front], imageFrame[front]);
        }
    }

    void endPaint() {
        synchronized (lock) {
            painting = -1;
        }
    }

    long frontFrame() {
        synchronized (lock) {
            return front < 0 ? -1 : imageFrame[front];
        }
    }

    // Copies a frame's reported regions into an image nobody paints, then makes it the
    // front: a paint never sees half a frame, and never waits for a copy (nor a copy for it).
    void copyFrame(List<Rectangle> rects, PixelCopy from, int stride, PixelLayout layout) {
        int target = -1;
        long have = -1;
        synchronized (lock) {
            if (front >= 0) {
                for (int i = 0; i < images.length; i++) {
                    if (i != front && i != painting) {
                        target = i;
                        break;
                    }
                }
                have = imageFrame[target];
            }
        }
        if (target >= 0) {
            int[] dst = shared == null ? imagePixels[target] : null;
            // Bring it up to date: the regions of the frames it missed, read again from the
            // frame buffer, which holds the newest pixels everywhere.
            long missed = framesCopied - have;
            boolean whole = have < 0 || missed > history.size();
            for (Rectangle r : rects) if (r.width == width && r.height == height) whole = true;
            if (whole) {
                copyInto(from, stride, layout, 0, 0, width, height, target, dst);
            } else {
                Iterator<List<Rectangle>> it = history.descendingIterator();
                for (long k = 0; k < missed && it.hasNext(); k++) {
                    for (Rectangle r : it.next()) copyInto(from, stride, layout, r.x, r.y, r.width, r.height, target, dst);
                }
                for (Rectangle r : rects) copyInto(from, stride, layout, r.x, r.y, r.width, r.height, target, dst);
            }
            for (Rectangle r : rects) markPainted(r);
            history.addLast(rects);
            while (history.size() > 2) history.removeFirst();
        }
        synchronized (lock) {
            framesCopied++;
            if (target >= 0) makeFront(target, width);
        }
    }

    // Under the lock: image i, rows `stride` pixels apart, holds the newest frame.
    private void makeFront(int i, int stride) {
        imageFrame[i] = framesCopied;
        imageStride[i] = stride;
        front = i;
        image = images[i];
        pixels = imagePixels[i];
    }

    /** Before a decoded frame: an image that is neither the front nor being painted. */
    int displayTarget() {
        int target = 0;
        synchronized (lock) {
            while (target == front || target == painting) target++;
        }
        return target;
    }

    // After it: image `at` holds the newest frame. It becomes the front when it is a new one;
    // a paint never sees half a frame, and neither side waits for the other.
    void showDisplayFrame(int at, List<Rectangle> rects, int stride) {
        for (Rectangle r : rects) markPainted(r);
        if (at == front) return;
        synchronized (lock) {
            framesCopied++;
            makeFront(at, stride);
        }
    }

    // The library went back to the frame buffer, which holds the newest frame: the other
    // images are copied whole from it next.
    void leftDisplayFrames() {
        synchronized (lock) {
            for (int i = 0; i < imageFrame.length; i++) if (i != front) imageFrame[i] = -1;
        }
        history.clear();
    }

    // Into image `target`: its pixel array, or the shared image when dst is null.
    private void copyInto(PixelCopy from, int stride, PixelLayout layout, int x, int y, int w, int h, int target, int[] dst) {
        if (dst != null) {
            from.copy(stride, layout, x, y, w, h, dst, width, height);
        } else {
            from.copyShared(stride, layout, x, y, w, h, target, width, height);
        }
    }

    private void markPainted(Rectangle r) {
        if (complete || width <= 0 || height <= 0) return;
        int cols = (width + 15) / 16, rows = (height + 15) / 16;
        for (int cy = r.y / 16; cy <= (r.y + r.height - 1) / 16 && cy < rows; cy++) {
            painted.set(cy * cols + r.x / 16, cy * cols + Math.min(cols, (r.x + r.width + 15) / 16));
        }
        if (painted.cardinality() >= cols * rows) complete = true;
    }
}
