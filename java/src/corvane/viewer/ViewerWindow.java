package corvane.viewer;

import corvane.session.ConsoleSession;
import corvane.session.SessionEvents;
import corvane.session.SharedScreen;
import java.awt.BorderLayout;
import java.awt.Color;
import java.awt.Container;
import java.awt.Dimension;
import java.awt.GraphicsDevice;
import java.awt.GraphicsEnvironment;
import java.awt.Rectangle;
import java.awt.Toolkit;
import java.awt.event.ComponentAdapter;
import java.awt.event.ComponentEvent;
import java.awt.event.WindowAdapter;
import java.awt.event.WindowEvent;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.RejectedExecutionException;
import java.util.concurrent.TimeUnit;
import java.util.function.IntConsumer;
import javax.swing.BorderFactory;
import javax.swing.JComponent;
import javax.swing.JDialog;
import javax.swing.JFrame;
import javax.swing.JLabel;
import javax.swing.JOptionPane;
import javax.swing.JScrollPane;
import javax.swing.MenuSelectionManager;
import javax.swing.SwingConstants;
import javax.swing.SwingUtilities;
import javax.swing.Timer;

/**
 * The console window: the remote screen ({@link ScreenView}), the menus ({@link ViewerMenus},
 * doing {@link ConsoleActions}), a status line with resolution, frames per second and
 * lock-key LEDs, notices, full screen, and a new session after a lost one ({@link Reconnector}).
 *
 * <p>Threads: the session's frame loop copies changed regions into the session's images and
 * asks for repaints; painting happens on the event thread; input and control natives run on
 * one worker thread in order, so a stalled BMC never freezes the window.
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
        return Reconnector.backoffMs(attempt);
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

    /**
     * Asks that console sessions opened from now on in this process keep the window's images
     * in X shared memory, where the display allows: a paint at scale 1 is then the X server's
     * own copy. Call before {@link ConsoleSession#open}.
     */
    public static void useSharedScreen() {
        SharedScreen.want();
    }

    // Tests replace it to keep their JVM.
    static volatile IntConsumer exit = System::exit;

    private volatile ConsoleSession session;
    private final Login login;
    private final String host;
    private final JFrame frame;
    private final ScreenView view = new ScreenView(this);
    private final ConsoleActions actions = new ConsoleActions(this);
    private final ViewerMenus menus;
    private final Reconnector reconnector;
    private final JScrollPane scroll;
    private final JLabel status = new JLabel(" ");
    private final ExecutorService io = Executors.newSingleThreadExecutor(r -> {
        Thread t = new Thread(r, "corvane-input");
        t.setDaemon(true);
        return t;
    });
    private final Timer ticker = new Timer(1000, e -> tick());
    private volatile boolean fit;
    private volatile String message = "connecting";
    private volatile int fps;
    private volatile String leds = "";
    private volatile boolean recording;
    private volatile boolean closing;
    private volatile boolean fullScreen;
    private KeyboardGrab grab;
    private volatile boolean firstFrame = true;
    // Whether the window has shown a screen of a session (not of one held by another viewer).
    private volatile boolean screenShown;
    private String tracedMessage = "";

    private final Notices notices;

    public ViewerWindow(ConsoleSession session, String title, boolean fit) {
        this(session, title, fit, null);
    }

    public ViewerWindow(ConsoleSession session, String title, boolean fit, Login login) {
        this.session = session;
        this.fit = fit;
        this.login = login;
        this.host = login == null ? "the BMC" : login.label;
        reconnector = new Reconnector(this, login);
        menus = new ViewerMenus(this, actions, fit);
        frame = new JFrame(title);
        notices = new Notices(frame);
        frame.setName("viewer");
        frame.setDefaultCloseOperation(JFrame.DO_NOTHING_ON_CLOSE);
        frame.addWindowListener(new WindowAdapter() {
            @Override
            public void windowClosing(WindowEvent e) {
                close();
            }
        });
        scroll = new JScrollPane(view);
        scroll.setBorder(BorderFactory.createEmptyBorder());
        scroll.getViewport().setBackground(Color.DARK_GRAY);
        status.setBorder(BorderFactory.createEmptyBorder(2, 6, 2, 6));
        status.setHorizontalAlignment(SwingConstants.LEFT);
        status.setName("status");
        frame.getContentPane().add(scroll, BorderLayout.CENTER);
        frame.getContentPane().add(status, BorderLayout.SOUTH);
        frame.setJMenuBar(menus.bar());
        // The screen paints straight to the window: through Swing's back buffer every frame
        // would be copied once more, and full-motion video is bound by memory bandwidth. The
        // view paints every pixel of its area once (the cursor included), so nothing
        // flickers; the rest of the window keeps buffers of its own.
        for (Container c = view; c != null; c = c.getParent()) {
            if (c instanceof JComponent j) j.setDoubleBuffered(false);
        }
        status.setDoubleBuffered(true);
        // Painted alone into the shared back buffer, a see-through label would show what the
        // menu bar left there: it fills its own background.
        status.setOpaque(true);
        frame.getJMenuBar().setDoubleBuffered(true);
        view.installInput();
        // A menu takes the keyboard: what the BMC has pressed is released, as on focus loss.
        MenuSelectionManager.defaultManager().addChangeListener(e -> {
            if (MenuSelectionManager.defaultManager().getSelectedPath().length > 0) view.releaseAll();
        });
        grab = new KeyboardGrab(frame, view::releaseAll);
        session.setEvents(new WindowEvents(this, session));
        if (login != null) Runtime.getRuntime().addShutdownHook(new Thread(login::wipe, "corvane-wipe"));
        ViewerTrace.dialogs();
    }

    // ---- what the parts share ----

    ConsoleSession session() {
        return session;
    }

    ScreenView view() {
        return view;
    }

    ViewerMenus menus() {
        return menus;
    }

    boolean fit() {
        return fit;
    }

    String host() {
        return host;
    }

    boolean isClosing() {
        return closing;
    }

    boolean screenShown() {
        return screenShown;
    }

    boolean canReconnect() {
        return reconnector.possible();
    }

    void setMessage(String text) {
        message = text;
    }

    /** The message in the status line, now. */
    void say(String text) {
        message = text;
        updateStatus();
    }

    void setRecording(boolean on) {
        recording = on;
        menus.recordingChanged(on);
    }

    /** While a recording is shown, nothing the user types or clicks reaches the BMC. */
    boolean inputBlocked() {
        return session.isPlayback() || players.any();
    }

    // Recordings played in windows of their own, closed with the window.
    private final Players players = new Players(this::playersChanged);

    private void playersChanged() {
        menus.playbackChanged(players.any());
        updateStatus();
    }

    void playbackOpened(PlaybackWindow p) {
        players.add(p);
    }

    /** Ends the recordings played alone, before a session starts or ends. */
    void stopPlayers() {
        players.stopAll();
    }

    List<PlaybackWindow> players() {
        return players.list();
    }

    void reconnectEnabled(boolean on) {
        menus.reconnectEnabled(on);
    }

    void focusScreen() {
        view.requestFocusInWindow();
    }

    public JFrame frame() {
        return frame;
    }

    public void show() {
        view.addComponentListener(new ComponentAdapter() {
            @Override
            public void componentResized(ComponentEvent e) {
                trace();
            }

            @Override
            public void componentMoved(ComponentEvent e) {
                trace();
            }
        });
        frame.pack();
        frame.setLocationByPlatform(true);
        frame.setVisible(true);
        view.requestFocusInWindow();
        ticker.start();
        menus.setLive(true);
        session.startFrameLoop();
    }

    private void trace() {
        ViewerTrace.geometry(view, frame.getJMenuBar());
    }

    // The parts of outer that hole leaves: bands above and below it, then beside it.
    static List<Rectangle> around(Rectangle outer, Rectangle hole) {
        int top = hole.y, bottom = hole.y + hole.height;
        Rectangle[] bands = {
            new Rectangle(outer.x, outer.y, outer.width, top - outer.y),
            new Rectangle(outer.x, bottom, outer.width, outer.y + outer.height - bottom),
            new Rectangle(outer.x, top, hole.x - outer.x, hole.height),
            new Rectangle(hole.x + hole.width, top, outer.x + outer.width - hole.x - hole.width, hole.height),
        };
        List<Rectangle> out = new ArrayList<>(4);
        for (Rectangle b : bands) {
            Rectangle r = b.intersection(outer);
            if (!r.isEmpty()) out.add(r);
        }
        return out;
    }

    /** A frame with changes arrived (frame-loop thread). */
    void frameArrived() {
        if (!session.isBusy()) screenShown = true;
        if ("connecting".equals(message)) message = "";
        if (firstFrame) {
            firstFrame = false;
            SwingUtilities.invokeLater(this::trace);
            io(actions::learnVideoSettings);
        }
    }

    ConsoleActions actions() {
        return actions;
    }

    // ---- notices and the status line ----

    /**
     * Shows a notice and puts its text on the status line; while one of the same kind is
     * open it is updated instead, so a flood of messages from the BMC makes one dialog.
     */
    void notice(String kind, String title, String text, int type) {
        say(text);
        if (!closing) notices.show(kind, title, text, type);
    }

    /** Shows a dialog as the notice of its kind. */
    void showNotice(String kind, JOptionPane pane, JDialog d) {
        notices.show(kind, pane, d);
    }

    void disposeNotice(String kind) {
        notices.dispose(kind);
    }

    void followResolution() {
        view.revalidate();
        if (!fullScreen) {
            Rectangle avail = GraphicsEnvironment.getLocalGraphicsEnvironment().getMaximumWindowBounds();
            frame.pack();
            Dimension d = frame.getSize();
            frame.setSize(Math.min(d.width, avail.width), Math.min(d.height, avail.height));
        }
        view.repaint();
        updateStatus();
        SwingUtilities.invokeLater(this::trace);
    }

    /** Runs a native call on the input thread; dropped once the window is closing. */
    void io(Runnable r) {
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
        // A lost session's counter keeps its last figure.
        fps = s.isLost() ? 0 : s.video().getFPS();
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

    void updateStatus() {
        ConsoleSession s = session;
        StringBuilder sb = new StringBuilder();
        if (s.width() > 0) sb.append(s.width()).append('x').append(s.height()).append("   ");
        sb.append(fps).append(" fps   ");
        if (inputBlocked()) sb.append("PLAYBACK (input to the BMC is off)   ");
        if (recording) sb.append("REC   ");
        sb.append(fit ? "fit   " : "1:1   ");
        if (!leds.isEmpty()) sb.append(leds).append("  ");
        if (!message.isEmpty()) sb.append(message);
        status.setText(sb.toString());
        if (!message.equals(tracedMessage)) {
            tracedMessage = message;
            ViewerTrace.line("viewer-status " + message);
        }
    }

    void setFit(boolean f) {
        fit = f;
        menus.fitChosen(f);
        view.revalidate();
        scroll.revalidate();
        view.repaint();
        updateStatus();
        SwingUtilities.invokeLater(this::trace);
    }

    // ---- session state ----

    void lost(String text) {
        if (closing) return;
        message = text;
        view.takePressed();
        fps = 0;
        menus.setLive(false);
        setRecording(false);
        updateStatus();
        reconnector.lost(text);
    }

    /** Logs in again with the same credentials and shows the new session in this window. */
    void reconnect() {
        reconnector.reconnect();
    }

    /** A new session in this window, after a lost one. */
    void reconnected(ConsoleSession s, String text) {
        firstFrame = true;
        view.newSession();
        s.setEvents(new WindowEvents(this, s));
        session = s;
        message = text;
        ViewerTrace.line("viewer-reconnected");
        menus.setLive(true);
        updateStatus();
        s.startFrameLoop();
    }

    // ---- the viewer's own pointer and painting, for tests and benchmarks ----

    /** Whether the local pointer is hidden over the remote screen (tests). */
    boolean localPointerHidden() {
        return view.localPointerHidden();
    }

    /** Whether frames have reached the screen through X shared memory (event thread). */
    boolean sharedScreenShown() {
        return view.sharedScreenShown();
    }

    /** Frames of which at least a part reached the screen (frames painted together count once). */
    public long framesPainted() {
        return view.framesPainted();
    }

    // ---- full screen and keyboard grab ----

    boolean isFullScreen() {
        return fullScreen;
    }

    boolean isGrabbed() {
        return grab.held();
    }

    // Where the window was before full screen, to go back there.
    private Rectangle windowedBounds;

    void setFullScreen(boolean on) {
        if (on == fullScreen) return;
        GraphicsDevice dev = frame.getGraphicsConfiguration().getDevice();
        if (on) windowedBounds = frame.getBounds();
        fullScreen = on;
        menus.fullScreenChosen(on);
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
            if (windowedBounds != null) frame.setLocation(windowedBounds.getLocation());
        }
        frame.setVisible(true);
        view.requestFocusInWindow();
        if (on) SwingUtilities.invokeLater(() -> setGrab(true));
        else setGrab(false);
        ViewerTrace.line("viewer-fullscreen " + on);
        SwingUtilities.invokeLater(this::trace);
    }

    private void setGrab(boolean on) {
        grab.set(on);
    }

    /** After a menu item of the popup: full screen takes the keyboard again. */
    void regrab() {
        if (!fullScreen) return;
        SwingUtilities.invokeLater(() -> {
            setGrab(true);
            view.requestFocusInWindow();
        });
    }

    /** F8: the viewer's menu as a popup over the screen; the grab is released while it shows. */
    void openViewerMenu() {
        setGrab(false);
        view.releaseAll();
        menus.showPopup(view);
    }

    /** Types the local clipboard's text as keystrokes. */
    void typeClipboard() {
        actions.typeClipboard();
    }

    void setVideo(int newLevel, int newMode) {
        actions.setVideo(newLevel, newMode);
    }

    // ---- closing ----

    /** Closes the window without ending the session or the process (benchmarks). */
    public void dispose() {
        closing = true;
        ticker.stop();
        reconnector.stop();
        frame.dispose();
    }

    /** Closes the window and ends the process (through {@link #exit}). */
    void close() {
        if (closing) return;
        closing = true;
        ticker.stop();
        reconnector.stop();
        notices.disposeAll();
        for (PlaybackWindow p : players()) p.close();
        setGrab(false);
        frame.setVisible(false);
        ConsoleSession s = session;
        try {
            for (var k : view.takePressed()) io.execute(() -> s.key(k, false));
        } catch (RejectedExecutionException ignored) {
            // Already shut down.
        }
        io.shutdown();
        boolean wasRecording = recording;
        Thread closer = new Thread(() -> {
            try {
                io.awaitTermination(2, TimeUnit.SECONDS);
            } catch (InterruptedException ignored) {
                // Exit anyway.
            }
            stopPlayers();
            s.shutdown(wasRecording);
            reconnector.awaitLogin();
            if (login != null) login.wipe();
            SwingUtilities.invokeLater(frame::dispose);
            exit.accept(s.isLost() ? ConsoleSession.EXIT_SESSION_LOST : 0);
        }, "corvane-close");
        closer.start();
    }
}
