package corvane.ui;

/**
 * A console session whose frame loop reports each frame's changed area as a few merged
 * rectangles in pixels ({@link Listener#addChangedRect}) instead of one addClipBounds call
 * per block. Pass {@code RegionVideo.class} to {@link #init} to get it; with
 * {@code RemoteVideo.class} the library makes the addClipBounds calls as before.
 */
public class RegionVideo extends RemoteVideo {
    public RegionVideo() {}

    public RegionVideo(Listener listener) {
        super(listener);
    }

    /** Row stride of the frame buffer in pixels for the current screen, as the decoder writes it. */
    public native int frameRowStride();

    /** Encoding of the latest update, whose pixels the frame buffer holds (its pixel layout). */
    public native int frameEncoding();

    /**
     * After {@link #init}: a second direct buffer, at least as large as the first, that frames
     * may take turns in. The frame loop then decodes the next frame into the buffer that does
     * not hold the newest one ({@link #frontFrame}), so the newest may be read on another
     * thread until the next frame loop native returns. False when refused.
     */
    public native boolean useSecondFrame(java.nio.ByteBuffer frame);

    /**
     * Which buffer holds the newest frame: 0 the one given to init, 1 the second; -1 when
     * frames do not take turns (no second buffer, or a video format whose decoder cannot) and
     * the first buffer is written in place.
     */
    public native int frontFrame();

    /**
     * After {@link #init}: {@code count} (2 or 3) images of {@code bytesEach} bytes, one after
     * the other in {@code images}, that a display reads as 0x00RRGGBB words (little-endian).
     * Frames whose decoder can write those words (AST2100 on a processor with AVX2) are then
     * decoded straight into the images, taking turns, and the frame buffer given to init is
     * no longer written; a frame whose decoder cannot ends that for good (the frame buffer
     * then gets the newest frame first). False when refused (images smaller than the frame
     * buffer, a count out of range).
     */
    public native boolean useDisplayFrames(java.nio.ByteBuffer images, long bytesEach, int count);

    /**
     * The image the next frame is decoded into, unless it holds the newest frame (then the
     * one after it): one the host does not read until the frame loop native returns.
     */
    public native void chooseDisplayFrame(int index);

    /**
     * The image that holds the newest frame (0 before the first); -1 when frames are not, or
     * no longer, decoded into the images.
     */
    public native int displayFront();

    /**
     * After {@link #init}: with true, each next update request leaves as soon as an update's
     * payload is all in, before the frame is decoded and reported, so that the BMC's answer
     * travels while this frame is decoded and painted. Requests keep their order and their
     * full or incremental choice; the frame that changes the resolution, the frames while
     * whole frames are forced, the frame that starts a recording and deferred decodes get
     * their request at the end of runImage as before. A {@link #refresh} while a frame is
     * decoded then makes the request after the next one full. Off until called.
     */
    public native void requestAhead(boolean on);

    /**
     * Fills out[0..2] with the nanoseconds the session's decoders took so far without their
     * payload reads, those reads (also the ones made while decoding), and the number of decodes;
     * zeros without a session. Any thread; for benchmarks that split the frame loop's time.
     */
    public static native void decodeTimes(long[] out);

    // ---- callback from the library ----
    public void addChangedRect(int x, int y, int width, int height) {
        listener().addChangedRect(x, y, width, height);
    }
}
