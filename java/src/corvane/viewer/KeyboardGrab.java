package corvane.viewer;

import java.awt.Toolkit;
import java.awt.Window;
import javax.swing.JFrame;

/**
 * The toolkit's own keyboard and pointer grab (as its popups use) for full screen: while it
 * holds, the window manager's shortcuts (Alt+Tab, Ctrl+Alt+F-keys, Super) reach the window.
 * When another takes it, what the BMC has pressed is released.
 */
final class KeyboardGrab {
    // SunToolkit.GRAB_EVENT_MASK: the toolkit's grab and ungrab events.
    private static final long GRAB_EVENT_MASK = 0x80000000L;

    private final JFrame frame;
    private volatile boolean held;

    KeyboardGrab(JFrame frame, Runnable lost) {
        this.frame = frame;
        // The toolkit tells the grabbing window when another took the grab.
        Toolkit.getDefaultToolkit().addAWTEventListener(e -> {
            if (e.getSource() == frame && e.getClass().getName().equals("sun.awt.UngrabEvent") && held) {
                held = false;
                ViewerTrace.line("viewer-grab lost");
                lost.run();
            }
        }, GRAB_EVENT_MASK);
    }

    boolean held() {
        return held;
    }

    void set(boolean on) {
        if (on == held) return;
        try {
            Class<?> tk = Class.forName("sun.awt.SunToolkit");
            Object t = Toolkit.getDefaultToolkit();
            if (!tk.isInstance(t)) return;
            tk.getMethod(on ? "grab" : "ungrab", Window.class).invoke(t, frame);
            held = on;
        } catch (ReflectiveOperationException | RuntimeException e) {
            // Not exported to us: full screen without the grab.
        }
        ViewerTrace.line("viewer-grab " + held);
    }
}
