package corvane.session;

import java.nio.charset.StandardCharsets;

/** The BMC's own words about a refused login, as a line a terminal or a dialog can show. */
public final class BmcText {
    private BmcText() {}

    /**
     * The failure's message with the BMC's own reason when it sent one for refusing the login
     * or the connection ("Account locked"), in place of the guess at a cause.
     */
    public static String withBmcText(ConsoleSession.LoginException e) {
        String m = e.getMessage();
        if (e.exitCode != ConsoleSession.EXIT_LOGIN_REFUSED && e.exitCode != ConsoleSession.EXIT_UNREACHABLE) return m;
        String text;
        try {
            text = shown(corvane.jni.ToolNatives.refusalText());
        } catch (UnsatisfiedLinkError ignored) {
            return m;
        }
        if (text.isEmpty()) return m;
        if (e.exitCode == ConsoleSession.EXIT_LOGIN_REFUSED) m = m.replace(" (wrong user name or password)", "");
        return m + ": the BMC says \"" + text + "\"";
    }

    /** Bytes from the BMC as one printable line: controls become '?', never a terminal command. */
    public static String shown(byte[] bytes) {
        StringBuilder sb = new StringBuilder();
        new String(bytes, StandardCharsets.UTF_8).codePoints()
                .forEach(c -> sb.appendCodePoint(Character.isISOControl(c) || c == 0xFFFD ? '?' : c));
        return sb.toString().strip();
    }
}
