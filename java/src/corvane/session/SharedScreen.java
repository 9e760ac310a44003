package corvane.session;

import corvane.jni.NativeLibrary;
import java.awt.Component;
import java.awt.GraphicsEnvironment;
import java.io.File;
import java.nio.ByteBuffer;

/**
 * The window's images in X shared memory: the library decodes each frame into one (display
 * frames; where a decoder cannot, the frame loop converts the frame buffer into it), and a
 * paint asks the X server to put it on the window, which it reads from there itself. Java2D
 * would copy a Java image into a segment of its own first, once more per frame. Used only
 * on a local X display with 24-bit true colour; anything else keeps Java2D images. The
 * system property corvane.sharedScreen=false turns it off.
 */
public final class SharedScreen {
    public static final int NO_WINDOW = -2;

    private static volatile boolean wanted;
    private static Boolean usable; // guarded by the class

    private SharedScreen() {}

    /** Asks that sessions opened from now on in this process be shown this way where they can. */
    public static void want() {
        wanted = true;
    }

    /** Whether a session opened now is to be shown this way (asked for, allowed and possible). */
    static boolean wanted() {
        return wanted && !"false".equals(System.getProperty("corvane.sharedScreen")) && usable();
    }

    /** Whether this display can show frames this way (checked once per process). */
    static synchronized boolean usable() {
        if (usable == null) usable = probe();
        return usable;
    }

    private static boolean probe() {
        if (GraphicsEnvironment.isHeadless()) return false;
        if (!GraphicsEnvironment.getLocalGraphicsEnvironment().getClass().getName().equals("sun.awt.X11GraphicsEnvironment")) {
            return false;
        }
        File jawt = new File(System.getProperty("java.home"), "lib/libjawt.so");
        if (!jawt.isFile()) return false;
        try {
            // JAWT needs AWT's native half loaded, which the toolkit does.
            java.awt.Toolkit.getDefaultToolkit();
            NativeLibrary.load();
            return open(jawt.getPath());
        } catch (UnsatisfiedLinkError | java.awt.AWTError e) {
            return false;
        }
    }

    /**
     * Room for count images of bytesEach bytes (0x00RRGGBB words), one after the other, as one
     * direct buffer; the same memory for the whole process. Null when it cannot be had.
     */
    static synchronized ByteBuffer images(long bytesEach, int count) {
        return usable() ? images0(bytesEach, count) : null;
    }

    /**
     * Converts a w x h rectangle of the frame buffer (pixel index src, rows srcStride apart)
     * into image `index` (word index dst, rows dstStride apart). False, converting nothing,
     * when either side does not hold it all.
     */
    static boolean convert(ByteBuffer frame, PixelLayout layout, long src, int srcStride, int index, long dst,
            int dstStride, int w, int h) {
        return convert(frame, layout == PixelLayout.XBGR, src, srcStride, index, dst, dstStride, w, h);
    }

    /**
     * Puts rectangles (x, y, w, h, count of them) of image `index`, width x rows pixels, on the
     * window; (originX, originY) is where its pixel 0,0 lies on the screen. Returns once the X
     * server has drawn them: 0, or -1 bad arguments, NO_WINDOW, -3 an X error.
     */
    public static native int put(Component window, int index, int width, int rows, int originX, int originY, int[] rects,
            int count);

    private static native boolean open(String jawtLibrary);

    private static native ByteBuffer images0(long bytesEach, int count);

    private static native boolean convert(ByteBuffer frame, boolean xbgr, long src, int srcStride, int index, long dst,
            int dstStride, int w, int h);
}
