package corvane.session;

import corvane.input.HidKey;
import corvane.ui.RegionVideo;
import corvane.ui.RemoteVideo;
import java.awt.Rectangle;
import java.awt.image.BufferedImage;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.util.concurrent.ConcurrentLinkedQueue;

/**
 * One console session with a BMC: login ({@link SessionLogin}), the shared buffers, the frame
 * loop ({@link FrameLoop}) and the remote screen as images ({@link FrameImages}). The
 * library holds one session per process, so there is at most one open ConsoleSession.
 *
 * <p>Threads: {@link #runOnce} (and the thread of {@link #startFrameLoop}) is the frame loop;
 * callbacks and {@link SessionEvents} arrive on it. A paint holds the front image from
 * {@link #beginPaint} to {@link #endPaint}, which the frame loop then leaves alone;
 * {@link #imageLock} is held only to hand images over, never while drawing. Input and
 * control methods may be called from any thread.
 */
public final class ConsoleSession implements RemoteVideo.Listener {
    /** Largest frame the buffer holds: 4096 x 2400 pixels of 4 bytes (rows may be padded). */
    public static final int FRAME_BYTES = 4096 * 2400 * 4;
    public static final int CURSOR_BYTES = CursorRecord.HEADER + CursorRecord.MAX_PIXELS * 4 + 4096;

    /** A failure of the login with the line to show and the exit status of the tools. */
    public static final class LoginException extends Exception {
        private static final long serialVersionUID = 1L;
        public final int exitCode;

        public LoginException(String message, int exitCode) {
            super(message);
            this.exitCode = exitCode;
        }
    }

    public static final int EXIT_LOGIN_REFUSED = 2;
    public static final int EXIT_UNREACHABLE = 3;
    public static final int EXIT_TIMEOUT = 4;
    public static final int EXIT_SESSION_LOST = 5;

    private static ConsoleSession current;

    final RegionVideo video;
    final ByteBuffer frame;
    final ByteBuffer cursor;
    final PixelCopy pixelCopy;
    // A second frame buffer the library decodes every other frame into (null when not asked
    // for, or refused): the frame loop's thread then decodes the next frame while the copier
    // copies this one.
    ByteBuffer second;
    PixelCopy secondCopy;
    FrameCopier copier; // frame-loop thread, while the loop runs
    // The library decodes frames straight into the shared images (RegionVideo.useDisplayFrames);
    // frame-loop thread. displayFront: the image it last said holds the newest frame.
    volatile boolean displayFrames;
    int displayFront = -1;
    volatile SessionEvents events = new SessionEvents() {};

    /** Guards the images (and the cursor record); held briefly, never while painting. */
    public final Object imageLock = new Object();
    // The images in X shared memory when the window asked for them and the display has
    // them, Java images otherwise.
    final FrameImages images;
    private final FrameLoop loop = new FrameLoop(this);
    volatile int width, height;
    private CursorRecord cursorRecord;

    int encoding; // frame-loop thread

    volatile int pendingError;
    volatile boolean lost;
    volatile boolean playback;
    volatile long playbackFrameDelayMs = 40;
    private volatile int sessionId = -1;
    private volatile byte[] viewerConfig = new byte[4];
    volatile long framesDecoded;
    volatile long framesFinished;
    volatile long lastFrameNanos;
    final ConcurrentLinkedQueue<Runnable> tasks = new ConcurrentLinkedQueue<>();
    private volatile Thread loopThread;
    private volatile boolean stopLoop;
    volatile boolean destroyed;

    /** A session object that is not connected, for driving the callbacks directly. */
    static ConsoleSession unconnected() {
        return new ConsoleSession();
    }

    private ConsoleSession() {
        this(null);
    }

    ConsoleSession(ByteBuffer sharedImages) {
        images = new FrameImages(imageLock, sharedImages);
        frame = ByteBuffer.allocateDirect(FRAME_BYTES);
        cursor = ByteBuffer.allocateDirect(CURSOR_BYTES).order(ByteOrder.BIG_ENDIAN);
        pixelCopy = new PixelCopy(frame);
        video = new RegionVideo(this);
        // The library announces a size only when it differs from the last one of the process,
        // also across sessions: a new session (a reconnect) starts with that size.
        int w = announcedW, h = announcedH;
        if (fits(w, h)) {
            width = w;
            height = h;
            images.allocate(w, h, displayFront);
        }
    }

    // The last size the library announced in this process.
    private static volatile int announcedW, announcedH;

    static void announced(int w, int h) {
        announcedW = w;
        announcedH = h;
    }

    /**
     * Connects, logs in and starts the session (RemoteVideo.init), all within 30 s. The
     * password array is wiped before this returns, whatever the outcome.
     */
    public static ConsoleSession open(String host, int port, String user, char[] password) throws LoginException {
        return SessionLogin.open(host, port, user, password);
    }

    /**
     * Connects to a numeric address, logs in and starts the session within timeoutSeconds;
     * a failure says what happened (SessionLogin). The password bytes are wiped.
     */
    public static synchronized ConsoleSession open(String address, int port, byte[] user, byte[] password,
            int timeoutSeconds, String shownAs) throws LoginException {
        return SessionLogin.open(address, port, user, password, timeoutSeconds, shownAs);
    }

    // Under the class lock, from open.
    static boolean oneOpen() {
        return current != null && !current.destroyed;
    }

    // Under the class lock, after a login.
    static void opened(ConsoleSession s) {
        current = s;
    }

    public void setEvents(SessionEvents e) {
        events = e == null ? new SessionEvents() {} : e;
    }

    public RemoteVideo video() {
        return video;
    }

    public int sessionId() {
        return sessionId;
    }

    public byte[] viewerConfig() {
        return viewerConfig.clone();
    }

    /**
     * Frames of updates that were decoded. In overlay mode the library does not report how a
     * deferred decode went, so there every finished frame of an update counts.
     */
    public long framesDecoded() {
        return framesDecoded;
    }

    public long framesFinished() {
        return framesFinished;
    }

    /** System.nanoTime() when the latest frame with changes had been copied into the image. */
    public long lastFrameNanos() {
        return lastFrameNanos;
    }

    public boolean isLost() {
        return lost;
    }

    public boolean isPlayback() {
        return playback;
    }

    public int encoding() {
        return encoding;
    }

    public void setPlaybackFrameDelay(long ms) {
        playbackFrameDelayMs = ms;
    }

    /** Image of the remote screen; read it while holding imageLock. May be null. */
    public BufferedImage image() {
        return images.image();
    }

    public CursorRecord cursorRecord() {
        return cursorRecord;
    }

    void setCursorRecord(CursorRecord rec) {
        synchronized (imageLock) {
            cursorRecord = rec;
        }
    }

    public int width() {
        return width;
    }

    public int height() {
        return height;
    }

    /** A copy of the current screen, or null before the first frame. */
    public BufferedImage snapshot() {
        return images.snapshot();
    }

    void sharedPixels(int i, int[] dst, int width, int stride) {
        images.sharedPixels(i, dst, width, stride);
    }

    // ---- frame loop ----

    /** Runs a task on the frame-loop thread between two messages. */
    public void submit(Runnable task) {
        tasks.add(task);
    }

    /** Asks for a full screen; the first update request of a session. */
    public void requestFullUpdate() {
        video.refresh();
        video.updateImage();
    }

    /**
     * Handles one server message on the calling thread (the frame loop). Returns false once
     * the session is lost.
     */
    public boolean runOnce() {
        try {
            return loop.step();
        } catch (RuntimeException | Error e) {
            failed(e);
            return false;
        }
    }

    // An exception in a callback is cleared by the library, which then goes on with a broken
    // frame; it and any other failure of the loop end the session with a message instead.
    volatile Throwable callbackFailure;

    void failed(Throwable e) {
        if (lost) return;
        lost = true;
        String where = ErrorLog.record(e);
        events.sessionLost(0, "Internal error in the console's frame loop: " + ErrorLog.oneLine(e)
                + (where == null ? "" : " (details in " + where + ")"));
    }

    /** Runs the frame loop on a thread of its own until the session ends or stopFrameLoop. */
    public synchronized void startFrameLoop() {
        if (loopThread != null) return;
        stopLoop = false;
        FrameCopier c = second != null ? new FrameCopier("corvane-frame-copy") : null;
        Thread th = new Thread(() -> {
            copier = c;
            try {
                requestFullUpdate();
                while (!stopLoop && runOnce()) {}
            } finally {
                copier = null;
                if (c != null) c.stop();
            }
        }, "corvane-frame-loop");
        th.setDaemon(true);
        loopThread = th;
        th.start();
    }

    /** Stops the frame loop; true when it ended within the time (it may sit in a read). */
    public boolean stopFrameLoop(long waitMs) {
        stopLoop = true;
        Thread th = loopThread;
        if (th == null || th == Thread.currentThread()) return true;
        try {
            th.join(waitMs);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
        return !th.isAlive();
    }

    public boolean frameLoopRunning() {
        Thread th = loopThread;
        return th != null && th.isAlive();
    }

    /**
     * Ends the session for good, as closing the viewer does: a recording that runs is stopped
     * and its file closed with the next frame (within 3 s); then the frame loop stops and the
     * session ends, even while the loop sits in a read from a BMC that sends nothing (ending
     * the session wakes it), so the process can open another.
     */
    public void shutdown(boolean recording) {
        if (recording) {
            long end = System.currentTimeMillis() + 3000;
            while (!stopRecording() && System.currentTimeMillis() < end) sleep(20);
            long f = framesFinished;
            while (framesFinished == f && !lost && System.currentTimeMillis() < end) sleep(20);
        }
        stopFrameLoop(1500);
        destroy();
    }

    /** Ends the session. Call only when the frame loop is not inside a native. */
    public synchronized void destroy() {
        if (destroyed) return;
        destroyed = true;
        video.destory();
    }

    static void sleep(long ms) {
        try {
            Thread.sleep(ms);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    // ---- recording and playback ----

    /** Arms a recording; it starts with the next frame. False if one is under way or the file fails. */
    public boolean startRecording(String path) {
        return video.screenRecordingStartCapture(path) == 1;
    }

    /** Asks a running recording to stop; false while it is only armed or none runs. */
    public boolean stopRecording() {
        return video.screenRecordingStopCapture() == 1;
    }

    /** The shorter of the absolute and the working-directory-relative path (the library holds 63 bytes). */
    public static String shortPath(java.io.File f) {
        String abs = f.getAbsolutePath();
        try {
            String rel = java.nio.file.Path.of("").toAbsolutePath().relativize(f.toPath().toAbsolutePath()).toString();
            if (!rel.isEmpty() && rel.getBytes(StandardCharsets.UTF_8).length < abs.getBytes(StandardCharsets.UTF_8).length) {
                return rel;
            }
        } catch (IllegalArgumentException e) {
            // Different roots: keep the absolute path.
        }
        return abs;
    }

    public boolean startPlayback(String path) {
        if (playback) return false;
        if (video.screenRecordingLoad(path) != 1) return false;
        playback = true;
        // The frame loop may be waiting for the BMC on a still screen; asking for the mouse
        // information makes the BMC answer at once, and the next message comes from the file.
        if (frameLoopRunning()) video.updateInfo();
        return true;
    }

    /** Ends a playback on the frame-loop thread and goes back to the live screen. */
    public void stopPlayback() {
        submit(() -> endPlayback(0));
    }

    /** Plays the loaded recording again from its first frame. */
    public void restartPlayback() {
        submit(() -> {
            video.screenRecordingStop();
            video.setReplayRecord();
        });
    }

    void endPlayback(int code) {
        if (!playback) return;
        video.screenRecordingUnload();
        playback = false;
        // The frame loop sends no request while it plays a file; ask for a whole screen, or
        // the BMC, still waiting for the next request, sends nothing.
        requestFullUpdate();
        events.playbackEnded(code, code == 0 ? "Playback stopped." : Messages.forError(code));
    }

    // ---- callbacks (frame-loop thread; setViewerConfig on the thread of init) ----

    /**
     * The front image for a paint outside imageLock; the frame loop leaves it alone until
     * {@link #endPaint}. Null before the first frame. One paint at a time (the event thread).
     */
    public BufferedImage beginPaint() {
        return images.beginPaint();
    }

    /**
     * The front image when the images are in X shared memory and hold a frame, for a paint
     * outside imageLock until {@link #endPaint}; null otherwise (then {@link #beginPaint}).
     */
    public SharedImage beginSharedPaint() {
        return images.beginSharedPaint(this);
    }

    public void endPaint() {
        images.endPaint();
    }

    /** Frame number of the front image (framesCopied when it was finished). */
    public long frontFrame() {
        return images.frontFrame();
    }

    /** Whether the frame buffer (and so an image of the same size) holds a screen of w x h. */
    public static boolean fits(int w, int h) {
        if (w <= 0 || h <= 0) return false;
        // The widest row any decoder writes: rounded up to 16 pixels.
        long rowPixels = Math.max(w, ((long) w + 15) / 16 * 16);
        return rowPixels <= FRAME_BYTES / 4 / h;
    }

    public static String tooLarge(int w, int h) {
        return "the BMC announced " + w + "x" + h + ", larger than the console can show";
    }

    /**
     * A BMC whose console is held by another viewer serves this one 1x1 updates; the session
     * is then of no use, and asking for more of them only burns CPU on both ends.
     */
    public static final String CONSOLE_BUSY = "console in use by another session";

    volatile boolean busy;

    public boolean isBusy() {
        return busy;
    }

    @Override
    public void changeResolution(int w, int h) {
        try {
            loop.resolution(w, h);
        } catch (RuntimeException | Error e) {
            callbackFailure = e;
        }
    }

    @Override
    public void addClipBounds(int x, int y, int w, int h) {
        try {
            loop.clip(x, y, w, h);
        } catch (RuntimeException | Error e) {
            callbackFailure = e;
        }
    }

    /** Frames copied into the image so far; read under imageLock it names the image's frame. */
    public long framesCopied() {
        return images.framesCopied();
    }

    // Merged rectangles in pixels (RegionVideo): a handful per frame instead of one call per block.
    @Override
    public void addChangedRect(int x, int y, int w, int h) {
        try {
            loop.changedRect(x, y, w, h);
        } catch (RuntimeException | Error e) {
            callbackFailure = e;
        }
    }

    /**
     * Whether decoded updates have drawn every part of the screen since its size was set, by
     * the blocks the decoders drew: an update of noise that decodes to nothing leaves it false
     * even while the library asks for the whole screen to be repainted.
     */
    public boolean screenComplete() {
        return images.complete() && loop.screenDecoded();
    }

    @Override
    public void errorHandler(int code) {
        pendingError = code;
    }

    @Override
    public void getQuickCursorUpdate() {
        loop.quickCursor();
    }

    @Override
    public void setViewerConfig(int id, byte[] config) {
        sessionId = id;
        viewerConfig = config == null ? new byte[4] : config.clone();
    }

    // An exception in a callback ends the session after the message (see failed).
    private void guarded(Runnable r) {
        try {
            r.run();
        } catch (RuntimeException | Error e) {
            callbackFailure = e;
        }
    }

    @Override
    public void privilegeCtrl(int kind, int value, byte[] data) {
        guarded(() -> events.privilege(kind, value, Messages.forPrivilege(kind, value, data)));
    }

    @Override
    public void setNormalStart(int normal) {
        guarded(() -> events.normalStart(normal, Messages.forNormalStart(normal)));
    }

    @Override
    public void getScreenUILangConf(int first, int second) {
        guarded(() -> events.screenLanguage(first, second));
    }

    // Tests drive the copy without a session: the row stride and pixel layout it would report.
    int strideForTest = -1;
    PixelLayout layoutForTest;

    ByteBuffer frameBufferForTest() {
        return frame;
    }

    boolean twoFrameBuffersForTest() {
        return second != null;
    }

    int frontFrameForTest() {
        return video.frontFrame();
    }

    /** The newest frame as image pixels, read from the frame buffer that holds it; frame loop stopped. */
    public int[] newestFrameForTest() {
        return loop.newestFrame();
    }

    ByteBuffer cursorBufferForTest() {
        return cursor;
    }

    /** The steps of a frame after the callbacks, without reading from the BMC (tests). */
    void finishCallbacksForTest() {
        loop.copyPending(pixelCopy);
        loop.refreshCursor();
        Throwable cb = callbackFailure;
        callbackFailure = null;
        if (cb instanceof RuntimeException) throw (RuntimeException) cb;
        if (cb instanceof Error) throw (Error) cb;
    }

    // ---- input ----

    public void key(HidKey k, boolean pressed) {
        video.keyboardAction(k.virtualKey, k.usage, k.extended ? 1 : 0, pressed ? 1 : 0);
    }

    /** Presses the keys in order and releases them in reverse order. */
    public void combo(HidKey... keys) {
        for (HidKey k : keys) key(k, true);
        for (int i = keys.length - 1; i >= 0; i--) key(keys[i], false);
    }

    /** Types text on a US layout; characters without a key are skipped. Returns the count typed. */
    public int type(String text) {
        HidKey shift = HidKey.forName("shift");
        int n = 0;
        for (char c : text.toCharArray()) {
            HidKey k = HidKey.forChar(c);
            if (k == null) continue;
            if (HidKey.needsShift(c)) combo(shift, k);
            else combo(k);
            n++;
        }
        return n;
    }

    /** Pointer event in remote-screen pixels; buttons 1 left, 2 middle, 4 right. */
    public void mouse(int x, int y, int buttons, int wheel) {
        video.mouseAction(x, y, buttons, wheel);
    }
}
