package corvane.viewer;

import java.awt.BorderLayout;
import java.awt.Color;
import java.awt.Component;
import java.awt.Cursor;
import java.awt.Dimension;
import java.awt.Graphics;
import java.awt.Graphics2D;
import java.awt.GraphicsDevice;
import java.awt.GraphicsEnvironment;
import java.awt.KeyboardFocusManager;
import java.awt.Point;
import java.awt.Rectangle;
import java.awt.RenderingHints;
import java.awt.Toolkit;
import java.awt.Window;
import java.awt.datatransfer.DataFlavor;
import java.awt.event.FocusAdapter;
import java.awt.event.FocusEvent;
import java.awt.event.InputEvent;
import java.awt.event.KeyEvent;
import java.awt.event.MouseAdapter;
import java.awt.event.MouseEvent;
import java.awt.event.MouseWheelEvent;
import java.awt.event.WindowAdapter;
import java.awt.event.WindowEvent;
import java.awt.image.BufferedImage;
import java.io.File;
import java.io.IOException;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.RejectedExecutionException;
import java.util.function.IntConsumer;
import javax.imageio.ImageIO;
import javax.swing.AbstractButton;
import javax.swing.BorderFactory;
import javax.swing.ButtonGroup;
import javax.swing.JCheckBoxMenuItem;
import javax.swing.JComponent;
import javax.swing.JDialog;
import javax.swing.JFileChooser;
import javax.swing.JFrame;
import javax.swing.JLabel;
import javax.swing.JMenu;
import javax.swing.JMenuBar;
import javax.swing.JMenuItem;
import javax.swing.JOptionPane;
import javax.swing.JPopupMenu;
import javax.swing.JRadioButtonMenuItem;
import javax.swing.JScrollPane;
import javax.swing.MenuElement;
import javax.swing.Scrollable;
import javax.swing.SwingConstants;
import javax.swing.SwingUtilities;
import javax.swing.Timer;
import javax.swing.filechooser.FileNameExtensionFilter;

/**
 * The console window: the remote screen, menus for power, keys, video, language, recording
 * and screenshots, and a status bar with resolution, frames per second and lock-key LEDs.
 *
 * <p>Threads: the session's frame loop copies changed regions into the session image and asks
 * for repaints; painting happens on the event thread; input and control natives run on one
 * worker thread in order, so a stalled BMC never freezes the window.
 *
 * <p>Keys: F8 opens the viewer's menu (and releases the keyboard grab of full screen);
 * Ctrl+Alt+Shift+F switches full screen on and off. Every other key goes to the BMC.
 */
public final class ViewerWindow {
    /**
     * Where and as whom the session logged in, for Reconnect. The password stays in this
     * array only, and is wiped when the window closes.
     */
    public static final class Login {
        public final String host;
        public final int port;
        public final String user;
        /** How the host is named to the user (profile or name as given). */
        public final String label;
        private final Secrets.Kept password;
        public final boolean autoReconnect;

        /** Takes a (masked) copy of the password; the caller keeps (and wipes) its own array. */
        public Login(String host, int port, String user, char[] password, boolean autoReconnect) {
            this(host, port, user, password, autoReconnect, host);
        }

        public Login(String host, int port, String user, char[] password, boolean autoReconnect, String label) {
            this.label = label;
            this.host = host;
            this.port = port;
            this.user = user;
            this.password = new Secrets.Kept(password);
            this.autoReconnect = autoReconnect;
        }

        char[] password() {
            return password.reveal();
        }

        boolean isWiped() {
            return password.isWiped();
        }

        public void wipe() {
            password.wipe();
        }
    }

    /** Delay before the nth automatic reconnect (from 0): 1, 2, 4, ... up to 30 seconds. */
    static long backoffMs(int attempt) {
        return Math.min(30_000L, 1000L << Math.min(attempt, 5));
    }

    /**
     * Chooses Java2D's plain X11 pipeline with images uploaded directly (no server-side pixmap
     * cache) unless set otherwise: for a screen that changes as a whole every frame it paints
     * about half again as many frames as the XRender pipeline. Also {@link #useSharedScreen}.
     * Call before the toolkit starts.
     */
    public static void preferFastPainting() {
        if (System.getProperty("sun.java2d.xrender") == null) System.setProperty("sun.java2d.xrender", "false");
        if (System.getProperty("sun.java2d.pmoffscreen") == null) System.setProperty("sun.java2d.pmoffscreen", "false");
        useSharedScreen();
    }

    // Tests replace it to keep their JVM.
    static volatile IntConsumer exit = System::exit;

    private volatile ConsoleSession session;
    private final Login login;
    private final String host;
    private final JFrame frame;
    private final ScreenPanel panel = new ScreenPanel();
    private final JScrollPane scroll;
    private final JLabel status = new JLabel(" ");
    private final ExecutorService io = Executors.newSingleThreadExecutor(r -> {
        Thread t = new Thread(r, "corvane-input");
        t.setDaemon(true);
        return t;
    });
    private final Timer ticker = new Timer(1000, e -> tick());
    private final Map<Integer, HidKey> pressed = new LinkedHashMap<>();
    private volatile boolean fit;
    private volatile BufferedImage cursorImage;
    private volatile Point cursorPos = new Point();
    private volatile String message = "connecting";
    private volatile int fps;
    private volatile String leds = "";
    private volatile boolean recording;
    private volatile boolean closing;
    private volatile boolean showLocalPointer;
    private volatile boolean fullScreen;
    private volatile boolean grabbed;
    private volatile Thread reconnectThread;
    // Chosen video settings: the library reports the BMC's, which lag behind a choice.
    private volatile int level = -1;
    private volatile int mode = 444;
    private volatile int langFirst = Integer.MIN_VALUE, langSecond;
    private int reconnectAttempt;
    private Timer reconnectTimer;

    // Items that need a live session; disabled while there is none.
    private final List<JComponent> live = new ArrayList<>();
    private JMenuItem reconnectItem;
    private final JRadioButtonMenuItem[] levelItems = new JRadioButtonMenuItem[12];
    private JRadioButtonMenuItem mode420, mode444, fitItem, oneItem;
    private JMenu langMenu;
    private final ButtonGroup langGroup = new ButtonGroup();
    private final Map<String, JRadioButtonMenuItem> langItems = new HashMap<>();
    private JCheckBoxMenuItem fullScreenItem, pointerItem;
    private final JPopupMenu popup = new JPopupMenu("corvane");

    // One dialog per kind of notice; later notices of the kind update it.
    private final Map<String, JOptionPane> notices = new HashMap<>();
    private final Map<String, JDialog> noticeDialogs = new HashMap<>();
    private final Map<String, Integer> noticeCounts = new HashMap<>();

    public ViewerWindow(ConsoleSession session, String title, boolean fit) {
        this(session, title, fit, null);
    }

    public ViewerWindow(ConsoleSession session, String title, boolean fit, Login login) {
        this.session = session;
        this.fit = fit;
        this.login = login;
        this.host = login == null ? "the BMC" : login.label;
        frame = new JFrame(title);
        frame.setName("viewer");
        frame.setDefaultCloseOperation(JFrame.DO_NOTHING_ON_CLOSE);
        frame.addWindowListener(new WindowAdapter() {
            @Override
            public void windowClosing(WindowEvent e) {
                close();
            }
        });
        scroll = new JScrollPane(panel);
        scroll.setBorder(BorderFactory.createEmptyBorder());
        scroll.getViewport().setBackground(Color.DARK_GRAY);
        status.setBorder(BorderFactory.createEmptyBorder(2, 6, 2, 6));
        status.setHorizontalAlignment(SwingConstants.LEFT);
        status.setName("status");
        frame.getContentPane().add(scroll, BorderLayout.CENTER);
        frame.getContentPane().add(status, BorderLayout.SOUTH);
        frame.setJMenuBar(buildMenus());
        // The screen paints straight to the window: through Swing's back buffer every frame
        // would be copied once more, and full-motion video is bound by memory bandwidth. The
        // panel paints every pixel of its area once (the cursor included), so nothing
        // flickers; the rest of the window keeps buffers of its own.
        for (java.awt.Container c = panel; c != null; c = c.getParent()) {
            if (c instanceof JComponent j) j.setDoubleBuffered(false);
        }
        status.setDoubleBuffered(true);
        // Painted alone into the shared back buffer, a see-through label would show what the
        // menu bar left there: it fills its own background.
        status.setOpaque(true);
        frame.getJMenuBar().setDoubleBuffered(true);
        installInput();
        session.setEvents(new SessionEvents(session));
        if (login != null) Runtime.getRuntime().addShutdownHook(new Thread(login::wipe, "corvane-wipe"));
        if (TRACE) {
            Toolkit.getDefaultToolkit().addAWTEventListener(e -> {
                if (e.getID() == WindowEvent.WINDOW_OPENED && e.getSource() instanceof java.awt.Dialog) {
                    traceLine("viewer-dialog " + ((java.awt.Dialog) e.getSource()).getTitle());
                }
            }, java.awt.AWTEvent.WINDOW_EVENT_MASK);
        }
    }

    private static final boolean TRACE = Boolean.getBoolean("corvane.viewer.trace");
    private volatile boolean firstFrame = true;
    private String tracedMessage = "";

    // One write per line: the library's signal handler writes to the same standard output
    // at any moment, and a reader must never see half a line.
    private static void traceLine(String line) {
        System.out.print(line + "\n");
    }

    /** With -Dcorvane.viewer.trace=true: where the screen and the menus are, for tests. */
    private void trace() {
        if (!TRACE || !panel.isShowing()) return;
        Point p = panel.getLocationOnScreen();
        ViewTransform t = transform();
        traceLine(String.format(java.util.Locale.ROOT, "viewer-geometry panel=%d,%d,%d,%d remote=%d,%d scale=%.6f offset=%d,%d",
                p.x, p.y, panel.getWidth(), panel.getHeight(), t.remoteWidth, t.remoteHeight, t.scale, t.offsetX, t.offsetY));
        JMenuBar bar = frame.getJMenuBar();
        for (int i = 0; i < bar.getMenuCount() && bar.isShowing(); i++) {
            JMenu m = bar.getMenu(i);
            Point q = m.getLocationOnScreen();
            traceLine(String.format("viewer-menu %s %d,%d,%d,%d", m.getText(), q.x, q.y, m.getWidth(), m.getHeight()));
        }
    }

    /** With tracing: the items of a menu that just opened, by name, so tests click them by name. */
    private void traceItems(JPopupMenu menu, String path) {
        if (!TRACE) return;
        // Submenus show a moment after they are asked to: wait until the items are on screen.
        int[] tries = {0};
        Timer t = new Timer(30, null);
        t.addActionListener(e -> {
            if (!menu.isShowing() && ++tries[0] < 50) return;
            t.stop();
            for (MenuElement el : menu.getSubElements()) {
                if (!(el instanceof JMenuItem)) continue;
                JMenuItem it = (JMenuItem) el;
                if (!it.isShowing()) continue;
                Point q = it.getLocationOnScreen();
                traceLine(String.format("viewer-item %s/%s %d,%d,%d,%d", path, it.getText(), q.x, q.y, it.getWidth(), it.getHeight()));
            }
        });
        t.start();
    }

    public JFrame frame() {
        return frame;
    }

    public void show() {
        panel.addComponentListener(new java.awt.event.ComponentAdapter() {
            @Override
            public void componentResized(java.awt.event.ComponentEvent e) {
                trace();
            }

            @Override
            public void componentMoved(java.awt.event.ComponentEvent e) {
                trace();
            }
        });
        frame.pack();
        frame.setLocationByPlatform(true);
        frame.setVisible(true);
        panel.requestFocusInWindow();
        ticker.start();
        setLive(true);
        session.startFrameLoop();
    }

    // The parts of outer that hole leaves: bands above and below it, then beside it.
    static java.util.List<Rectangle> around(Rectangle outer, Rectangle hole) {
        int top = hole.y, bottom = hole.y + hole.height;
        Rectangle[] bands = {
            new Rectangle(outer.x, outer.y, outer.width, top - outer.y),
            new Rectangle(outer.x, bottom, outer.width, outer.y + outer.height - bottom),
            new Rectangle(outer.x, top, hole.x - outer.x, hole.height),
            new Rectangle(hole.x + hole.width, top, outer.x + outer.width - hole.x - hole.width, hole.height),
        };
        java.util.List<Rectangle> out = new java.util.ArrayList<>(4);
        for (Rectangle b : bands) {
            Rectangle r = b.intersection(outer);
            if (!r.isEmpty()) out.add(r);
        }
        return out;
    }

    // ---- session events (frame-loop thread) ----

    private final class SessionEvents implements ConsoleSession.Events {
        private final ConsoleSession mine;

        SessionEvents(ConsoleSession s) {
            mine = s;
        }

        private boolean stale() {
            return mine != session;
        }

        @Override
        public void resolutionChanged(int width, int height) {
            if (stale()) return;
            SwingUtilities.invokeLater(ViewerWindow.this::followResolution);
        }

        @Override
        public void resolutionRefused(int width, int height, String text) {
            if (stale()) return;
            if (TRACE) traceLine("viewer-resolution-refused " + width + "x" + height);
            String line = Character.toUpperCase(text.charAt(0)) + text.substring(1) + "; waiting for a usable frame.";
            SwingUtilities.invokeLater(() -> notice("resolution", "Screen size", line, JOptionPane.WARNING_MESSAGE));
        }

        @Override
        public void frameUpdated(Rectangle dirty) {
            if (stale()) return;
            panel.repaint(transform().toView(dirty));
            if ("connecting".equals(message)) message = "";
            if (firstFrame) {
                firstFrame = false;
                SwingUtilities.invokeLater(ViewerWindow.this::trace);
                io(ViewerWindow.this::learnVideoSettings);
            }
        }

        @Override
        public void cursorChanged() {
            if (stale()) return;
            CursorRecord rec = mine.cursorRecord();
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
            SwingUtilities.invokeLater(ViewerWindow.this::updatePointer);
        }

        @Override
        public void sessionLost(int code, String text) {
            if (stale()) return;
            if (TRACE) traceLine("viewer-session-lost code=" + code + " " + text);
            SwingUtilities.invokeLater(() -> lost(text));
        }

        @Override
        public void playbackEnded(int code, String text) {
            if (stale()) return;
            if (TRACE) traceLine("viewer-playback-ended code=" + code);
            SwingUtilities.invokeLater(() -> {
                message = text + " Back to the live screen.";
                updateStatus();
            });
        }

        @Override
        public void privilege(int kind, int value, String text) {
            if (stale()) return;
            if (TRACE) traceLine("viewer-privilege kind=" + kind + " value=" + value + " " + text);
            SwingUtilities.invokeLater(() -> notice("privilege", "Console privilege", text, JOptionPane.INFORMATION_MESSAGE));
        }

        @Override
        public void normalStart(int normal, String text) {
            if (stale()) return;
            if (TRACE) traceLine("viewer-normal-start " + normal);
            message = text;
            SwingUtilities.invokeLater(ViewerWindow.this::updateStatus);
        }

        @Override
        public void screenLanguage(int first, int second) {
            if (stale()) return;
            if (TRACE) traceLine("viewer-language " + first + "," + second);
            SwingUtilities.invokeLater(() -> languageReported(first, second));
        }
    }

    /**
     * Shows a notice; while one of the same kind is open it is updated instead, so a flood of
     * messages from the BMC makes one dialog and a counter.
     */
    void notice(String kind, String title, String text, int type) {
        message = text;
        updateStatus();
        if (closing) return;
        int n = noticeCounts.merge(kind, 1, Integer::sum);
        JDialog open = noticeDialogs.get(kind);
        if (open != null && open.isShowing()) {
            notices.get(kind).setMessage(text + "\n(" + n + " messages of this kind; the latest is shown.)");
            return;
        }
        noticeCounts.put(kind, 1);
        JOptionPane pane = new JOptionPane(text, type);
        JDialog d = pane.createDialog(frame, title);
        d.setName("notice-" + kind);
        d.setModal(false);
        notices.put(kind, pane);
        noticeDialogs.put(kind, d);
        d.setVisible(true);
    }

    private void repaintRemote(Rectangle r) {
        panel.repaint(transform().toView(r));
    }

    private ViewTransform transform() {
        ConsoleSession s = session;
        return new ViewTransform(s.width(), s.height(), panel.getWidth(), panel.getHeight(), fit);
    }

    private void followResolution() {
        panel.revalidate();
        if (!fullScreen) {
            Rectangle avail = GraphicsEnvironment.getLocalGraphicsEnvironment().getMaximumWindowBounds();
            frame.pack();
            Dimension d = frame.getSize();
            frame.setSize(Math.min(d.width, avail.width), Math.min(d.height, avail.height));
        }
        panel.repaint();
        updateStatus();
        SwingUtilities.invokeLater(this::trace);
    }

    /** Runs a native call on the input thread; dropped once the window is closing. */
    private void io(Runnable r) {
        if (closing) return;
        try {
            io.execute(r);
        } catch (RejectedExecutionException e) {
            // Closing: nothing more is sent.
        }
    }

    private void tick() {
        if (closing) return;
        ConsoleSession s = session;
        fps = s.video().getFPS();
        s.video().resetFPS();
        io(() -> {
            int l = s.video().getLEDstate();
            leds = ((l & 4) != 0 ? "CAPS " : "") + ((l & 2) != 0 ? "NUM " : "") + ((l & 1) != 0 ? "SCROLL " : "");
        });
        updateStatus();
    }

    /** Package-private for tests: one tick of the status timer. */
    void tickForTest() {
        tick();
    }

    private void updateStatus() {
        ConsoleSession s = session;
        StringBuilder sb = new StringBuilder();
        if (s.width() > 0) sb.append(s.width()).append('x').append(s.height()).append("   ");
        sb.append(fps).append(" fps   ");
        if (s.isPlayback()) sb.append("PLAYBACK   ");
        if (recording) sb.append("REC   ");
        sb.append(fit ? "fit   " : "1:1   ");
        if (!leds.isEmpty()) sb.append(leds).append("  ");
        if (!message.isEmpty()) sb.append(message);
        status.setText(sb.toString());
        if (TRACE && !message.equals(tracedMessage)) {
            tracedMessage = message;
            traceLine("viewer-status " + message);
        }
    }

    // ---- session state ----

    private void setLive(boolean on) {
        for (JComponent c : live) c.setEnabled(on);
        if (reconnectItem != null) reconnectItem.setEnabled(!on && login != null);
    }

    private void lost(String text) {
        if (closing) return;
        message = text;
        setLive(false);
        recording = false;
        updateStatus();
        if (login != null && login.autoReconnect) {
            notice("lost", "Console session ended", text + "\nReconnecting automatically.", JOptionPane.ERROR_MESSAGE);
            scheduleReconnect();
            return;
        }
        showLostDialog(text + "\nThe window shows the last screen received.");
    }

    private void showLostDialog(String text) {
        JDialog open = noticeDialogs.get("lost");
        if (open != null && open.isShowing()) open.dispose();
        // A console held by another viewer may be free later: offer to try again.
        String again = session.isBusy() ? "Retry" : "Reconnect";
        Object[] options = login != null ? new Object[] {again, "Close"} : new Object[] {"Close"};
        JOptionPane pane = new JOptionPane(text, JOptionPane.ERROR_MESSAGE, JOptionPane.DEFAULT_OPTION, null, options,
                options[0]);
        JDialog d = pane.createDialog(frame, "Console session ended");
        d.setName("notice-lost");
        d.setModal(false);
        pane.addPropertyChangeListener(JOptionPane.VALUE_PROPERTY, e -> {
            d.dispose();
            if (again.equals(e.getNewValue())) reconnect();
        });
        notices.put("lost", pane);
        noticeDialogs.put("lost", d);
        d.setVisible(true);
    }

    private void scheduleReconnect() {
        long delay = backoffMs(reconnectAttempt++);
        message = "Reconnecting in " + (delay / 1000) + " s (attempt " + reconnectAttempt + ")";
        updateStatus();
        if (reconnectTimer != null) reconnectTimer.stop();
        reconnectTimer = new Timer((int) delay, e -> reconnect());
        reconnectTimer.setRepeats(false);
        reconnectTimer.start();
    }

    /** Logs in again with the same credentials and shows the new session in this window. */
    void reconnect() {
        if (login == null || closing || !session.isLost()) return;
        if (reconnectItem != null) reconnectItem.setEnabled(false);
        message = "Reconnecting to " + login.label;
        updateStatus();
        ConsoleSession old = session;
        Thread t = new Thread(() -> {
            old.stopFrameLoop(2000);
            old.destroy();
            ConsoleSession s;
            try {
                s = ConsoleSession.open(login.host, login.port, login.user, login.password());
            } catch (ConsoleSession.LoginException e) {
                SwingUtilities.invokeLater(() -> reconnectFailed(e.getMessage()));
                return;
            }
            if (closing) {
                s.destroy();
                return;
            }
            SwingUtilities.invokeLater(() -> connected(s));
        }, "corvane-reconnect");
        t.setDaemon(true);
        reconnectThread = t;
        t.start();
    }

    private void reconnectFailed(String why) {
        if (closing) return;
        if (TRACE) traceLine("viewer-reconnect-failed " + why);
        if (login.autoReconnect) {
            message = "Reconnect failed: " + why;
            scheduleReconnect();
        } else {
            reconnectItem.setEnabled(true);
            showLostDialog("Reconnect failed: " + why);
        }
    }

    private void connected(ConsoleSession s) {
        if (closing) {
            s.destroy();
            return;
        }
        reconnectAttempt = 0;
        firstFrame = true;
        cursorImage = null;
        s.setEvents(new SessionEvents(s));
        session = s;
        // Frame numbers start again with each session: a number kept from the last one would
        // pass for a frame already painted or copied.
        paintedFrame = -1;
        bufferImageFrame = -1;
        JDialog d = noticeDialogs.get("lost");
        if (d != null) d.dispose();
        message = "Reconnected to " + login.label;
        if (TRACE) traceLine("viewer-reconnected");
        setLive(true);
        updateStatus();
        s.startFrameLoop();
    }

    // ---- painting ----

    private static Cursor blank;

    private static synchronized Cursor blank() {
        if (blank == null) {
            blank = Toolkit.getDefaultToolkit().createCustomCursor(
                    new BufferedImage(16, 16, BufferedImage.TYPE_INT_ARGB), new Point(0, 0), "none");
        }
        return blank;
    }

    // In overlay mode 1 the BMC's cursor is drawn by the viewer, so the local pointer would
    // be a second arrow over it.
    private void updatePointer() {
        CursorRecord rec = session.cursorRecord();
        boolean hide = !showLocalPointer && rec != null && rec.state == 1;
        panel.setCursor(hide ? blank() : Cursor.getDefaultCursor());
    }

    /** Whether the local pointer is hidden over the remote screen (tests). */
    boolean localPointerHidden() {
        return panel.getCursor() == blank;
    }

    private long paintedFrame = -1;
    // Event thread: whether shared images are put on the window by the X server (and have
    // been), and the copy of one that Java2D draws otherwise (a scaled view).
    private boolean sharedPut = true, sharedShown;
    private BufferedImage bufferImage;
    private long bufferImageFrame = -1;

    /**
     * Asks that console sessions opened from now on in this process keep the window's images
     * in X shared memory, where the display allows: a paint at scale 1 is then the X server's
     * own copy. Call before {@link ConsoleSession#open}.
     */
    public static void useSharedScreen() {
        SharedScreen.want();
    }
    private volatile long framesPainted;

    /** Whether frames have reached the screen through X shared memory (event thread). */
    boolean sharedScreenShown() {
        return sharedShown;
    }

    /** Frames of which at least a part reached the screen (frames painted together count once). */
    public long framesPainted() {
        return framesPainted;
    }

    private final class ScreenPanel extends JComponent implements Scrollable {
        ScreenPanel() {
            setName("screen");
            setFocusable(true);
            setFocusTraversalKeysEnabled(false);
            setOpaque(true);
            setBackground(Color.DARK_GRAY);
        }

        @Override
        public Dimension getPreferredSize() {
            int w = session.width(), h = session.height();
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
            ConsoleSession s = session;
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
            ConsoleSession.SharedImage v = s.beginSharedPaint();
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
            if (TRACE) traceLine("viewer-shared-screen off " + result);
            repaint();
        }

        private void fillAround(Graphics g, Rectangle all, Rectangle covered) {
            if (covered == null) {
                g.fillRect(all.x, all.y, all.width, all.height);
                return;
            }
            for (Rectangle b : around(all, covered)) g.fillRect(b.x, b.y, b.width, b.height);
        }

        // A frame in a shared image: at scale 1 the X server puts it on the window itself;
        // otherwise (or once that failed) Java2D draws a copy of it.
        private void paintShared(Graphics2D g, ViewTransform t, ConsoleSession.SharedImage v, Rectangle area,
                Rectangle cursor) {
            if (t.scale == 1.0 && sharedPut) {
                Rectangle clip = g.getClipBounds();
                Rectangle shown = area.intersection(getVisibleRect());
                if (clip != null) shown = shown.intersection(clip);
                if (shown.isEmpty()) return;
                java.util.List<Rectangle> parts = cursor == null || !cursor.intersects(shown)
                        ? java.util.List.of(shown) : around(shown, cursor);
                int[] rects = new int[parts.size() * 4];
                int n = 0;
                for (Rectangle r : parts) {
                    rects[n++] = r.x - t.offsetX;
                    rects[n++] = r.y - t.offsetY;
                    rects[n++] = r.width;
                    rects[n++] = r.height;
                }
                Point o = getLocationOnScreen();
                int result = SharedScreen.put(frame, v.index, v.stride, v.height, o.x + t.offsetX, o.y + t.offsetY, rects,
                        parts.size());
                if (result == 0) {
                    if (TRACE && !sharedShown) traceLine("viewer-shared-screen on");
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
                v.copyTo(((java.awt.image.DataBufferInt) bufferImage.getRaster().getDataBuffer()).getData());
                bufferImageFrame = v.frame;
            }
            drawAround(g, bufferImage, area.x, area.y, area.width, area.height, cursor);
        }

        // Draws the image everywhere but under the cursor, which is drawn over it next: painted
        // straight to the window, no pixel is shown twice in one paint.
        private void drawAround(Graphics g, BufferedImage img, int x, int y, int w, int h, Rectangle hole) {
            Rectangle area = new Rectangle(x, y, w, h);
            if (hole == null || !hole.intersects(area)) {
                g.drawImage(img, x, y, w, h, null);
                return;
            }
            for (Rectangle r : around(area, hole)) {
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
            return fit;
        }

        @Override
        public boolean getScrollableTracksViewportHeight() {
            return fit;
        }
    }

    // ---- input ----

    static boolean isFullScreenKey(KeyEvent e) {
        int m = InputEvent.CTRL_DOWN_MASK | InputEvent.ALT_DOWN_MASK | InputEvent.SHIFT_DOWN_MASK;
        return e.getKeyCode() == KeyEvent.VK_F && (e.getModifiersEx() & m) == m;
    }

    private void installInput() {
        // Every key typed into the screen goes to the BMC, also those Swing would use itself
        // (F10, Alt, Tab), except the viewer's own two.
        KeyboardFocusManager.getCurrentKeyboardFocusManager().addKeyEventDispatcher(e -> {
            if (e.getComponent() != panel && KeyboardFocusManager.getCurrentKeyboardFocusManager().getFocusOwner() != panel) {
                return false;
            }
            if (javax.swing.MenuSelectionManager.defaultManager().getSelectedPath().length > 0) return false;
            if (e.getID() == KeyEvent.KEY_PRESSED && e.getKeyCode() == KeyEvent.VK_F8) {
                openViewerMenu();
                e.consume();
                return true;
            }
            if (e.getID() == KeyEvent.KEY_PRESSED && isFullScreenKey(e)) {
                releaseAll();
                setFullScreen(!fullScreen);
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
        panel.addFocusListener(new FocusAdapter() {
            @Override
            public void focusLost(FocusEvent e) {
                releaseAll();
            }

            @Override
            public void focusGained(FocusEvent e) {
                ConsoleSession s = session;
                io(() -> s.video().setLEDstate());
            }
        });
        MouseAdapter m = new MouseAdapter() {
            @Override
            public void mousePressed(MouseEvent e) {
                panel.requestFocusInWindow();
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
        panel.addMouseListener(m);
        panel.addMouseMotionListener(m);
        panel.addMouseWheelListener(m);
    }

    private void sendKey(HidKey k, boolean down) {
        ConsoleSession s = session;
        if (s.isLost()) return;
        synchronized (pressed) {
            if (down) pressed.put(k.usage, k);
            else pressed.remove(k.usage);
        }
        io(() -> s.key(k, down));
    }

    private void releaseAll() {
        HidKey[] keys;
        synchronized (pressed) {
            keys = pressed.values().toArray(new HidKey[0]);
            pressed.clear();
        }
        ConsoleSession s = session;
        for (HidKey k : keys) io(() -> s.key(k, false));
    }

    /** Buttons in the RFB sense: 1 left, 2 middle, 4 right. */
    static int buttonMask(int modifiersEx) {
        int b = 0;
        if ((modifiersEx & InputEvent.BUTTON1_DOWN_MASK) != 0) b |= 1;
        if ((modifiersEx & InputEvent.BUTTON2_DOWN_MASK) != 0) b |= 2;
        if ((modifiersEx & InputEvent.BUTTON3_DOWN_MASK) != 0) b |= 4;
        return b;
    }

    private void pointer(MouseEvent e, int wheel) {
        ConsoleSession s = session;
        if (s.width() <= 0 || s.isLost()) return;
        Point p = transform().toRemote(e.getX(), e.getY());
        int buttons = buttonMask(e.getModifiersEx());
        io(() -> s.mouse(p.x, p.y, buttons, wheel));
    }

    // ---- full screen and keyboard grab ----

    boolean isFullScreen() {
        return fullScreen;
    }

    boolean isGrabbed() {
        return grabbed;
    }

    void setFullScreen(boolean on) {
        if (on == fullScreen) return;
        GraphicsDevice dev = frame.getGraphicsConfiguration().getDevice();
        fullScreen = on;
        fullScreenItem.setSelected(on);
        frame.dispose();
        frame.setUndecorated(on);
        frame.getJMenuBar().setVisible(!on);
        status.setVisible(!on);
        if (on) {
            dev.setFullScreenWindow(frame);
            if (!dev.isFullScreenSupported()) frame.setBounds(dev.getDefaultConfiguration().getBounds());
        } else {
            dev.setFullScreenWindow(null);
            frame.pack();
        }
        frame.setVisible(true);
        panel.requestFocusInWindow();
        if (on) SwingUtilities.invokeLater(() -> setGrab(true));
        else setGrab(false);
        if (TRACE) traceLine("viewer-fullscreen " + on);
        SwingUtilities.invokeLater(this::trace);
    }

    // The toolkit's own keyboard and pointer grab (as its popups use): while it holds, the
    // window manager's shortcuts (Alt+Tab, Ctrl+Alt+F-keys, Super) reach the window.
    private void setGrab(boolean on) {
        if (on == grabbed) return;
        try {
            Class<?> tk = Class.forName("sun.awt.SunToolkit");
            Object t = Toolkit.getDefaultToolkit();
            if (!tk.isInstance(t)) return;
            tk.getMethod(on ? "grab" : "ungrab", Window.class).invoke(t, frame);
            grabbed = on;
        } catch (ReflectiveOperationException | RuntimeException e) {
            // Not exported to us: full screen without the grab.
        }
        if (TRACE) traceLine("viewer-grab " + grabbed);
    }

    /** F8: the viewer's menu as a popup over the screen; the grab is released while it shows. */
    void openViewerMenu() {
        setGrab(false);
        releaseAll();
        popup.removeAll();
        JMenuBar bar = frame.getJMenuBar();
        for (int i = 0; i < bar.getMenuCount(); i++) {
            JMenu src = bar.getMenu(i);
            JMenu copy = new JMenu(src.getText());
            for (Component c : src.getMenuComponents()) {
                if (c instanceof JMenuItem) copy.add(mirror((JMenuItem) c));
                else copy.addSeparator();
            }
            popup.add(copy);
        }
        popup.show(panel, 20, 20);
        if (TRACE) traceLine("viewer-popup open");
    }

    // A popup entry that triggers the bar's item (so its state and check marks stay in one place).
    private JMenuItem mirror(JMenuItem src) {
        if (src instanceof JMenu) {
            JMenu m = new JMenu(src.getText());
            for (Component c : ((JMenu) src).getMenuComponents()) {
                if (c instanceof JMenuItem) m.add(mirror((JMenuItem) c));
            }
            m.setEnabled(src.isEnabled());
            return m;
        }
        JMenuItem it = src instanceof JRadioButtonMenuItem || src instanceof JCheckBoxMenuItem
                ? new JCheckBoxMenuItem(src.getText(), src.isSelected()) : new JMenuItem(src.getText());
        it.setEnabled(src.isEnabled());
        it.addActionListener(e -> {
            src.doClick(0);
            if (fullScreen) SwingUtilities.invokeLater(() -> setGrab(true));
        });
        return it;
    }

    // ---- menus ----

    private JMenuItem liveItem(String name, Runnable action) {
        JMenuItem i = item(name, action);
        live.add(i);
        return i;
    }

    private JMenuBar buildMenus() {
        JMenuBar bar = new JMenuBar();

        JMenu console = new JMenu("Console");
        console.add(liveItem("Refresh screen", () -> session.video().refresh()));
        console.add(item("Save screenshot...", this::saveScreenshot));
        console.addSeparator();
        console.add(liveItem("Start recording...", this::startRecording));
        console.add(liveItem("Stop recording", this::stopRecording));
        console.add(liveItem("Open recording for playback...", this::openRecording));
        console.add(liveItem("Replay recording from start", () -> session.restartPlayback()));
        console.add(liveItem("Stop playback", () -> session.stopPlayback()));
        console.addSeparator();
        console.add(liveItem("Type clipboard text", this::typeClipboard));
        console.add(liveItem("Synchronise mouse", () -> {
            ConsoleSession s = session;
            io(() -> s.video().syncMouse());
        }));
        console.addSeparator();
        reconnectItem = item("Reconnect", this::reconnect);
        reconnectItem.setEnabled(false);
        console.add(reconnectItem);
        console.add(item("Exit", this::close));
        bar.add(console);

        JMenu power = new JMenu("Power");
        power.add(powerItem("Power on", "Power on", "The managed server will start.", v -> v.setPowerOn()));
        power.add(powerItem("Power off", "Power off", "The managed server is switched off at once, without shutting down.",
                v -> v.setPowerOff()));
        power.add(powerItem("Soft power off", "Shut down", "The managed server's operating system is asked to shut down.",
                v -> v.setSoftPowerOff()));
        power.add(powerItem("Reset", "Reset", "The managed server restarts at once; unsaved work on it is lost.",
                v -> v.setPowerReset()));
        power.addSeparator();
        power.add(liveItem("Show power status", this::showPowerStatus));
        bar.add(power);

        JMenu keys = new JMenu("Keys");
        String[][] combos = {
            {"Ctrl+Alt+Del", "ctrl+alt+delete"}, {"Ctrl+Alt+Backspace", "ctrl+alt+backspace"},
            {"Alt+Tab", "alt+tab"}, {"Alt+F4", "alt+f4"}, {"Ctrl+Esc", "ctrl+esc"},
            {"Print Screen", "print"}, {"Alt+Print Screen", "alt+print"}, {"Windows key", "super"},
            {"Alt+SysRq", "alt+print"}, {"F8", "f8"}, {"F10", "f10"}, {"Menu key", "menu"},
        };
        for (String[] c : combos) keys.add(item(c[0], () -> sendCombo(c[1])));
        JMenu vt = new JMenu("Ctrl+Alt+F1 to F12");
        for (int i = 1; i <= 12; i++) {
            String combo = "ctrl+alt+f" + i;
            vt.add(item("Ctrl+Alt+F" + i, () -> sendCombo(combo)));
        }
        keys.add(vt);
        keys.addSeparator();
        keys.add(item("Toggle Caps Lock", () -> lockKey(HidKey.USAGE_CAPS_LOCK)));
        keys.add(item("Toggle Num Lock", () -> lockKey(HidKey.USAGE_NUM_LOCK)));
        keys.add(item("Toggle Scroll Lock", () -> lockKey(HidKey.USAGE_SCROLL_LOCK)));
        live.add(keys);
        bar.add(keys);

        JMenu view = new JMenu("View");
        ButtonGroup g = new ButtonGroup();
        fitItem = new JRadioButtonMenuItem("Scale to fit", fit);
        oneItem = new JRadioButtonMenuItem("1:1", !fit);
        fitItem.addActionListener(e -> setFit(true));
        oneItem.addActionListener(e -> setFit(false));
        g.add(fitItem);
        g.add(oneItem);
        view.add(fitItem);
        view.add(oneItem);
        view.addSeparator();
        fullScreenItem = new JCheckBoxMenuItem("Full screen (Ctrl+Alt+Shift+F; F8 for this menu)");
        fullScreenItem.addActionListener(e -> setFullScreen(fullScreenItem.isSelected()));
        view.add(fullScreenItem);
        pointerItem = new JCheckBoxMenuItem("Show local pointer over the remote cursor");
        pointerItem.addActionListener(e -> {
            showLocalPointer = pointerItem.isSelected();
            updatePointer();
        });
        view.add(pointerItem);
        bar.add(view);

        JMenu video = new JMenu("Video");
        JMenu quality = new JMenu("Quality");
        ButtonGroup lg = new ButtonGroup();
        for (int l = 0; l <= 11; l++) {
            int chosen = l;
            String name = "Level " + l + (l == 0 ? " (smallest)" : l == 11 ? " (best)" : "");
            JRadioButtonMenuItem it = new JRadioButtonMenuItem(name);
            it.addActionListener(e -> setVideo(chosen, mode));
            lg.add(it);
            levelItems[l] = it;
            quality.add(it);
        }
        video.add(quality);
        JMenu sampling = new JMenu("Colour sub-sampling");
        ButtonGroup sg = new ButtonGroup();
        mode420 = new JRadioButtonMenuItem("4:2:0 (less bandwidth)");
        mode444 = new JRadioButtonMenuItem("4:4:4 (sharper text)");
        mode420.addActionListener(e -> setVideo(level, 422));
        mode444.addActionListener(e -> setVideo(level, 444));
        sg.add(mode420);
        sg.add(mode444);
        sampling.add(mode420);
        sampling.add(mode444);
        video.add(sampling);
        video.add(item("Quality of service...", this::askQos));
        video.add(item("Show current settings", this::showVideoSettings));
        live.add(video);
        bar.add(video);

        langMenu = new JMenu("Language");
        langMenu.add(item("Ask the BMC for its on-screen language", () -> {
            ConsoleSession s = session;
            io(() -> s.video().getScreenUILang());
        }));
        langMenu.add(item("Set the on-screen language...", () -> askLanguage(langFirst == Integer.MIN_VALUE ? 0 : langFirst,
                langFirst == Integer.MIN_VALUE ? 0 : langSecond)));
        langMenu.addSeparator();
        live.add(langMenu);
        bar.add(langMenu);

        for (int i = 0; i < bar.getMenuCount(); i++) {
            JMenu m = bar.getMenu(i);
            String name = m.getText();
            m.getPopupMenu().addPopupMenuListener(new javax.swing.event.PopupMenuListener() {
                @Override
                public void popupMenuWillBecomeVisible(javax.swing.event.PopupMenuEvent e) {
                    traceItems(m.getPopupMenu(), name);
                }

                @Override
                public void popupMenuWillBecomeInvisible(javax.swing.event.PopupMenuEvent e) {}

                @Override
                public void popupMenuCanceled(javax.swing.event.PopupMenuEvent e) {}
            });
            for (Component c : m.getMenuComponents()) {
                if (c instanceof JMenu) {
                    JMenu sub = (JMenu) c;
                    sub.getPopupMenu().addPopupMenuListener(new javax.swing.event.PopupMenuListener() {
                        @Override
                        public void popupMenuWillBecomeVisible(javax.swing.event.PopupMenuEvent e) {
                            traceItems(sub.getPopupMenu(), name + "/" + sub.getText());
                        }

                        @Override
                        public void popupMenuWillBecomeInvisible(javax.swing.event.PopupMenuEvent e) {}

                        @Override
                        public void popupMenuCanceled(javax.swing.event.PopupMenuEvent e) {}
                    });
                }
            }
        }
        return bar;
    }

    private static JMenuItem item(String name, Runnable action) {
        JMenuItem i = new JMenuItem(name);
        i.addActionListener(e -> action.run());
        return i;
    }

    private void lockKey(int usage) {
        ConsoleSession s = session;
        io(() -> s.video().changeLEDstate(0, usage));
    }

    private interface PowerAction {
        void send(corvane.ui.RemoteVideo v);
    }

    private JMenuItem powerItem(String name, String verb, String consequence, PowerAction action) {
        return liveItem(name, () -> {
            Object[] options = {verb, "Cancel"};
            int r = JOptionPane.showOptionDialog(frame, verb + " the server managed by " + host + "?\n" + consequence,
                    verb + " - " + host, JOptionPane.DEFAULT_OPTION, JOptionPane.WARNING_MESSAGE, null, options, options[1]);
            if (r != 0) return;
            ConsoleSession s = session;
            if (s.isLost()) {
                message = name + " not sent: there is no console session";
            } else {
                io(() -> action.send(s.video()));
                message = name + " sent to " + host;
            }
            updateStatus();
        });
    }

    private void sendCombo(String combo) {
        List<HidKey> keys = new ArrayList<>();
        for (String part : combo.split("\\+")) keys.add(HidKey.forName(part));
        ConsoleSession s = session;
        io(() -> s.combo(keys.toArray(new HidKey[0])));
        panel.requestFocusInWindow();
    }

    private void setFit(boolean f) {
        fit = f;
        fitItem.setSelected(f);
        oneItem.setSelected(!f);
        panel.revalidate();
        scroll.revalidate();
        panel.repaint();
        updateStatus();
        SwingUtilities.invokeLater(this::trace);
    }

    // ---- video settings and language ----

    // The settings the session started with, once the first frame is there (input thread).
    private void learnVideoSettings() {
        ConsoleSession s = session;
        int l = s.video().getScreenLevel(), m = s.video().getScreenMode();
        SwingUtilities.invokeLater(() -> {
            if (level < 0) level = l;
            if (m == 422 || m == 444) mode = m;
            showVideoChoice();
        });
    }

    private void showVideoChoice() {
        for (int i = 0; i < levelItems.length; i++) levelItems[i].setSelected(i == level);
        mode420.setSelected(mode == 422);
        mode444.setSelected(mode == 444);
    }

    void setVideo(int newLevel, int newMode) {
        level = newLevel < 0 ? 0 : newLevel;
        mode = newMode;
        showVideoChoice();
        int l = level, m = mode;
        ConsoleSession s = session;
        io(() -> s.video().changeScreenInfo(l, m));
        message = "Video: quality level " + l + ", " + (m == 422 ? "4:2:0" : "4:4:4") + " colour";
        updateStatus();
    }

    private void languageReported(int first, int second) {
        langFirst = first;
        langSecond = second;
        String key = first + "," + second;
        JRadioButtonMenuItem it = langItems.get(key);
        if (it == null) {
            it = new JRadioButtonMenuItem("Language " + first + ", variant " + second);
            it.addActionListener(e -> {
                ConsoleSession s = session;
                io(() -> s.video().setScreenUILang(first, second));
                languageReported(first, second);
            });
            langGroup.add(it);
            langItems.put(key, it);
            langMenu.add(it);
        }
        it.setSelected(true);
        notice("language", "On-screen language",
                "The BMC shows its on-screen menus in language " + first + " (variant " + second + ").\n"
                        + "Use Language > Set the on-screen language... to change it.",
                JOptionPane.INFORMATION_MESSAGE);
    }

    private void askLanguage(int first, int second) {
        String s = JOptionPane.showInputDialog(frame, "Language and variant of the BMC's on-screen menus\n"
                + "(two numbers; now " + first + " and " + second + "):", first + " " + second);
        if (s == null) return;
        String[] p = s.trim().split("[\\s,]+");
        try {
            int a = Integer.parseInt(p[0]), b = Integer.parseInt(p[1]);
            ConsoleSession cs = session;
            io(() -> cs.video().setScreenUILang(a, b));
            languageReported(a, b);
        } catch (RuntimeException e) {
            JOptionPane.showMessageDialog(frame, "Please give two whole numbers, for example 0 0.");
        }
    }

    // ---- console actions ----

    private File chooseFile(String title, boolean save, String ext) {
        JFileChooser fc = new JFileChooser();
        fc.setDialogTitle(title);
        if (ext != null) fc.setFileFilter(new FileNameExtensionFilter(ext.toUpperCase() + " files", ext));
        int r = save ? fc.showSaveDialog(frame) : fc.showOpenDialog(frame);
        if (r != JFileChooser.APPROVE_OPTION) return null;
        File f = fc.getSelectedFile();
        if (save && ext != null && !f.getName().contains(".")) f = new File(f.getPath() + "." + ext);
        return f;
    }

    private void saveScreenshot() {
        BufferedImage img = session.snapshot();
        if (img == null) {
            JOptionPane.showMessageDialog(frame, "No screen received yet.");
            return;
        }
        File f = chooseFile("Save screenshot", true, "png");
        if (f == null) return;
        try {
            ImageIO.write(img, "png", f);
            message = "Screenshot saved to " + f;
        } catch (IOException e) {
            JOptionPane.showMessageDialog(frame, "Cannot write " + f + ": " + e.getMessage(), "Screenshot",
                    JOptionPane.ERROR_MESSAGE);
        }
        updateStatus();
    }

    private void startRecording() {
        File f = chooseFile("Record the screen into", true, null);
        if (f == null) return;
        String path = ConsoleSession.shortPath(f);
        if (session.startRecording(path)) {
            recording = true;
            message = "Recording into " + f;
        } else {
            JOptionPane.showMessageDialog(frame, "Cannot record into " + f
                    + "\n(a recording may be running already, or the path is too long: at most 63 bytes).",
                    "Recording", JOptionPane.ERROR_MESSAGE);
        }
        updateStatus();
    }

    private void stopRecording() {
        if (session.stopRecording()) {
            recording = false;
            message = "Recording stopped; the file is complete after the next frame.";
        } else {
            message = "No recording is running (an armed recording starts with the next frame).";
        }
        updateStatus();
    }

    private void openRecording() {
        File f = chooseFile("Play a recording", false, null);
        if (f == null) return;
        if (session.startPlayback(ConsoleSession.shortPath(f))) {
            message = "Playing " + f;
        } else {
            JOptionPane.showMessageDialog(frame, "Cannot play " + f + " (a playback may be running already,"
                    + " or the path is longer than 63 bytes).", "Playback", JOptionPane.ERROR_MESSAGE);
        }
        updateStatus();
    }

    /** Types the local clipboard's text as keystrokes; says which characters have no key. */
    void typeClipboard() {
        String text;
        try {
            text = (String) Toolkit.getDefaultToolkit().getSystemClipboard().getData(DataFlavor.stringFlavor);
        } catch (Exception e) {
            message = "The clipboard holds no text";
            updateStatus();
            return;
        }
        StringBuilder missing = new StringBuilder();
        for (char c : text.toCharArray()) {
            if (HidKey.forChar(c) == null && missing.indexOf(String.valueOf(c)) < 0) missing.append(c);
        }
        ConsoleSession s = session;
        io(() -> {
            int n = s.type(text);
            String line = "Typed " + n + " characters from the clipboard"
                    + (missing.length() == 0 ? "" : "; no key for: " + missing);
            SwingUtilities.invokeLater(() -> {
                message = line;
                updateStatus();
            });
        });
    }

    private void showPowerStatus() {
        ConsoleSession s = session;
        io(() -> {
            s.video().updateInfo();
            // Shown only once the BMC has answered: the value before is no state it reported.
            long until = System.nanoTime() + 10_000_000_000L;
            while (!corvane.jni.ToolNatives.powerStatusAnswered() && System.nanoTime() - until < 0 && !s.isLost()) {
                try {
                    Thread.sleep(20);
                } catch (InterruptedException e) {
                    return;
                }
            }
            int p = s.video().getPowerStatus();
            String text = !corvane.jni.ToolNatives.powerStatusAnswered() ? "Server power: no answer from the BMC"
                    : "Server power: " + (p == 0 ? "off" : p == 1 ? "on" : "status " + p);
            SwingUtilities.invokeLater(() -> {
                message = text;
                updateStatus();
            });
        });
    }

    private void showVideoSettings() {
        ConsoleSession s = session;
        io(() -> {
            int plat = s.video().getPlatVer();
            String text = "Video: encoding " + plat + ", quality level " + level + ", "
                    + (mode == 422 ? "4:2:0" : "4:4:4") + " colour";
            SwingUtilities.invokeLater(() -> {
                message = text;
                updateStatus();
            });
        });
    }

    private void askQos() {
        String s = JOptionPane.showInputDialog(frame, "Quality-of-service parameters (three numbers):", "0 0 0");
        if (s == null) return;
        String[] p = s.trim().split("[\\s,]+");
        try {
            int a = Integer.parseInt(p[0]), b = Integer.parseInt(p[1]), c = Integer.parseInt(p[2]);
            ConsoleSession cs = session;
            io(() -> cs.video().setQosParameter(a, b, c));
        } catch (RuntimeException e) {
            JOptionPane.showMessageDialog(frame, "Please give three whole numbers.");
        }
    }

    private static void sleepMs(long ms) {
        try {
            Thread.sleep(ms);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    /** Closes the window without ending the session or the process (benchmarks). */
    public void dispose() {
        closing = true;
        ticker.stop();
        if (reconnectTimer != null) reconnectTimer.stop();
        frame.dispose();
    }

    /** Closes the window and ends the process (through {@link #exit}). */
    void close() {
        if (closing) return;
        closing = true;
        ticker.stop();
        if (reconnectTimer != null) reconnectTimer.stop();
        for (JDialog d : noticeDialogs.values()) d.dispose();
        setGrab(false);
        frame.setVisible(false);
        HidKey[] keys;
        synchronized (pressed) {
            keys = pressed.values().toArray(new HidKey[0]);
            pressed.clear();
        }
        ConsoleSession s = session;
        try {
            for (HidKey k : keys) io.execute(() -> s.key(k, false));
        } catch (RejectedExecutionException ignored) {
            // Already shut down.
        }
        io.shutdown();
        boolean wasRecording = recording;
        Thread closer = new Thread(() -> {
            try {
                io.awaitTermination(2, java.util.concurrent.TimeUnit.SECONDS);
            } catch (InterruptedException ignored) {
                // Exit anyway.
            }
            if (wasRecording) {
                // The library closes the file with the frame after the stop.
                long end = System.currentTimeMillis() + 3000;
                while (!s.stopRecording() && System.currentTimeMillis() < end) sleepMs(20);
                long f = s.framesFinished();
                while (s.framesFinished() == f && !s.isLost() && System.currentTimeMillis() < end) sleepMs(20);
            }
            // A BMC that sends nothing leaves the frame loop in its read; ending the session
            // wakes it, so the session ends either way and the process can open another.
            s.stopFrameLoop(1500);
            s.destroy();
            // A login still in flight ends its session itself or in connected(), which it
            // has posted by the time it ends: only then is no session left open.
            Thread rt = reconnectThread;
            if (rt != null) {
                try {
                    rt.join(20_000);
                    SwingUtilities.invokeAndWait(() -> {});
                } catch (InterruptedException | java.lang.reflect.InvocationTargetException ignored) {
                    // Exit anyway.
                }
            }
            if (login != null) login.wipe();
            SwingUtilities.invokeLater(frame::dispose);
            exit.accept(s.isLost() ? ConsoleSession.EXIT_SESSION_LOST : 0);
        }, "corvane-close");
        closer.start();
    }
}
