package corvane.jni;

import java.io.FileDescriptor;
import java.nio.ByteBuffer;

/**
 * Natives of the console tools beyond the host contract: a host that never calls them sees the
 * library as before. Results of {@link #connect} and {@link #login} name the failure.
 */
public final class ToolNatives {
    static {
        NativeLibrary.load();
    }

    public static final int OK = 1;
    public static final int REFUSED = 0;
    public static final int CLOSED = -1;
    public static final int SILENT = -2;
    public static final int CANNOT_CONNECT = -3;
    public static final int NOT_CONSOLE = -4;
    public static final int NO_SECURITY = -5;
    public static final int BAD_ARGUMENT = -6;

    private ToolNatives() {}

    /**
     * Moves the library's standard output (fd 1) to standard error, or drops it, and returns
     * the original standard output for the tool's results; null if that failed.
     */
    public static native FileDescriptor redirectLibraryOutput(boolean toStderr);

    /** Connects to a numeric address and negotiates up to the login; the session's connection. */
    public static native int connect(String numericHost, int port);

    /** The server's first bytes as {@link #connect} saw them. */
    public static native byte[] banner();

    /** Logs in; the caller wipes both arrays afterwards. */
    public static native int login(byte[] user, byte[] password);

    /**
     * The BMC's own text with the latest refusal ({@link #NO_SECURITY} from connect,
     * {@link #REFUSED} from login), as it sent the bytes; empty when it sent none.
     */
    public static native byte[] refusalText();

    /** Ends a connect or login in progress on another thread. */
    public static native void abortLogin();

    /**
     * Whether blocks the decoders drew have covered the whole screen since its size was last
     * set; the frame loop's repaint-everything marker after a resolution change does not count.
     */
    public static native boolean screenDecoded();

    /**
     * Whether the BMC's pointer information (with the power state) has arrived since the last
     * updateInfo; before that, getPowerStatus returns what was known before the request.
     */
    public static native boolean powerStatusAnswered();

    // ---- recordings, decoded without a BMC ----

    /** Receives the frame buffer after each record; pixels are valid only during the call. */
    public interface RecordingSink {
        /** Returns false to stop decoding. */
        boolean frame(int index, long offset, boolean decoded, int width, int height, int encoding, int stride,
                ByteBuffer pixels);
    }

    public static final int RECORDING_COMPLETE = 0;
    public static final int RECORDING_NOT_ALL_DECODED = 1;
    public static final int RECORDING_CUT = 2;
    public static final int RECORDING_UNREADABLE = 3;

    /**
     * Decodes every readable record of a recording file into a frame buffer of frameBytes.
     * report gets the result (RECORDING_*), records, decoded, not decoded, and the offset of
     * the first bad record (-1 for none). Returns that record's reason, or null.
     */
    public static native String decodeRecording(String path, int frameBytes, RecordingSink sink, long[] report);

    // ---- keyboard layouts from the X keyboard database ----

    /**
     * For each code point, the USB usage of the key that types it on the layout with its
     * modifiers in the upper bits (0x100 shift, 0x200 AltGr), or -1 when the layout has no key
     * for it. A negative entry -K asks for the key of keysym K (dead keys have no character). Throws IllegalArgumentException for a layout the database does not know.
     */
    public static native int[] mapText(String layout, String variant, int[] codePoints);

    public static native boolean isTerminal(int fd);

    /**
     * Writes prompt to the controlling terminal (/dev/tty) and reads one line there, without
     * echo unless asked; the caller wipes the result. Null when the process has no terminal;
     * EOFException when the terminal ends the input before a newline.
     */
    public static native byte[] readTerminal(byte[] prompt, boolean echo) throws java.io.IOException;

    /** Restores the terminal when a question without echo is still open (Ctrl+C at a prompt). */
    public static native void restoreTerminal();

    /** Creates a FIFO with mode 0600; 0 or the errno. */
    public static native int makeFifo(String path);

    /** Makes this process's write ends of the FIFO with that inode non-blocking; how many. */
    public static native int unblockFifoWriters(long inode);

    // ---- the recording file of the record tool ----

    /**
     * Creates the recording file as the library creates its own: never through a symbolic
     * link at the path, never another user's file, 0600, emptied; a FIFO of ours or a device
     * is written as it is. Returns a handle, or 0 with err[0] the errno.
     */
    public static native long openRecording(String path, int[] err);

    /** Writes header (24 bytes) and n bytes of payload as one record: 0, or the errno. */
    public static native int writeRecord(long handle, byte[] header, byte[] payload, int n);

    /** Syncs and closes the file (a handle of 0 is ignored). */
    public static native void closeRecording(long handle);

    /** The C library's text for an errno. */
    public static native String errorText(int errno);
}
