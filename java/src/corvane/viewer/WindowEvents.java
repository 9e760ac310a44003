package corvane.viewer;

import corvane.session.ConsoleSession;
import corvane.session.SessionEvents;
import java.awt.Rectangle;
import javax.swing.JOptionPane;
import javax.swing.SwingUtilities;

/** The session's events, for the window while the session is its own (frame-loop thread). */
final class WindowEvents implements SessionEvents {
    private final ViewerWindow window;
    private final ConsoleSession mine;

    WindowEvents(ViewerWindow window, ConsoleSession s) {
        this.window = window;
        mine = s;
    }

    private boolean stale() {
        return mine != window.session();
    }

    @Override
    public void resolutionChanged(int width, int height) {
        if (stale()) return;
        SwingUtilities.invokeLater(window::followResolution);
    }

    @Override
    public void resolutionRefused(int width, int height, String text) {
        if (stale()) return;
        ViewerTrace.line("viewer-resolution-refused " + width + "x" + height);
        String line = Character.toUpperCase(text.charAt(0)) + text.substring(1) + "; waiting for a usable frame.";
        SwingUtilities.invokeLater(() -> window.notice("resolution", "Screen size", line, JOptionPane.WARNING_MESSAGE));
    }

    @Override
    public void frameUpdated(Rectangle dirty) {
        if (stale()) return;
        window.view().repaintRemote(dirty);
        window.frameArrived();
    }

    @Override
    public void cursorChanged() {
        if (stale()) return;
        window.view().cursorChanged(mine.cursorRecord());
        SwingUtilities.invokeLater(window.view()::updatePointer);
    }

    @Override
    public void sessionLost(int code, String text) {
        if (stale()) return;
        ViewerTrace.line("viewer-session-lost code=" + code + " " + text);
        SwingUtilities.invokeLater(() -> window.lost(text));
    }

    @Override
    public void playbackEnded(int code, String text) {
        if (stale()) return;
        ViewerTrace.line("viewer-playback-ended code=" + code);
        SwingUtilities.invokeLater(() -> {
            window.menus().playbackChanged(false);
            window.say(text + " Back to the live screen.");
        });
    }

    @Override
    public void privilege(int kind, int value, String text) {
        if (stale()) return;
        ViewerTrace.line("viewer-privilege kind=" + kind + " value=" + value + " " + text);
        SwingUtilities.invokeLater(() -> window.notice("privilege", "Console privilege", text, JOptionPane.INFORMATION_MESSAGE));
    }

    @Override
    public void normalStart(int normal, String text) {
        if (stale()) return;
        ViewerTrace.line("viewer-normal-start " + normal);
        window.setMessage(text);
        SwingUtilities.invokeLater(window::updateStatus);
    }

    @Override
    public void screenLanguage(int first, int second) {
        if (stale()) return;
        ViewerTrace.line("viewer-language " + first + "," + second);
        SwingUtilities.invokeLater(() -> window.actions().languageReported(first, second));
    }
}
