package corvane.tools;

import corvane.session.ConsoleSession;
import corvane.viewer.ViewerWindow;
import java.awt.GraphicsEnvironment;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.concurrent.Callable;
import javax.swing.JOptionPane;
import javax.swing.JPasswordField;
import javax.swing.SwingUtilities;
import picocli.CommandLine.Command;
import picocli.CommandLine.Mixin;
import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;

@Command(name = "viewer", mixinStandardHelpOptions = true, versionProvider = Version.class,
        description = "Open the console window on a BMC (by --host, or a profile name as the argument).",
        footer = {"", Exit.TABLE})
final class ViewerCommand implements Callable<Integer> {
    @Parameters(arity = "0..1", paramLabel = "PROFILE", description = "profile name (or host) instead of --host",
            completionCandidates = Completion.ProfileNames.class)
    String profile;

    @Option(names = "--one-to-one", description = "start at 1:1 instead of scale-to-fit")
    boolean oneToOne;

    @Option(names = "--title", paramLabel = "TEXT", description = "window title (default USER@HOST - console)")
    String title;

    @Option(names = "--reconnect", description = "log in again by itself (1 s, 2 s, ... up to 30 s apart) when the session is lost")
    boolean reconnect;

    @Mixin
    ConnectionOptions conn;

    @Override
    public Integer call() throws ToolException {
        Target t = conn.resolve(profile);
        ViewerWindow.preferFastPainting();
        if (GraphicsEnvironment.isHeadless()) {
            throw new ToolException(Exit.NO_DISPLAY, "no display (DISPLAY is not set); use the headless tools, e.g. screenshot");
        }
        try {
            GraphicsEnvironment.getLocalGraphicsEnvironment().getScreenDevices();
        } catch (java.awt.AWTError | java.awt.HeadlessException e) {
            throw new ToolException(Exit.NO_DISPLAY, "cannot open the display " + System.getenv("DISPLAY") + ": " + e.getMessage());
        }
        NativeOutput.prepare(conn.verbose);
        // Exceptions of the window's own threads: one line and a log file, as for the command.
        corvane.session.ErrorLog.install();
        String address = t.via == null ? t.numericAddress() : SshTunnel.LOCAL;
        // The tunnel serves reconnects too; it ends with the process.
        int port = t.via == null ? t.port : SshTunnel.open(t).localPort;
        char[] pw = Password.obtain(t, false);
        if (pw == null) pw = askPassword(t.user, t.name);
        if (pw == null) throw new ToolException(Exit.USAGE, "cancelled");
        // Kept masked for Reconnect in the window, wiped when it closes.
        ViewerWindow.Login login = new ViewerWindow.Login(address, port, t.user, pw, reconnect, t.label);
        byte[] pwBytes = Password.utf8(pw);
        ConsoleSession s;
        try {
            s = ConsoleSession.open(address, port, t.user.getBytes(StandardCharsets.UTF_8), pwBytes, t.timeoutSeconds, t.where());
        } catch (ConsoleSession.LoginException e) {
            String why = Session.withBmcText(e);
            // Also in a window: the viewer may have been started from a desktop menu.
            if (System.console() == null) {
                try {
                    SwingUtilities.invokeAndWait(() -> JOptionPane.showMessageDialog(null, why,
                            "Console login failed", JOptionPane.ERROR_MESSAGE));
                } catch (Exception ignored) {
                    // The line on standard error remains.
                }
            }
            login.wipe();
            throw new ToolException(e.exitCode, why);
        } finally {
            Arrays.fill(pwBytes, (byte) 0);
        }
        String shown = title != null ? title : t.user + "@" + t.name + " - console";
        boolean fit = !oneToOne;
        SwingUtilities.invokeLater(() -> new ViewerWindow(s, shown, fit, login).show());
        // The window ends the process when it closes.
        try {
            Thread.currentThread().join();
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
        return Exit.OK;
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
