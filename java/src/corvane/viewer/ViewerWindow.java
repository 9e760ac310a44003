package corvane.viewer;

import java.awt.BorderLayout;
import java.awt.Color;
import java.awt.Dimension;
import java.awt.Graphics;
import java.awt.Graphics2D;
import java.awt.GraphicsEnvironment;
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
import java.awt.event.WindowAdapter;
import java.awt.event.WindowEvent;
import java.awt.image.BufferedImage;
import java.io.File;
import java.io.IOException;
import java.util.LinkedHashMap;
import java.util.Map;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import javax.imageio.ImageIO;
import javax.swing.BorderFactory;
import javax.swing.ButtonGroup;
import javax.swing.JCheckBoxMenuItem;
import javax.swing.JComponent;
import javax.swing.JFileChooser;
import javax.swing.JFrame;
import javax.swing.JLabel;
import javax.swing.JMenu;
import javax.swing.JMenuBar;
import javax.swing.JMenuItem;
import javax.swing.JOptionPane;
import javax.swing.JRadioButtonMenuItem;
import javax.swing.JScrollPane;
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
 */
public final class ViewerWindow {
    private final ConsoleSession session;
    private final JFrame frame;
    private final ScreenPanel panel = new ScreenPanel();
    private final JScrollPane scroll;
    private final JLabel status = new JLabel(" ");
    private final ExecutorService io = Executors.newSingleThreadExecutor(r -> {
        Thread t = new Thread(r, "corvane-input");
        t.setDaemon(true);
        return t;
    });
    private final Map<Integer, HidKey> pressed = new LinkedHashMap<>();
    private volatile boolean fit;
    private volatile BufferedImage cursorImage;
    private volatile Point cursorPos = new Point();
    private volatile String message = "connecting";
    private volatile int fps;
    private volatile String leds = "";
    private volatile boolean recording;

    public ViewerWindow(ConsoleSession session, String title, boolean fit) {
        this.session = session;
        this.fit = fit;
        frame = new JFrame(title);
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
        installInput();
        session.setEvents(new SessionEvents());
    }

    private static final boolean TRACE = Boolean.getBoolean("corvane.viewer.trace");
    private volatile boolean firstFrame = true;
    private String tracedMessage = "";

    /** With -Dcorvane.viewer.trace=true: where the screen and the menus are, for tests. */
    private void trace() {
        if (!TRACE || !panel.isShowing()) return;
        Point p = panel.getLocationOnScreen();
        ViewTransform t = transform();
        System.out.printf(java.util.Locale.ROOT, "viewer-geometry panel=%d,%d,%d,%d remote=%d,%d scale=%.6f offset=%d,%d%n",
                p.x, p.y, panel.getWidth(), panel.getHeight(), t.remoteWidth, t.remoteHeight, t.scale, t.offsetX, t.offsetY);
        JMenuBar bar = frame.getJMenuBar();
        for (int i = 0; i < bar.getMenuCount(); i++) {
            JMenu m = bar.getMenu(i);
            Point q = m.getLocationOnScreen();
            System.out.printf("viewer-menu %s %d,%d,%d,%d%n", m.getText(), q.x, q.y, m.getWidth(), m.getHeight());
        }
        System.out.flush();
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
        new Timer(1000, e -> tick()).start();
        session.startFrameLoop();
    }

    // ---- session events (frame-loop thread) ----

    private final class SessionEvents implements ConsoleSession.Events {
        @Override
        public void resolutionChanged(int width, int height) {
            SwingUtilities.invokeLater(ViewerWindow.this::followResolution);
        }

        @Override
        public void frameUpdated(Rectangle dirty) {
            panel.repaint(transform().toView(dirty));
            if ("connecting".equals(message)) message = "";
            if (firstFrame) {
                firstFrame = false;
                SwingUtilities.invokeLater(ViewerWindow.this::trace);
            }
        }

        @Override
        public void cursorChanged() {
            CursorRecord rec = session.cursorRecord();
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

        @Override
        public void sessionLost(int code, String text) {
            if (TRACE) System.out.println("viewer-session-lost code=" + code + " " + text);
            SwingUtilities.invokeLater(() -> {
                message = text;
                updateStatus();
                JOptionPane.showMessageDialog(frame, text + "\nThe window shows the last screen received.",
                        "Console session ended", JOptionPane.ERROR_MESSAGE);
            });
        }

        @Override
        public void playbackEnded(int code, String text) {
            if (TRACE) System.out.println("viewer-playback-ended code=" + code);
            SwingUtilities.invokeLater(() -> {
                message = text + " Back to the live screen.";
                updateStatus();
            });
        }

        @Override
        public void privilege(int kind, int value, String text) {
            if (TRACE) System.out.println("viewer-privilege kind=" + kind + " value=" + value + " " + text);
            SwingUtilities.invokeLater(() -> {
                message = text;
                updateStatus();
                JOptionPane.showMessageDialog(frame, text, "Console privilege", JOptionPane.INFORMATION_MESSAGE);
            });
        }

        @Override
        public void normalStart(int normal, String text) {
            if (TRACE) System.out.println("viewer-normal-start " + normal);
            message = text;
            SwingUtilities.invokeLater(ViewerWindow.this::updateStatus);
        }

        @Override
        public void screenLanguage(int first, int second) {
            SwingUtilities.invokeLater(() -> askLanguage(first, second));
        }
    }

    private void repaintRemote(Rectangle r) {
        panel.repaint(transform().toView(r));
    }

    private ViewTransform transform() {
        return new ViewTransform(session.width(), session.height(), panel.getWidth(), panel.getHeight(), fit);
    }

    private void followResolution() {
        panel.revalidate();
        Rectangle avail = GraphicsEnvironment.getLocalGraphicsEnvironment().getMaximumWindowBounds();
        frame.pack();
        Dimension d = frame.getSize();
        frame.setSize(Math.min(d.width, avail.width), Math.min(d.height, avail.height));
        panel.repaint();
        updateStatus();
        SwingUtilities.invokeLater(this::trace);
    }

    private void tick() {
        fps = session.video().getFPS();
        session.video().resetFPS();
        io.execute(() -> {
            int l = session.video().getLEDstate();
            leds = ((l & 4) != 0 ? "CAPS " : "") + ((l & 2) != 0 ? "NUM " : "") + ((l & 1) != 0 ? "SCROLL " : "");
        });
        updateStatus();
    }

    private void updateStatus() {
        StringBuilder sb = new StringBuilder();
        if (session.width() > 0) sb.append(session.width()).append('x').append(session.height()).append("   ");
        sb.append(fps).append(" fps   ");
        if (session.isPlayback()) sb.append("PLAYBACK   ");
        if (recording) sb.append("REC   ");
        sb.append(fit ? "fit   " : "1:1   ");
        if (!leds.isEmpty()) sb.append(leds).append("  ");
        if (!message.isEmpty()) sb.append(message);
        status.setText(sb.toString());
        if (TRACE && !message.equals(tracedMessage)) {
            tracedMessage = message;
            System.out.println("viewer-status " + message);
            System.out.flush();
        }
    }

    // ---- painting ----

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
            g.setColor(getBackground());
            g.fillRect(0, 0, getWidth(), getHeight());
            ViewTransform t = transform();
            if (t.scale != 1.0) {
                g.setRenderingHint(RenderingHints.KEY_INTERPOLATION, RenderingHints.VALUE_INTERPOLATION_BILINEAR);
            }
            int w = (int) Math.round(t.remoteWidth * t.scale), h = (int) Math.round(t.remoteHeight * t.scale);
            synchronized (session.imageLock) {
                BufferedImage img = session.image();
                if (img != null) g.drawImage(img, t.offsetX, t.offsetY, w, h, null);
            }
            BufferedImage c = cursorImage;
            if (c != null) {
                Point p = t.toView(cursorPos.x, cursorPos.y);
                g.drawImage(c, p.x, p.y, (int) Math.ceil(c.getWidth() * t.scale),
                        (int) Math.ceil(c.getHeight() * t.scale), null);
            }
            // Push the pixels to the X server now rather than at the toolkit's next flush.
            Toolkit.getDefaultToolkit().sync();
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

    private void installInput() {
        // Every key typed into the screen goes to the BMC, also those Swing would use itself
        // (F10, Alt, Tab).
        KeyboardFocusManager.getCurrentKeyboardFocusManager().addKeyEventDispatcher(e -> {
            if (e.getComponent() != panel && KeyboardFocusManager.getCurrentKeyboardFocusManager().getFocusOwner() != panel) {
                return false;
            }
            if (javax.swing.MenuSelectionManager.defaultManager().getSelectedPath().length > 0) return false;
            if (e.getID() == KeyEvent.KEY_PRESSED || e.getID() == KeyEvent.KEY_RELEASED) {
                HidKey k = HidKey.forAwt(e.getKeyCode(), e.getKeyLocation());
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
                io.execute(() -> session.video().setLEDstate());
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
        if (session.isLost()) return;
        synchronized (pressed) {
            if (down) pressed.put(k.usage, k);
            else pressed.remove(k.usage);
        }
        io.execute(() -> session.key(k, down));
    }

    private void releaseAll() {
        HidKey[] keys;
        synchronized (pressed) {
            keys = pressed.values().toArray(new HidKey[0]);
            pressed.clear();
        }
        for (HidKey k : keys) io.execute(() -> session.key(k, false));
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
        if (session.width() <= 0 || session.isLost()) return;
        Point p = transform().toRemote(e.getX(), e.getY());
        int buttons = buttonMask(e.getModifiersEx());
        io.execute(() -> session.mouse(p.x, p.y, buttons, wheel));
    }

    // ---- menus ----

    private JMenuBar buildMenus() {
        JMenuBar bar = new JMenuBar();

        JMenu console = new JMenu("Console");
        console.add(item("Refresh screen", () -> session.video().refresh()));
        console.add(item("Save screenshot...", this::saveScreenshot));
        console.addSeparator();
        console.add(item("Start recording...", this::startRecording));
        console.add(item("Stop recording", this::stopRecording));
        console.add(item("Open recording for playback...", this::openRecording));
        console.add(item("Replay recording from start", session::restartPlayback));
        console.add(item("Stop playback", session::stopPlayback));
        console.addSeparator();
        console.add(item("Synchronise mouse", () -> io.execute(() -> session.video().syncMouse())));
        console.addSeparator();
        console.add(item("Exit", this::close));
        bar.add(console);

        JMenu power = new JMenu("Power");
        power.add(powerItem("Power on", "power on", () -> session.video().setPowerOn()));
        power.add(powerItem("Power off", "power off", () -> session.video().setPowerOff()));
        power.add(powerItem("Soft power off", "soft power off (orderly shutdown)", () -> session.video().setSoftPowerOff()));
        power.add(powerItem("Reset", "reset", () -> session.video().setPowerReset()));
        power.addSeparator();
        power.add(item("Show power status", this::showPowerStatus));
        bar.add(power);

        JMenu keys = new JMenu("Keys");
        String[][] combos = {
            {"Ctrl+Alt+Del", "ctrl+alt+delete"}, {"Ctrl+Alt+Backspace", "ctrl+alt+backspace"},
            {"Alt+Tab", "alt+tab"}, {"Alt+F4", "alt+f4"}, {"Ctrl+Esc", "ctrl+esc"},
            {"Print Screen", "print"}, {"Alt+Print Screen", "alt+print"}, {"Windows key", "super"},
            {"Alt+SysRq", "alt+print"}, {"F10", "f10"}, {"Menu key", "menu"},
        };
        for (String[] c : combos) keys.add(item(c[0], () -> sendCombo(c[1])));
        JMenu vt = new JMenu("Ctrl+Alt+F1 to F12");
        for (int i = 1; i <= 12; i++) {
            String combo = "ctrl+alt+f" + i;
            vt.add(item("Ctrl+Alt+F" + i, () -> sendCombo(combo)));
        }
        keys.add(vt);
        keys.addSeparator();
        keys.add(item("Toggle Caps Lock", () -> io.execute(() -> session.video().changeLEDstate(0, HidKey.USAGE_CAPS_LOCK))));
        keys.add(item("Toggle Num Lock", () -> io.execute(() -> session.video().changeLEDstate(0, HidKey.USAGE_NUM_LOCK))));
        keys.add(item("Toggle Scroll Lock", () -> io.execute(() -> session.video().changeLEDstate(0, HidKey.USAGE_SCROLL_LOCK))));
        bar.add(keys);

        JMenu view = new JMenu("View");
        ButtonGroup g = new ButtonGroup();
        JRadioButtonMenuItem fitItem = new JRadioButtonMenuItem("Scale to fit", fit);
        JRadioButtonMenuItem oneItem = new JRadioButtonMenuItem("1:1", !fit);
        fitItem.addActionListener(e -> setFit(true));
        oneItem.addActionListener(e -> setFit(false));
        g.add(fitItem);
        g.add(oneItem);
        view.add(fitItem);
        view.add(oneItem);
        bar.add(view);

        JMenu video = new JMenu("Video");
        JMenu quality = new JMenu("Quality");
        for (int level = 0; level <= 11; level++) {
            int l = level;
            String name = "Level " + level + (level == 0 ? " (smallest)" : level == 11 ? " (best)" : "");
            quality.add(item(name, () -> io.execute(() ->
                    session.video().changeScreenInfo(l, session.video().getScreenMode()))));
        }
        video.add(quality);
        JMenu sampling = new JMenu("Colour sub-sampling");
        sampling.add(item("4:2:0 (less bandwidth)", () -> io.execute(() ->
                session.video().changeScreenInfo(session.video().getScreenLevel(), 422))));
        sampling.add(item("4:4:4 (sharper text)", () -> io.execute(() ->
                session.video().changeScreenInfo(session.video().getScreenLevel(), 444))));
        video.add(sampling);
        video.add(item("Quality of service...", this::askQos));
        video.add(item("Show current settings", this::showVideoSettings));
        bar.add(video);

        JMenu lang = new JMenu("Language");
        lang.add(item("On-screen language...", () -> io.execute(() -> session.video().getScreenUILang())));
        bar.add(lang);
        return bar;
    }

    private static JMenuItem item(String name, Runnable action) {
        JMenuItem i = new JMenuItem(name);
        i.addActionListener(e -> action.run());
        return i;
    }

    private JMenuItem powerItem(String name, String what, Runnable action) {
        return item(name, () -> {
            int r = JOptionPane.showConfirmDialog(frame, "Really " + what + " the managed server?",
                    name, JOptionPane.OK_CANCEL_OPTION, JOptionPane.WARNING_MESSAGE);
            if (r != JOptionPane.OK_OPTION) return;
            io.execute(action);
            message = name + " sent";
            updateStatus();
        });
    }

    private void sendCombo(String combo) {
        java.util.List<HidKey> keys = new java.util.ArrayList<>();
        for (String part : combo.split("\\+")) keys.add(HidKey.forName(part));
        io.execute(() -> session.combo(keys.toArray(new HidKey[0])));
        panel.requestFocusInWindow();
    }

    private void setFit(boolean f) {
        fit = f;
        panel.revalidate();
        scroll.revalidate();
        panel.repaint();
        updateStatus();
        SwingUtilities.invokeLater(this::trace);
    }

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

    private void showPowerStatus() {
        io.execute(() -> {
            session.video().updateInfo();
            try {
                Thread.sleep(1000);
            } catch (InterruptedException e) {
                return;
            }
            int p = session.video().getPowerStatus();
            String text = "Server power: " + (p == 0 ? "off" : p == 1 ? "on" : "status " + p);
            SwingUtilities.invokeLater(() -> {
                message = text;
                updateStatus();
            });
        });
    }

    private void showVideoSettings() {
        io.execute(() -> {
            int level = session.video().getScreenLevel(), mode = session.video().getScreenMode();
            int plat = session.video().getPlatVer();
            String text = "Video: encoding " + plat + ", level " + level + ", mode " + mode;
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
            io.execute(() -> session.video().setQosParameter(a, b, c));
        } catch (RuntimeException e) {
            JOptionPane.showMessageDialog(frame, "Please give three whole numbers.");
        }
    }

    private void askLanguage(int first, int second) {
        String s = JOptionPane.showInputDialog(frame, "The BMC's on-screen language is (" + first + ", " + second
                + ").\nNew values (two numbers):", first + " " + second);
        if (s == null) return;
        String[] p = s.trim().split("[\\s,]+");
        try {
            int a = Integer.parseInt(p[0]), b = Integer.parseInt(p[1]);
            io.execute(() -> session.video().setScreenUILang(a, b));
        } catch (RuntimeException e) {
            JOptionPane.showMessageDialog(frame, "Please give two whole numbers.");
        }
    }

    private static void sleepMs(long ms) {
        try {
            Thread.sleep(ms);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    private void close() {
        frame.setVisible(false);
        releaseAll();
        io.shutdown();
        Thread closer = new Thread(() -> {
            try {
                io.awaitTermination(2, java.util.concurrent.TimeUnit.SECONDS);
            } catch (InterruptedException ignored) {
                // Exit anyway.
            }
            if (recording) {
                // The library closes the file with the frame after the stop.
                long end = System.currentTimeMillis() + 3000;
                while (!session.stopRecording() && System.currentTimeMillis() < end) sleepMs(20);
                long f = session.framesFinished();
                while (session.framesFinished() == f && !session.isLost() && System.currentTimeMillis() < end) sleepMs(20);
            }
            if (session.stopFrameLoop(1500)) session.destroy();
            System.exit(0);
        }, "corvane-close");
        closer.start();
    }
}
