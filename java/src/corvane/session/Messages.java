package corvane.session;

import java.nio.charset.StandardCharsets;

/** Operator-facing texts for the library's error codes and privilege reports. */
public final class Messages {
    private Messages() {}

    public static final int ERR_CLOSED = -1;
    public static final int ERR_TIMEOUT = -2;
    public static final int ERR_MULTI_SESSION = -3;
    public static final int ERR_RECORDING_END = -4;
    public static final int ERR_RECORDING_DAMAGED = -5;
    /** Not the library's: the BMC serves this session 1x1 updates because another holds the console. */
    public static final int ERR_CONSOLE_BUSY = -100;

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
            case ERR_CONSOLE_BUSY:
                return "The BMC's " + ConsoleSession.CONSOLE_BUSY + ": it shows this viewer no screen."
                        + " Try again when the other session has ended.";
            default:
                return "Console error " + code + ".";
        }
    }

    /** Whether a code ends the live session (the playback codes do not). */
    public static boolean isFatal(int code) {
        return code != ERR_RECORDING_END && code != ERR_RECORDING_DAMAGED;
    }

    /** Text of a privilege report, in words; the data's printable start names who or what. */
    public static String forPrivilege(int kind, int value, byte[] data) {
        String text = "";
        if (data != null) {
            int n = 0;
            while (n < data.length && data[n] != 0) n++;
            text = new String(data, 0, Math.min(n, 128), StandardCharsets.UTF_8).replaceAll("[\\p{Cntrl}\\p{C}]", " ").trim();
        }
        String who = text.isEmpty() ? "" : " (" + text + ")";
        switch (kind) {
            case 1:
                return value == 4
                        ? "Another viewer holds the console: this session waits until it is granted control."
                        : "The BMC changed what this session may do on the console (setting " + value + ")" + who + ".";
            case 2:
                return "Another viewer has joined the console: session " + value + who + ".";
            case 3:
                return "The viewer holding the console asks for control (request " + value + ")" + who + ".";
            default:
                return "The BMC sent a console privilege notice it does not explain (type " + kind + ", setting "
                        + value + ")" + who + ".";
        }
    }

    public static String forNormalStart(int normal) {
        return normal == 0
                ? "Another user holds the console: this session was not granted full control."
                : "This session has control of the console.";
    }
}
