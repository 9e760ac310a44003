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

    // ---- callback from the library ----
    public void addChangedRect(int x, int y, int width, int height) {
        listener().addChangedRect(x, y, width, height);
    }
}
