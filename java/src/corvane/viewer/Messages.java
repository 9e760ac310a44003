package corvane.viewer;

import java.nio.charset.StandardCharsets;

/** Operator-facing texts for the library's error codes and privilege reports. */
public final class Messages {
    private Messages() {}

    public static final int ERR_CLOSED = -1;
    public static final int ERR_TIMEOUT = -2;
    public static final int ERR_MULTI_SESSION = -3;
    public static final int ERR_RECORDING_END = -4;
    public static final int ERR_RECORDING_DAMAGED = -5;

    public static String forError(int code) {
        switch (code) {
            case ERR_CLOSED:
                return "Connection to the BMC lost (the connection was closed or failed).";
            case ERR_TIMEOUT:
                return "The BMC stopped responding: no data for 30 seconds.";
            case ERR_MULTI_SESSION:
                return "The BMC does not allow another console session at the same time.";
            case ERR_RECORDING_END:
                return "End of the recording.";
            case ERR_RECORDING_DAMAGED:
                return "The recording file is damaged (it ends inside a frame).";
            default:
                return "Console error " + code + ".";
        }
    }

    /** Whether a code ends the live session (the playback codes do not). */
    public static boolean isFatal(int code) {
        return code != ERR_RECORDING_END && code != ERR_RECORDING_DAMAGED;
    }

    /** Text of a privilege report: the two values and the printable start of the data. */
    public static String forPrivilege(int kind, int value, byte[] data) {
        String text = "";
        if (data != null) {
            int n = 0;
            while (n < data.length && data[n] != 0) n++;
            text = new String(data, 0, n, StandardCharsets.UTF_8).replaceAll("\\p{Cntrl}", " ").trim();
        }
        String base = "The BMC reports a console privilege change (kind " + kind + ", value " + value + ")";
        return text.isEmpty() ? base + "." : base + ": " + text;
    }

    public static String forNormalStart(int normal) {
        return normal == 0
                ? "Another user holds the console: this session was not granted full control."
                : "This session has control of the console.";
    }
}
