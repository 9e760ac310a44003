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

    // ---- callback from the library ----
    public void addChangedRect(int x, int y, int width, int height) {
        listener().addChangedRect(x, y, width, height);
    }
}
