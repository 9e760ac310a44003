package corvane.viewer;

import java.awt.AWTEvent;
import java.awt.Dialog;
import java.awt.Point;
import java.awt.Toolkit;
import java.awt.event.WindowEvent;
import java.util.Locale;
import javax.swing.JMenu;
import javax.swing.JMenuBar;
import javax.swing.JMenuItem;
import javax.swing.JPopupMenu;
import javax.swing.MenuElement;
import javax.swing.Timer;

/**
 * With -Dcorvane.viewer.trace=true the window prints where the screen and the menus are, the
 * items of each menu that opens, dialogs and session events, one line each: the X tests
 * choose menu items by name from these lines.
 */
final class ViewerTrace {
    static final boolean ON = Boolean.getBoolean("corvane.viewer.trace");

    private ViewerTrace() {}

    // One write per line: the library's signal handler writes to the same standard output
    // at any moment, and a reader must never see half a line.
    static void line(String line) {
        if (ON) System.out.print(line + "\n");
    }

    /** Prints every dialog that opens, by title. */
    static void dialogs() {
        if (!ON) return;
        Toolkit.getDefaultToolkit().addAWTEventListener(e -> {
            if (e.getID() == WindowEvent.WINDOW_OPENED && e.getSource() instanceof Dialog d) {
                line("viewer-dialog " + d.getTitle());
            }
        }, AWTEvent.WINDOW_EVENT_MASK);
    }

    /** Where the screen and the menus are. */
    static void geometry(ScreenView view, JMenuBar bar) {
        if (!ON || !view.isShowing()) return;
        Point p = view.getLocationOnScreen();
        ViewTransform t = view.transform();
        line(String.format(Locale.ROOT, "viewer-geometry panel=%d,%d,%d,%d remote=%d,%d scale=%.6f offset=%d,%d",
                p.x, p.y, view.getWidth(), view.getHeight(), t.remoteWidth, t.remoteHeight, t.scale, t.offsetX, t.offsetY));
        for (int i = 0; i < bar.getMenuCount() && bar.isShowing(); i++) {
            JMenu m = bar.getMenu(i);
            Point q = m.getLocationOnScreen();
            line(String.format("viewer-menu %s %d,%d,%d,%d", m.getText(), q.x, q.y, m.getWidth(), m.getHeight()));
        }
    }

    /** The items of a menu that just opened, by name, so tests click them by name. */
    static void items(JPopupMenu menu, String path) {
        if (!ON) return;
        // Submenus show a moment after they are asked to: wait until the items are on screen.
        int[] tries = {0};
        Timer t = new Timer(30, null);
        t.addActionListener(e -> {
            if (!menu.isShowing() && ++tries[0] < 50) return;
            t.stop();
            for (MenuElement el : menu.getSubElements()) {
                if (!(el instanceof JMenuItem it) || !it.isShowing()) continue;
                Point q = it.getLocationOnScreen();
                line(String.format("viewer-item %s/%s %d,%d,%d,%d", path, it.getText(), q.x, q.y, it.getWidth(), it.getHeight()));
            }
        });
        t.start();
    }
}
