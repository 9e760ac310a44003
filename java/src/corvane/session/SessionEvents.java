package corvane.session;

import java.awt.Rectangle;

/** Session events, all delivered on the frame-loop thread. */
public interface SessionEvents {
    default void resolutionChanged(int width, int height) {}

    /** A frame finished; dirty is the changed area in remote pixels. */
    default void frameUpdated(Rectangle dirty) {}

    default void cursorChanged() {}

    /** The session ended (code from the library's error handler). */
    default void sessionLost(int code, String message) {}

    default void playbackEnded(int code, String message) {}

    default void privilege(int kind, int value, String message) {}

    default void normalStart(int normal, String message) {}

    default void screenLanguage(int first, int second) {}

    /** The BMC announced a size the frame buffer cannot hold; its frames are not shown. */
    default void resolutionRefused(int width, int height, String message) {}
}
