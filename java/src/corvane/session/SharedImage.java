package corvane.session;

/** A shared image for a paint (SharedScreen.put), held until the session's endPaint. */
public final class SharedImage {
    /** stride: pixels between the image's rows (its width for SharedScreen.put). */
    public final int index, width, height, stride;
    public final long frame;
    private final ConsoleSession session;

    SharedImage(ConsoleSession session, int index, int width, int height, int stride, long frame) {
        this.session = session;
        this.index = index;
        this.width = width;
        this.height = height;
        this.stride = stride;
        this.frame = frame;
    }

    /** Its pixels (0x00RRGGBB) into dst, width x height. */
    public void copyTo(int[] dst) {
        session.sharedPixels(index, dst, width, stride);
    }
}
