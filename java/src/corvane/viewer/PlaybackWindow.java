package corvane.viewer;

import corvane.jni.ToolNatives;
import corvane.session.ConsoleSession;
import corvane.session.PixelCopy;
import corvane.session.PixelLayout;
import java.awt.BorderLayout;
import java.awt.Color;
import java.awt.Dimension;
import java.awt.Graphics;
import java.awt.image.BufferedImage;
import java.awt.image.DataBufferInt;
import java.io.File;
import javax.swing.BorderFactory;
import javax.swing.JButton;
import javax.swing.JComboBox;
import javax.swing.JComponent;
import javax.swing.JFrame;
import javax.swing.JLabel;
import javax.swing.JPanel;
import javax.swing.JScrollPane;
import javax.swing.JSlider;
import javax.swing.SwingUtilities;

/**
 * A recording played without a BMC: the library decodes the file offline, record by record,
 * and the window shows the frames at a chosen speed, with pause and a position to seek to
 * (by the place in the file: the number of frames is known only at the end).
 */
final class PlaybackWindow {
    /** Frames a second at speed 1, as the session plays a recording. */
    static final double FPS = 25;
    private static final String[] SPEEDS = {"0.25x", "0.5x", "1x", "2x", "4x", "8x"};

    private final File file;
    private final long size;
    private final JFrame frame;
    private final Screen screen = new Screen();
    private final JButton pause = new JButton("Pause");
    private final JSlider position = new JSlider(0, 1000, 0);
    private final JComboBox<String> speedBox = new JComboBox<>(SPEEDS);
    private final JLabel status = new JLabel(" ");
    private final Thread player;
    // Shared with the player thread, under this.
    private boolean paused, closed, restart;
    private double speed = 1;
    private long seekTo = -1; // a file offset to go to, -1 for none
    private long passed = -1; // the file offset this decode has reached
    private volatile int frameIndex = -1;
    private volatile long framesShown;
    private volatile boolean adjusting;

    private final String note;
    private volatile Runnable onClosed = () -> {};

    /** note: what the status line says beside the frame (whether a BMC is connected). */
    PlaybackWindow(File file, String note) {
        this.file = file;
        this.note = note;
        this.size = Math.max(1, file.length());
        frame = new JFrame("Playback - " + file.getName());
        frame.setName("playback");
        frame.setDefaultCloseOperation(JFrame.DISPOSE_ON_CLOSE);
        frame.addWindowListener(new java.awt.event.WindowAdapter() {
            @Override
            public void windowClosed(java.awt.event.WindowEvent e) {
                close();
                onClosed.run();
            }
        });
        pause.setName("pause");
        pause.addActionListener(e -> setPaused(!isPaused()));
        speedBox.setName("speed");
        speedBox.setSelectedItem("1x");
        speedBox.addActionListener(e -> setSpeed(Double.parseDouble(((String) speedBox.getSelectedItem()).replace("x", ""))));
        position.setName("position");
        position.addChangeListener(e -> {
            if (!adjusting && position.getValueIsAdjusting()) seek(position.getValue() / 1000.0);
        });
        JPanel controls = new JPanel(new BorderLayout(6, 0));
        controls.setBorder(BorderFactory.createEmptyBorder(4, 6, 4, 6));
        controls.add(pause, BorderLayout.WEST);
        controls.add(position, BorderLayout.CENTER);
        controls.add(speedBox, BorderLayout.EAST);
        JPanel south = new JPanel(new BorderLayout());
        south.add(controls, BorderLayout.NORTH);
        status.setBorder(BorderFactory.createEmptyBorder(2, 6, 2, 6));
        status.setName("status");
        south.add(status, BorderLayout.SOUTH);
        JScrollPane scroll = new JScrollPane(screen);
        scroll.getViewport().setBackground(Color.DARK_GRAY);
        frame.getContentPane().add(scroll, BorderLayout.CENTER);
        frame.getContentPane().add(south, BorderLayout.SOUTH);
        player = new Thread(this::play, "corvane-playback");
        player.setDaemon(true);
    }

    /** Runs on the event thread once the window has closed. */
    void onClosed(Runnable r) {
        onClosed = r;
    }

    /** Plays again from the start. */
    void replay() {
        seek(0);
        setPaused(false);
    }

    JFrame frame() {
        return frame;
    }

    void show() {
        frame.setSize(900, 700);
        frame.setLocationByPlatform(true);
        frame.setVisible(true);
        player.start();
    }

    synchronized boolean isPaused() {
        return paused;
    }

    synchronized void setPaused(boolean on) {
        paused = on;
        notifyAll();
        SwingUtilities.invokeLater(() -> pause.setText(on ? "Play" : "Pause"));
    }

    synchronized void setSpeed(double s) {
        speed = s;
        notifyAll();
    }

    /** Goes to a place in the file, 0 its start and 1 its end. */
    synchronized void seek(double fraction) {
        seekTo = (long) (Math.max(0, Math.min(1, fraction)) * size);
        notifyAll();
    }

    int frameIndex() {
        return frameIndex;
    }

    long framesShown() {
        return framesShown;
    }

    synchronized void close() {
        closed = true;
        notifyAll();
    }

    /** Closes and waits for the decoder to let go of the file (it shares the library). */
    void stop() {
        close();
        try {
            player.join(5000);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
        SwingUtilities.invokeLater(frame::dispose);
    }

    private void say(String text) {
        SwingUtilities.invokeLater(() -> status.setText(text));
    }

    // The player thread: decodes the file again from its start whenever a seek goes back.
    private void play() {
        long[] report = new long[5];
        while (true) {
            synchronized (this) {
                restart = false;
                passed = -1;
            }
            String damage = ToolNatives.decodeRecording(file.getPath(), ConsoleSession.FRAME_BYTES,
                    (index, offset, decoded, w, h, encoding, stride, pixels) -> frame(index, offset, decoded, w, h, encoding,
                            stride, pixels),
                    report);
            synchronized (this) {
                if (closed) return;
                if (restart) continue;
            }
            if (report[0] == ToolNatives.RECORDING_UNREADABLE) {
                say("Cannot play " + file + (damage == null ? "" : ": " + damage));
                return;
            }
            say("End of the recording (" + report[1] + " records" + (damage == null ? "" : "; " + damage) + ")");
            // At the end: paused on the last frame until Play (from the start) or a seek.
            setPaused(true);
            synchronized (this) {
                while (!closed && paused && seekTo < 0) waitQuietly(0);
                if (closed) return;
                if (seekTo < 0) seekTo = 0;
            }
        }
    }

    // One record of the file, on the player thread; false stops the decode.
    private boolean frame(int index, long offset, boolean decoded, int w, int h, int encoding, int stride,
            java.nio.ByteBuffer pixels) {
        boolean skip;
        synchronized (this) {
            if (closed) return false;
            if (seekTo >= 0 && seekTo < passed) {
                // Back: the decoder only goes forward, so from the start again.
                restart = true;
                return false;
            }
            passed = offset;
            skip = seekTo >= 0 && offset < seekTo;
            if (seekTo >= 0 && !skip) seekTo = -1;
        }
        if (!decoded || w <= 0 || h <= 0) return true;
        frameIndex = index;
        if (skip) return true;
        screen.show(w, h, stride, PixelLayout.forEncoding(encoding), pixels);
        framesShown++;
        long at = offset;
        SwingUtilities.invokeLater(() -> {
            adjusting = true;
            if (!position.getValueIsAdjusting()) position.setValue((int) (at * 1000 / size));
            adjusting = false;
            status.setText("Frame " + (index + 1) + "   " + w + "x" + h + "   " + speedBox.getSelectedItem()
                    + (isPaused() ? "   paused" : "") + "   (" + note + ")");
        });
        synchronized (this) {
            long end = System.nanoTime() + (long) (1e9 / (FPS * speed));
            while (!closed && seekTo < 0 && (paused || System.nanoTime() < end)) {
                if (paused) {
                    waitQuietly(0);
                    end = System.nanoTime();
                } else {
                    waitQuietly(Math.max(1, (end - System.nanoTime()) / 1_000_000));
                }
            }
            return !closed;
        }
    }

    private void waitQuietly(long ms) {
        try {
            wait(ms);
        } catch (InterruptedException e) {
            closed = true;
        }
    }

    // The newest frame, copied out of the decoder's buffer while the sink holds it.
    private static final class Screen extends JComponent {
        private static final long serialVersionUID = 1L;
        private transient volatile BufferedImage image;

        void show(int w, int h, int stride, PixelLayout layout, java.nio.ByteBuffer pixels) {
            BufferedImage img = new BufferedImage(w, h, BufferedImage.TYPE_INT_RGB);
            int[] px = ((DataBufferInt) img.getRaster().getDataBuffer()).getData();
            new PixelCopy(pixels).copy(stride, layout, 0, 0, w, h, px, w, h);
            boolean resized = image == null || image.getWidth() != w || image.getHeight() != h;
            image = img;
            SwingUtilities.invokeLater(() -> {
                if (resized) revalidate();
                repaint();
            });
        }

        @Override
        public Dimension getPreferredSize() {
            BufferedImage img = image;
            return img == null ? new Dimension(800, 600) : new Dimension(img.getWidth(), img.getHeight());
        }

        @Override
        protected void paintComponent(Graphics g) {
            g.setColor(Color.DARK_GRAY);
            g.fillRect(0, 0, getWidth(), getHeight());
            BufferedImage img = image;
            if (img != null) g.drawImage(img, 0, 0, null);
        }
    }
}
