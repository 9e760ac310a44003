package corvane.viewer;

import corvane.input.HidKey;
import corvane.input.KeyPosition;
import corvane.session.ConsoleSession;
import corvane.session.CursorRecord;
import corvane.session.SharedImage;
import corvane.session.SharedScreen;
import java.awt.Color;
import java.awt.Cursor;
import java.awt.Dimension;
import java.awt.Graphics;
import java.awt.Graphics2D;
import java.awt.KeyboardFocusManager;
import java.awt.Point;
import java.awt.Rectangle;
import java.awt.RenderingHints;
import java.awt.Toolkit;
import java.awt.event.FocusAdapter;
import java.awt.event.FocusEvent;
import java.awt.event.InputEvent;
import java.awt.event.KeyEvent;
import java.awt.event.MouseAdapter;
import java.awt.event.MouseEvent;
import java.awt.event.MouseWheelEvent;
import java.awt.image.BufferedImage;
import java.awt.image.DataBufferInt;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import javax.swing.JComponent;
import javax.swing.MenuSelectionManager;
import javax.swing.Scrollable;

/**
 * The remote screen in the window: paints the session's front image (and the BMC's cursor
 * over it) and sends the keys and the pointer to the BMC. Painting is on the event thread;
 * it holds a session image from beginPaint to endPaint, never imageLock while it draws.
 */
final class ScreenView extends JComponent implements Scrollable {
    private static final long serialVersionUID = 1L;

    private final transient ViewerWindow window;
    // Keys pressed on the BMC and not yet released, by usage, and modifiers pressed here and
    // not yet sent (guarded by pressed): a modifier goes to the BMC with the next key that is
    // not one of the viewer's own, with a click, or as a tap when it is released alone, so
    // the viewer's shortcuts send the BMC nothing.
    private final transient Map<Integer, HidKey> pressed = new LinkedHashMap<>();
    private final transient Map<Integer, HidKey> held = new LinkedHashMap<>();
    private transient volatile BufferedImage cursorImage;
    private volatile Point cursorPos = new Point();
    private volatile boolean showLocalPointer;
    // Event thread: the frame last painted, whether shared images are put on the window by
    // the X server (and have been), and the copy of one that Java2D draws otherwise (a
    // scaled view).
    private long paintedFrame = -1;
    private boolean sharedPut = true, sharedShown;
    private transient BufferedImage bufferImage;
    private long bufferImageFrame = -1;
    private volatile long framesPainted;

    ScreenView(ViewerWindow window) {
        this.window = window;
        setName("screen");
        setFocusable(true);
        setFocusTraversalKeysEnabled(false);
        setOpaque(true);
        setBackground(Color.DARK_GRAY);
    }

    ViewTransform transform() {
        ConsoleSession s = window.session();
        return new ViewTransform(s.width(), s.height(), getWidth(), getHeight(), window.fit());
    }

    void repaintRemote(Rectangle r) {
        repaint(transform().toView(r));
    }

    /**
     * A new session: frame numbers start again, so one kept from the last would pass for
     * painted; keys pressed on the last BMC are nothing to this one.
     */
    void newSession() {
        takePressed();
        cursorImage = null;
        paintedFrame = -1;
        bufferImageFrame = -1;
    }

    long framesPainted() {
        return framesPainted;
    }

    boolean sharedScreenShown() {
        return sharedShown;
    }

    // ---- the BMC's cursor ----

    /** The session's cursor record changed (frame-loop thread). */
    void cursorChanged(CursorRecord rec) {
        BufferedImage old = cursorImage;
        Point oldPos = cursorPos;
        if (rec != null && rec.visible()) {
            BufferedImage img = new BufferedImage(rec.width, rec.height, BufferedImage.TYPE_INT_RGB);
            img.setRGB(0, 0, rec.width, rec.height, rec.image, 0, rec.width);
            cursorPos = new Point(rec.x, rec.y);
            cursorImage = img;
            repaintRemote(new Rectangle(rec.x, rec.y, rec.width, rec.height));
        } else {
            cursorImage = null;
        }
        if (old != null) repaintRemote(new Rectangle(oldPos.x, oldPos.y, old.getWidth(), old.getHeight()));
    }

    private static Cursor blank;

    private static synchronized Cursor blank() {
        if (blank == null) {
            blank = Toolkit.getDefaultToolkit().createCustomCursor(
                    new BufferedImage(16, 16, BufferedImage.TYPE_INT_ARGB), new Point(0, 0), "none");
        }
        return blank;
    }

    void setShowLocalPointer(boolean on) {
        showLocalPointer = on;
        updatePointer();
    }

    // In overlay mode 1 the BMC's cursor is drawn by the viewer, so the local pointer would
    // be a second arrow over it.
    void updatePointer() {
        CursorRecord rec = window.session().cursorRecord();
        boolean hide = !showLocalPointer && rec != null && rec.state == 1;
        setCursor(hide ? blank() : Cursor.getDefaultCursor());
    }

    boolean localPointerHidden() {
        return getCursor() == blank;
    }

    // ---- painting ----

    @Override
    public Dimension getPreferredSize() {
        ConsoleSession s = window.session();
        int w = s.width(), h = s.height();
        return w > 0 ? new Dimension(w, h) : new Dimension(800, 600);
    }

    @Override
    protected void paintComponent(Graphics g0) {
        Graphics2D g = (Graphics2D) g0;
        ViewTransform t = transform();
        if (t.scale != 1.0) {
            g.setRenderingHint(RenderingHints.KEY_INTERPOLATION, RenderingHints.VALUE_INTERPOLATION_BILINEAR);
        }
        int w = (int) Math.round(t.remoteWidth * t.scale), h = (int) Math.round(t.remoteHeight * t.scale);
        ConsoleSession s = window.session();
        BufferedImage c = cursorImage;
        Rectangle cr = null;
        if (c != null) {
            Point p = t.toView(cursorPos.x, cursorPos.y);
            cr = new Rectangle(p.x, p.y, (int) Math.ceil(c.getWidth() * t.scale), (int) Math.ceil(c.getHeight() * t.scale));
        }
        Rectangle all = new Rectangle(0, 0, getWidth(), getHeight());
        Rectangle area = new Rectangle(t.offsetX, t.offsetY, w, h);
        g.setColor(getBackground());
        long f;
        boolean drawn;
        SharedImage v = s.beginSharedPaint();
        if (v != null) {
            try {
                f = v.frame;
                drawn = v.width == t.remoteWidth && v.height == t.remoteHeight;
                fillAround(g, all, drawn ? area : null);
                if (drawn) paintShared(g, t, v, area, cr);
            } finally {
                s.endPaint();
            }
        } else {
            f = s.frontFrame();
            BufferedImage img = s.beginPaint();
            try {
                drawn = img != null;
                // The background only where the image does not cover: a second full-screen fill
                // under every frame would cost as much as a third of the frame's upload.
                fillAround(g, all, img != null && img.getWidth() == t.remoteWidth
                        && img.getHeight() == t.remoteHeight ? area : null);
                if (img != null) drawAround(g, img, t.offsetX, t.offsetY, w, h, cr);
            } finally {
                s.endPaint();
            }
        }
        if (drawn && f != paintedFrame) {
            paintedFrame = f;
            framesPainted++;
        }
        if (c != null) g.drawImage(c, cr.x, cr.y, cr.width, cr.height, null);
        // Push the pixels to the X server now rather than at the toolkit's next flush.
        Toolkit.getDefaultToolkit().sync();
    }

    // Without a window this once; any other failure for good.
    private void sharedFailed(int result) {
        if (result == SharedScreen.NO_WINDOW) return;
        sharedPut = false;
        ViewerTrace.line("viewer-shared-screen off " + result);
        repaint();
    }

    private static void fillAround(Graphics g, Rectangle all, Rectangle covered) {
        if (covered == null) {
            g.fillRect(all.x, all.y, all.width, all.height);
            return;
        }
        for (Rectangle b : ViewerWindow.around(all, covered)) g.fillRect(b.x, b.y, b.width, b.height);
    }

    // A frame in a shared image: at scale 1 the X server puts it on the window itself;
    // otherwise (or once that failed) Java2D draws a copy of it.
    private void paintShared(Graphics2D g, ViewTransform t, SharedImage v, Rectangle area, Rectangle cursor) {
        if (t.scale == 1.0 && sharedPut) {
            Rectangle clip = g.getClipBounds();
            Rectangle shown = area.intersection(getVisibleRect());
            if (clip != null) shown = shown.intersection(clip);
            if (shown.isEmpty()) return;
            List<Rectangle> parts = cursor == null || !cursor.intersects(shown) ? List.of(shown)
                    : ViewerWindow.around(shown, cursor);
            int[] rects = new int[parts.size() * 4];
            int n = 0;
            for (Rectangle r : parts) {
                rects[n++] = r.x - t.offsetX;
                rects[n++] = r.y - t.offsetY;
                rects[n++] = r.width;
                rects[n++] = r.height;
            }
            Point o = getLocationOnScreen();
            int result = SharedScreen.put(window.frame(), v.index, v.stride, v.height, o.x + t.offsetX, o.y + t.offsetY,
                    rects, parts.size());
            if (result == 0) {
                if (!sharedShown) ViewerTrace.line("viewer-shared-screen on");
                sharedShown = true;
                return;
            }
            sharedFailed(result);
        }
        if (bufferImage == null || bufferImage.getWidth() != v.width || bufferImage.getHeight() != v.height) {
            bufferImage = new BufferedImage(v.width, v.height, BufferedImage.TYPE_INT_RGB);
            bufferImageFrame = -1;
        }
        if (bufferImageFrame != v.frame) {
            v.copyTo(((DataBufferInt) bufferImage.getRaster().getDataBuffer()).getData());
            bufferImageFrame = v.frame;
        }
        drawAround(g, bufferImage, area.x, area.y, area.width, area.height, cursor);
    }

    // Draws the image everywhere but under the cursor, which is drawn over it next: painted
    // straight to the window, no pixel is shown twice in one paint.
    private static void drawAround(Graphics g, BufferedImage img, int x, int y, int w, int h, Rectangle hole) {
        Rectangle area = new Rectangle(x, y, w, h);
        if (hole == null || !hole.intersects(area)) {
            g.drawImage(img, x, y, w, h, null);
            return;
        }
        for (Rectangle r : ViewerWindow.around(area, hole)) {
            Graphics part = g.create();
            try {
                part.clipRect(r.x, r.y, r.width, r.height);
                part.drawImage(img, x, y, w, h, null);
            } finally {
                part.dispose();
            }
        }
    }

    @Override
    public Dimension getPreferredScrollableViewportSize() {
        return getPreferredSize();
    }

    @Override
    public int getScrollableUnitIncrement(Rectangle r, int orientation, int direction) {
        return 16;
    }

    @Override
    public int getScrollableBlockIncrement(Rectangle r, int orientation, int direction) {
        return 256;
    }

    @Override
    public boolean getScrollableTracksViewportWidth() {
        return window.fit();
    }

    @Override
    public boolean getScrollableTracksViewportHeight() {
        return window.fit();
    }

    // ---- input ----

    static boolean isFullScreenKey(KeyEvent e) {
        int m = InputEvent.CTRL_DOWN_MASK | InputEvent.ALT_DOWN_MASK | InputEvent.SHIFT_DOWN_MASK;
        return e.getKeyCode() == KeyEvent.VK_F && (e.getModifiersEx() & m) == m;
    }

    /** Buttons in the RFB sense: 1 left, 2 middle, 4 right. */
    static int buttonMask(int modifiersEx) {
        int b = 0;
        if ((modifiersEx & InputEvent.BUTTON1_DOWN_MASK) != 0) b |= 1;
        if ((modifiersEx & InputEvent.BUTTON2_DOWN_MASK) != 0) b |= 2;
        if ((modifiersEx & InputEvent.BUTTON3_DOWN_MASK) != 0) b |= 4;
        return b;
    }

    void installInput() {
        // Every key typed into the screen goes to the BMC, also those Swing would use itself
        // (F10, Alt, Tab), except the viewer's own two.
        KeyboardFocusManager.getCurrentKeyboardFocusManager().addKeyEventDispatcher(e -> {
            if (e.getComponent() != this && KeyboardFocusManager.getCurrentKeyboardFocusManager().getFocusOwner() != this) {
                return false;
            }
            if (MenuSelectionManager.defaultManager().getSelectedPath().length > 0) return false;
            if (e.getID() == KeyEvent.KEY_PRESSED && e.getKeyCode() == KeyEvent.VK_F8) {
                window.openViewerMenu();
                e.consume();
                return true;
            }
            if (e.getID() == KeyEvent.KEY_PRESSED && isFullScreenKey(e)) {
                releaseAll();
                window.setFullScreen(!window.isFullScreen());
                e.consume();
                return true;
            }
            if ((e.getID() == KeyEvent.KEY_PRESSED || e.getID() == KeyEvent.KEY_RELEASED) && e.getKeyCode() != KeyEvent.VK_F8) {
                HidKey k = KeyPosition.keyOf(e);
                if (k != null) sendKey(k, e.getID() == KeyEvent.KEY_PRESSED);
            }
            e.consume();
            return true;
        });
        addFocusListener(new FocusAdapter() {
            @Override
            public void focusLost(FocusEvent e) {
                releaseAll();
            }

            @Override
            public void focusGained(FocusEvent e) {
                ConsoleSession s = window.session();
                window.io(() -> s.video().setLEDstate());
            }
        });
        MouseAdapter m = new MouseAdapter() {
            @Override
            public void mousePressed(MouseEvent e) {
                requestFocusInWindow();
                pointer(e, 0);
            }

            @Override
            public void mouseReleased(MouseEvent e) {
                pointer(e, 0);
            }

            @Override
            public void mouseMoved(MouseEvent e) {
                pointer(e, 0);
            }

            @Override
            public void mouseDragged(MouseEvent e) {
                pointer(e, 0);
            }

            @Override
            public void mouseWheelMoved(MouseWheelEvent e) {
                pointer(e, e.getWheelRotation());
            }
        };
        addMouseListener(m);
        addMouseMotionListener(m);
        addMouseWheelListener(m);
    }

    static boolean isModifier(HidKey k) {
        return k.usage >= 0xE0 && k.usage <= 0xE7;
    }

    // Only a key pressed on the BMC is released there: a release whose press went to the
    // viewer (its shortcuts, a menu) would reach the BMC alone.
    private void sendKey(HidKey k, boolean down) {
        ConsoleSession s = window.session();
        if (s.isLost() || window.inputBlocked()) return;
        List<HidKey> send = new ArrayList<>();
        boolean tap = false;
        synchronized (pressed) {
            if (down && isModifier(k)) {
                if (!pressed.containsKey(k.usage)) held.put(k.usage, k);
                return;
            }
            if (!down && held.remove(k.usage) != null) {
                tap = true;
            } else if (down) {
                send.addAll(held.values());
                for (HidKey m : held.values()) pressed.put(m.usage, m);
                held.clear();
                pressed.put(k.usage, k);
            } else if (pressed.remove(k.usage) == null) {
                return;
            }
        }
        boolean alone = tap;
        window.io(() -> {
            for (HidKey m : send) s.key(m, true);
            if (alone) s.key(k, true);
            s.key(k, down);
        });
    }

    // A click takes the modifiers held with it (Ctrl+click).
    private void sendHeld(ConsoleSession s) {
        List<HidKey> send;
        synchronized (pressed) {
            send = new ArrayList<>(held.values());
            for (HidKey m : send) pressed.put(m.usage, m);
            held.clear();
        }
        if (!send.isEmpty()) window.io(() -> {
            for (HidKey m : send) s.key(m, true);
        });
    }

    /** The keys pressed on the BMC and not released, forgotten here (and modifiers not sent). */
    List<HidKey> takePressed() {
        synchronized (pressed) {
            List<HidKey> keys = new ArrayList<>(pressed.values());
            pressed.clear();
            held.clear();
            return keys;
        }
    }

    /** Releases on the BMC every key the viewer pressed there. */
    void releaseAll() {
        ConsoleSession s = window.session();
        for (HidKey k : takePressed()) window.io(() -> s.key(k, false));
    }

    private void pointer(MouseEvent e, int wheel) {
        ConsoleSession s = window.session();
        if (s.width() <= 0 || s.isLost() || window.inputBlocked()) return;
        Point p = transform().toRemote(e.getX(), e.getY());
        int buttons = buttonMask(e.getModifiersEx());
        if (e.getID() == MouseEvent.MOUSE_PRESSED || e.getID() == MouseEvent.MOUSE_WHEEL) sendHeld(s);
        window.io(() -> s.mouse(p.x, p.y, buttons, wheel));
    }
}
