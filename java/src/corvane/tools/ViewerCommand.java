package corvane.tools;

import corvane.viewer.ConsoleSession;
import corvane.viewer.ViewerWindow;
import java.awt.GraphicsEnvironment;
import java.util.Set;
import javax.swing.JOptionPane;
import javax.swing.JPasswordField;
import javax.swing.SwingUtilities;

/** `viewer`: logs in and opens the console window. */
final class ViewerCommand {
    private ViewerCommand() {}

    /** Exit status when there is no usable display. */
    static final int EXIT_NO_DISPLAY = 6;

    static int run(Options o) throws Options.UsageException, ConsoleSession.LoginException {
        o.checkKnown(Set.of("host", "port", "user", "password-env", "password-file", "one-to-one", "title", "reconnect"));
        corvane.viewer.ErrorLog.install();
        if (GraphicsEnvironment.isHeadless()) {
            System.err.println("corvane: no display (DISPLAY is not set); use the headless tools, e.g. screenshot");
            return EXIT_NO_DISPLAY;
        }
        try {
            GraphicsEnvironment.getLocalGraphicsEnvironment().getScreenDevices();
        } catch (java.awt.AWTError | java.awt.HeadlessException e) {
            System.err.println("corvane: cannot open the display " + System.getenv("DISPLAY") + ": " + e.getMessage());
            return EXIT_NO_DISPLAY;
        }
        String host = o.require("host");
        String user = o.get("user", System.getenv("CORVANE_USER"));
        if (user == null || user.isEmpty()) throw new Options.UsageException("missing --user");
        char[] pw = Password.obtain(o, user, host);
        if (pw == null) pw = askPassword(user, host);
        if (pw == null) {
            System.err.println("corvane: cancelled");
            return 1;
        }
        ConsoleSession s;
        int port = o.getInt("port", Headless.defaultPort());
        // Kept for Reconnect in the window's own array, wiped when it closes.
        ViewerWindow.Login login = new ViewerWindow.Login(host, port, user, pw, o.flag("reconnect"));
        try {
            s = ConsoleSession.open(host, port, user, pw);
        } catch (ConsoleSession.LoginException e) {
            // Also in a window: the viewer may have been started from a desktop menu.
            if (System.console() == null) {
                try {
                    SwingUtilities.invokeAndWait(() -> JOptionPane.showMessageDialog(null, e.getMessage(),
                            "Console login failed", JOptionPane.ERROR_MESSAGE));
                } catch (Exception ignored) {
                    // The line on standard error remains.
                }
            }
            login.wipe();
            throw e;
        }
        String title = o.get("title", user + "@" + host + " - console");
        boolean fit = !o.flag("one-to-one");
        SwingUtilities.invokeLater(() -> new ViewerWindow(s, title, fit, login).show());
        // The window ends the process when it closes.
        try {
            Thread.currentThread().join();
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
        return 0;
    }

    private static char[] askPassword(String user, String host) {
        final char[][] result = {null};
        try {
            SwingUtilities.invokeAndWait(() -> {
                JPasswordField f = new JPasswordField(24);
                int r = JOptionPane.showConfirmDialog(null, new Object[] {"Password for " + user + "@" + host + ":", f},
                        "Console login", JOptionPane.OK_CANCEL_OPTION, JOptionPane.PLAIN_MESSAGE);
                if (r == JOptionPane.OK_OPTION) result[0] = f.getPassword();
                f.setText("");
            });
        } catch (Exception e) {
            return null;
        }
        return result[0];
    }
}
