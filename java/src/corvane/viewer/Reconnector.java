package corvane.viewer;

import corvane.session.BmcText;
import corvane.session.ConsoleSession;
import javax.swing.JDialog;
import javax.swing.JOptionPane;
import javax.swing.SwingUtilities;
import javax.swing.Timer;

/**
 * What the window does when its session ends: says so, and logs in again with the kept
 * credentials, on request or by itself with growing delays. Event thread, except the login.
 */
final class Reconnector {
    private final ViewerWindow window;
    private final ViewerWindow.Login login;
    private int attempt;
    private Timer timer;
    private volatile Thread loginThread;

    Reconnector(ViewerWindow window, ViewerWindow.Login login) {
        this.window = window;
        this.login = login;
    }

    /** Delay before the nth automatic reconnect (from 0): 1, 2, 4, ... up to 30 seconds. */
    static long backoffMs(int attempt) {
        return Math.min(30_000L, 1000L << Math.min(attempt, 5));
    }

    boolean possible() {
        return login != null;
    }

    /** The session ended with this text. */
    void lost(String text) {
        if (login != null && login.autoReconnect) {
            window.notice("lost", "Console session ended", text + "\nReconnecting automatically.", JOptionPane.ERROR_MESSAGE);
            schedule();
            return;
        }
        // A console in use by another viewer from the start leaves the window empty.
        showLostDialog(text + (window.screenShown() ? "\nThe window shows the last screen received."
                : "\nNo screen was received."));
    }

    private void showLostDialog(String text) {
        window.disposeNotice("lost");
        // A console held by another viewer may be free later: offer to try again.
        String again = window.session().isBusy() ? "Retry" : "Reconnect";
        Object[] options = login != null ? new Object[] {again, "Close"} : new Object[] {"Close"};
        JOptionPane pane = new JOptionPane(text, JOptionPane.ERROR_MESSAGE, JOptionPane.DEFAULT_OPTION, null, options,
                options[0]);
        JDialog d = pane.createDialog(window.frame(), "Console session ended");
        d.setName("notice-lost");
        d.setModal(false);
        pane.addPropertyChangeListener(JOptionPane.VALUE_PROPERTY, e -> {
            d.dispose();
            if (again.equals(e.getNewValue())) reconnect();
        });
        window.showNotice("lost", pane, d);
    }

    private void schedule() {
        long delay = backoffMs(attempt++);
        window.say("Reconnecting in " + (delay / 1000) + " s (attempt " + attempt + ")");
        if (timer != null) timer.stop();
        timer = new Timer((int) delay, e -> reconnect());
        timer.setRepeats(false);
        timer.start();
    }

    /** Logs in again with the same credentials and shows the new session in the window. */
    void reconnect() {
        if (login == null || window.isClosing() || !window.session().isLost()) return;
        window.reconnectEnabled(false);
        window.say("Reconnecting to " + login.label);
        ConsoleSession old = window.session();
        Thread t = new Thread(() -> {
            window.stopPlayers();
            old.stopFrameLoop(2000);
            old.destroy();
            ConsoleSession s;
            try {
                s = ConsoleSession.open(login.host, login.port, login.user, login.password());
            } catch (ConsoleSession.LoginException e) {
                String why = BmcText.withBmcText(e);
                SwingUtilities.invokeLater(() -> failed(why));
                return;
            }
            if (window.isClosing()) {
                s.destroy();
                return;
            }
            SwingUtilities.invokeLater(() -> connected(s));
        }, "corvane-reconnect");
        t.setDaemon(true);
        loginThread = t;
        t.start();
    }

    private void failed(String why) {
        if (window.isClosing()) return;
        ViewerTrace.line("viewer-reconnect-failed " + why);
        if (login.autoReconnect) {
            window.setMessage("Reconnect failed: " + why);
            schedule();
        } else {
            window.reconnectEnabled(true);
            showLostDialog("Reconnect failed: " + why);
        }
    }

    private void connected(ConsoleSession s) {
        if (window.isClosing()) {
            s.destroy();
            return;
        }
        attempt = 0;
        window.disposeNotice("lost");
        window.reconnected(s, "Reconnected to " + login.label);
    }

    void stop() {
        if (timer != null) timer.stop();
    }

    /**
     * Waits for a login still in flight: it ends its session itself or in connected(), which
     * it has posted by the time it ends; only then is no session left open.
     */
    void awaitLogin() {
        Thread t = loginThread;
        if (t == null) return;
        try {
            t.join(20_000);
            SwingUtilities.invokeAndWait(() -> {});
        } catch (InterruptedException | java.lang.reflect.InvocationTargetException ignored) {
            // Exit anyway.
        }
    }
}
