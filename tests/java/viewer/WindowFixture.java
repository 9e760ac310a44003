package corvane.viewer;

import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeFalse;

import corvane.session.ConsoleSession;
import corvane.testsupport.Simulator;
import java.awt.Component;
import java.awt.Container;
import java.awt.GraphicsEnvironment;
import java.awt.Point;
import java.awt.Robot;
import java.awt.Window;
import java.awt.event.InputEvent;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.Callable;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.function.BooleanSupplier;
import javax.swing.AbstractButton;
import javax.swing.JDialog;
import javax.swing.JMenu;
import javax.swing.JMenuBar;
import javax.swing.JMenuItem;
import javax.swing.JOptionPane;
import javax.swing.SwingUtilities;

/**
 * A viewer window in this JVM on a real X server (tests/e2e/viewer_window.sh starts Xvfb),
 * against a simulator. Menus are opened and items clicked by their names with real pointer
 * events; state is read from the components.
 */
final class WindowFixture implements AutoCloseable {
    final Simulator sim;
    final ViewerWindow window;
    final ViewerWindow.Login login;
    final Robot robot;
    final CountDownLatch exited = new CountDownLatch(1);
    volatile int exitCode = -1;

    static void assumeDisplay() {
        assumeFalse(GraphicsEnvironment.isHeadless(), "needs an X server (run by tests/e2e/viewer_window.sh)");
    }

    WindowFixture(boolean autoReconnect, String... simArgs) throws Exception {
        this(autoReconnect, sim -> {}, simArgs);
    }

    /** beforeLogin runs once the simulator is up, before the window's session logs in. */
    WindowFixture(boolean autoReconnect, java.util.function.Consumer<Simulator> beforeLogin, String... simArgs)
            throws Exception {
        assumeDisplay();
        // A screen that changes only with its clock: an animation in every update keeps the
        // event thread painting without a pause, and every Robot.waitForIdle then waits out
        // its time-out.
        sim = new Simulator(java.util.Arrays.asList(simArgs).contains("--animate") ? simArgs
                : java.util.stream.Stream.concat(java.util.stream.Stream.of("--animate", "clock"),
                        java.util.Arrays.stream(simArgs)).toArray(String[]::new));
        robot = new Robot();
        robot.setAutoDelay(20);
        try {
            beforeLogin.accept(sim);
        } catch (RuntimeException | Error e) {
            sim.close();
            throw e;
        }
        char[] pw = sim.password.toCharArray();
        ViewerWindow.useSharedScreen(); // as the viewer command does
        login = new ViewerWindow.Login("127.0.0.1", sim.port, Simulator.USER, pw, autoReconnect);
        ConsoleSession s = ConsoleSession.open("127.0.0.1", sim.port, Simulator.USER, pw);
        ViewerWindow.exit = code -> {
            exitCode = code;
            exited.countDown();
        };
        ViewerWindow v = null;
        try {
            v = onEdt(() -> new ViewerWindow(s, "corvane-test", true, login));
            SwingUtilities.invokeAndWait(v::show);
            ViewerWindow shown = v;
            await(() -> shown.frame().isShowing(), 10000, "window did not show");
        } catch (Exception | AssertionError e) {
            s.stopFrameLoop(3000);
            s.destroy();
            sim.close();
            throw e;
        }
        window = v;
        try {
            focusScreen();
        } catch (Exception | AssertionError e) {
            close();
            throw e;
        }
    }

    static <T> T onEdt(Callable<T> c) throws Exception {
        if (SwingUtilities.isEventDispatchThread()) return c.call();
        Object[] r = new Object[1];
        Exception[] err = new Exception[1];
        SwingUtilities.invokeAndWait(() -> {
            try {
                r[0] = c.call();
            } catch (Exception e) {
                err[0] = e;
            }
        });
        if (err[0] != null) throw err[0];
        @SuppressWarnings("unchecked")
        T t = (T) r[0];
        return t;
    }

    static void await(BooleanSupplier cond, long ms, String what) throws InterruptedException {
        long end = System.currentTimeMillis() + ms;
        while (!cond.getAsBoolean()) {
            if (System.currentTimeMillis() > end) throw new AssertionError(what);
            Thread.sleep(20);
        }
    }

    boolean logHas(String text, long ms) throws InterruptedException {
        return sim.awaitLog(text, ms);
    }

    long logCount(String text) {
        return sim.log().stream().filter(l -> l.contains(text)).count();
    }

    Component screen() throws Exception {
        return onEdt(() -> find(window.frame().getContentPane(), "screen"));
    }

    static Component find(Container c, String name) {
        for (Component k : c.getComponents()) {
            if (name.equals(k.getName())) return k;
            if (k instanceof Container) {
                Component f = find((Container) k, name);
                if (f != null) return f;
            }
        }
        return null;
    }

    void clickAt(Component c, int dx, int dy) throws Exception {
        Point p = onEdt(c::getLocationOnScreen);
        robot.mouseMove(p.x + dx, p.y + dy);
        robot.mousePress(InputEvent.BUTTON1_DOWN_MASK);
        robot.mouseRelease(InputEvent.BUTTON1_DOWN_MASK);
        robot.waitForIdle();
    }

    /**
     * Clicks a button of a dialog with the pointer until the dialog closes, at most `tries`
     * times; true when it closed. Without a window manager nothing keeps a new dialog above
     * the frame, and AWT can take the X server's first report of a new window (at 0,0) for
     * its place after it was centred: the dialog shows centred while getLocationOnScreen says
     * 0,0. Placing it again makes both agree; the sync stacks it before the pointer arrives.
     */
    boolean clickToClose(JDialog d, AbstractButton b, int tries) throws Exception {
        for (int i = 0; i < tries && d.isShowing(); i++) {
            SwingUtilities.invokeAndWait(() -> {
                d.setLocationRelativeTo(d.getOwner());
                d.toFront();
                java.awt.Toolkit.getDefaultToolkit().sync();
            });
            robot.waitForIdle();
            clickAt(b, b.getWidth() / 2, b.getHeight() / 2);
            long end = System.currentTimeMillis() + 3000;
            while (d.isShowing() && System.currentTimeMillis() < end) Thread.sleep(20);
        }
        return !d.isShowing();
    }

    void focusScreen() throws Exception {
        Component s = screen();
        clickAt(s, 5, 5);
        if (!s.isFocusOwner()) {
            // Without a window manager nobody gives the frame the input focus.
            SwingUtilities.invokeAndWait(() -> {
                window.frame().toFront();
                window.frame().requestFocus();
                s.requestFocusInWindow();
            });
            clickAt(s, 6, 6);
        }
        await(() -> s.isFocusOwner(), 15000, "screen did not take the focus");
    }

    /** The menu item at a path of names ("Power/Reset"); a prefix of the last name is enough. */
    JMenuItem item(String path) throws Exception {
        return onEdt(() -> {
            String[] parts = path.split("/");
            JMenuBar bar = window.frame().getJMenuBar();
            JMenuItem cur = null;
            for (int i = 0; i < bar.getMenuCount(); i++) if (bar.getMenu(i).getText().equals(parts[0])) cur = bar.getMenu(i);
            for (int p = 1; p < parts.length && cur != null; p++) {
                JMenuItem next = null;
                for (Component k : ((JMenu) cur).getMenuComponents()) {
                    if (k instanceof JMenuItem && ((JMenuItem) k).getText().startsWith(parts[p])) {
                        next = (JMenuItem) k;
                        break;
                    }
                }
                cur = next;
            }
            return cur;
        });
    }

    /** Opens the menus along the path and clicks the last item, with the pointer. */
    void choose(String path) throws Exception {
        String[] parts = path.split("/");
        StringBuilder sofar = new StringBuilder();
        for (int p = 0; p < parts.length; p++) {
            if (p > 0) sofar.append('/');
            sofar.append(parts[p]);
            JMenuItem it = item(sofar.toString());
            assertNotNull(it, "no menu item " + sofar);
            await(() -> it.isShowing(), 5000, "menu item not shown: " + sofar);
            if (p == 0 || !(it instanceof JMenu)) {
                clickAt(it, Math.min(10, it.getWidth() / 2), it.getHeight() / 2);
            } else {
                Point q = onEdt(it::getLocationOnScreen);
                robot.mouseMove(q.x + 10, q.y + it.getHeight() / 2);
                robot.waitForIdle();
                JMenu m = (JMenu) it;
                await(() -> m.isPopupMenuVisible(), 5000, "submenu did not open: " + sofar);
            }
        }
    }

    /** The showing dialog with this title, or null. */
    static JDialog dialog(String title) throws Exception {
        return onEdt(() -> {
            for (Window w : Window.getWindows()) {
                if (w instanceof JDialog && w.isShowing() && title.equals(((JDialog) w).getTitle())) return (JDialog) w;
            }
            return null;
        });
    }

    static boolean dialogShowing(String title) {
        try {
            return dialog(title) != null;
        } catch (Exception e) {
            return false;
        }
    }

    static List<JDialog> dialogsNamed(String name) throws Exception {
        return onEdt(() -> {
            List<JDialog> l = new ArrayList<>();
            for (Window w : Window.getWindows()) {
                if (w instanceof JDialog && w.isShowing() && name.equals(w.getName())) l.add((JDialog) w);
            }
            return l;
        });
    }

    static JDialog awaitDialog(String title) throws Exception {
        long end = System.currentTimeMillis() + 10000;
        while (System.currentTimeMillis() < end) {
            JDialog d = dialog(title);
            if (d != null) return d;
            Thread.sleep(20);
        }
        throw new AssertionError("no dialog '" + title + "'");
    }

    static JOptionPane pane(JDialog d) throws Exception {
        return onEdt(() -> (JOptionPane) d.getContentPane().getComponent(0));
    }

    static AbstractButton button(Container c, String text) {
        for (Component k : c.getComponents()) {
            if (k instanceof AbstractButton && text.equals(((AbstractButton) k).getText())) return (AbstractButton) k;
            if (k instanceof Container) {
                AbstractButton b = button((Container) k, text);
                if (b != null) return b;
            }
        }
        return null;
    }

    void key(int... vks) {
        for (int k : vks) robot.keyPress(k);
        for (int i = vks.length - 1; i >= 0; i--) robot.keyRelease(vks[i]);
        robot.waitForIdle();
    }

    @Override
    public void close() throws java.lang.reflect.InvocationTargetException {
        try {
            SwingUtilities.invokeAndWait(window::close);
            assertTrue(exited.await(15, TimeUnit.SECONDS), "the window did not finish closing");
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            throw new AssertionError("interrupted while the window closed", e);
        } finally {
            sim.close();
        }
    }
}
