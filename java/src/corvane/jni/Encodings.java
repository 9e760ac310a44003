package corvane.jni;

/** The library's table of video encodings, as far as Java needs it (an opt-in native). */
public final class Encodings {
    /** Byte orders of a frame-buffer pixel, as the library numbers them. */
    public static final int ORDER_XBGR = 0;
    public static final int ORDER_BGRX = 1;

    private Encodings() {}

    /** The pixel byte order of an encoding's frames: ORDER_XBGR, ORDER_BGRX, or -1 without a decoder. */
    public static int pixelOrder(int encoding) {
        NativeLibrary.load();
        return pixelOrder0(encoding);
    }

    private static native int pixelOrder0(int encoding);
}
