package corvane.session;

import corvane.input.HidKey;
import corvane.jni.RMConnection;
import corvane.jni.ToolNatives;
import corvane.ui.RegionVideo;
import corvane.ui.RemoteVideo;
import java.awt.Rectangle;
import java.awt.image.BufferedImage;
import java.awt.image.DataBufferInt;
import java.io.IOException;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.Socket;
import java.net.UnknownHostException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.concurrent.ConcurrentLinkedQueue;

/**
 * One console session with a BMC: login, the shared buffers, the frame loop and a copy of the
 * remote screen as an image. The library holds one session per process, so there is at most
 * one open ConsoleSession at a time.
 *
 * <p>Threads: {@link #runOnce} (and the thread of {@link #startFrameLoop}) is the frame loop;
 * callbacks and {@link Events} arrive on it. The image is guarded by {@link #imageLock};
 * painting code holds it while it draws. Input and control methods may be called from any
 * thread.
 */
public final class ConsoleSession implements RemoteVideo.Listener {
    /** Largest frame the buffer holds: 4096 x 2400 pixels of 4 bytes (rows may be padded). */
    public static final int FRAME_BYTES = 4096 * 2400 * 4;
    public static final int CURSOR_BYTES = CursorRecord.HEADER + CursorRecord.MAX_PIXELS * 4 + 4096;

    /** Session events, all delivered on the frame-loop thread. */
    public interface Events {
        default void resolutionChanged(int width, int height) {}

        /** A frame finished; dirty is the changed area in remote pixels. */
        default void frameUpdated(Rectangle dirty) {}

        default void cursorChanged() {}

        /** The session ended (code from the library's error handler). */
        default void sessionLost(int code, String message) {}

        default void playbackEnded(int code, String message) {}

        default void privilege(int kind, int value, String message) {}

        default void normalStart(int normal, String message) {}

        default void screenLanguage(int first, int second) {}

        /** The BMC announced a size the frame buffer cannot hold; its frames are not shown. */
        default void resolutionRefused(int width, int height, String message) {}
    }

    /** A failure of the login with the line to show and the exit status of the tools. */
    public static final class LoginException extends Exception {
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

    private final RegionVideo video;
    private final ByteBuffer frame;
    private final ByteBuffer cursor;
    private final PixelCopy pixelCopy;
    // A second frame buffer the library decodes every other frame into (null when not asked
    // for, or refused): the frame loop's thread then decodes the next frame while the copier
    // copies this one.
    private ByteBuffer second;
    private PixelCopy secondCopy;
    private FrameCopier copier; // frame-loop thread, while the loop runs
    // The three images in X shared memory (SharedScreen), FRAME_BYTES apart, when the window
    // asked for them and the display has them; null: Java images.
    private final ByteBuffer shared;
    private int imagesWidth, imagesHeight; // guarded by imageLock: the images' size, 0 for none
    // The library decodes frames straight into the shared images (RegionVideo.useDisplayFrames);
    // frame-loop thread. displayFront: the image it last said holds the newest frame.
    private volatile boolean displayFrames;
    private int displayFront = -1;
    private volatile Events events = new Events() {};

    public final Object imageLock = new Object();
    // Guarded by imageLock.
    // Three images: the frame loop writes one while the window may paint another, and the
    // newest finished one is the front (image()); a slow paint never holds up the frame loop.
    private BufferedImage image;
    private int[] pixels;
    private final BufferedImage[] images = new BufferedImage[3];
    private final int[][] imagePixels = new int[3][];
    private final long[] imageFrame = new long[3];
    private final int[] imageStride = new int[3]; // shared images: pixels between rows
    private int front = -1, painting = -1;
    // Changed rectangles of the latest frames, to bring an older image up to date. This,
    // framesCopied and the painted cells belong to the thread that copies: the frame loop, or
    // the copier while the frame loop runs.
    private final java.util.ArrayDeque<java.util.List<Rectangle>> history = new java.util.ArrayDeque<>();
    private volatile int width, height;
    private CursorRecord cursorRecord;

    // Frame-loop thread only.
    private int encoding;
    private Rectangle dirty;
    private final java.util.ArrayList<Rectangle> pending = new java.util.ArrayList<>();
    private boolean quickCursor;
    private final byte[] lastCursorHeader = new byte[CursorRecord.HEADER];

    private volatile int pendingError;
    private volatile boolean lost;
    private volatile boolean playback;
    private volatile long playbackFrameDelayMs = 40;
    private volatile int sessionId = -1;
    private volatile byte[] viewerConfig = new byte[4];
    private volatile long framesDecoded;
    private volatile long framesFinished;
    private volatile long lastFrameNanos;
    private final ConcurrentLinkedQueue<Runnable> tasks = new ConcurrentLinkedQueue<>();
    private volatile Thread loopThread;
    private volatile boolean stopLoop;
    private volatile boolean destroyed;

    /** A session object that is not connected, for driving the callbacks directly. */
    static ConsoleSession unconnected() {
        return new ConsoleSession();
    }

    private ConsoleSession() {
        this(null);
    }

    private ConsoleSession(ByteBuffer sharedImages) {
        shared = sharedImages;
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
            allocate(w, h);
        }
    }

    private static volatile int announcedW, announcedH;

    /**
     * Connects, logs in and starts the session (RemoteVideo.init), all within 30 s. The
     * password array is wiped before this returns, whatever the outcome.
     */
    public static ConsoleSession open(String host, int port, String user, char[] password) throws LoginException {
        byte[] pw = null;
        try {
            if (host == null || host.isEmpty()) throw new LoginException("no host given", 1);
            String address;
            try {
                address = InetAddress.getByName(host).getHostAddress();
            } catch (UnknownHostException e) {
                throw new LoginException("unknown host: " + host, EXIT_UNREACHABLE);
            }
            java.nio.ByteBuffer bb = StandardCharsets.UTF_8.encode(java.nio.CharBuffer.wrap(password));
            pw = new byte[bb.remaining()];
            bb.get(pw);
            bb.clear();
            while (bb.hasRemaining()) bb.put((byte) 0);
            byte[] u = (user == null ? "" : user).getBytes(StandardCharsets.UTF_8);
            return open(address, port, u, pw, 30, host + ":" + port);
        } finally {
            if (password != null) Arrays.fill(password, '\0');
            if (pw != null) Arrays.fill(pw, (byte) 0);
        }
    }

    /**
     * Connects to a numeric address, logs in and starts the session; login and handshake
     * together end after timeoutSeconds. Failures say what happened: a refusal of the
     * credentials (exit 2) is told apart from a connection the BMC closed, a silent service
     * and a service that is no console. The password bytes are wiped before this returns.
     */
    public static synchronized ConsoleSession open(String address, int port, byte[] user, byte[] password,
            int timeoutSeconds, String shownAs) throws LoginException {
        try {
            if (current != null && !current.destroyed) {
                throw new LoginException("a console session is already open in this process", 1);
            }
            if (port <= 0 || port > 65535) throw new LoginException("bad port: " + port, 1);
            String silent = "no answer during login within " + timeoutSeconds + " s from " + shownAs;
            // The handshake runs on a thread of its own, so the time bound holds even while it
            // waits in a read; at the bound a login in progress is closed, which wakes it.
            java.util.concurrent.atomic.AtomicBoolean gaveUp = new java.util.concurrent.atomic.AtomicBoolean();
            java.util.concurrent.FutureTask<int[]> steps = new java.util.concurrent.FutureTask<>(() -> {
                int c = ToolNatives.connect(address, port);
                if (c != ToolNatives.OK || gaveUp.get()) return new int[] {c, 0};
                int l = ToolNatives.login(user, password);
                return new int[] {c, l};
            });
            Thread th = new Thread(steps, "corvane-login");
            th.setDaemon(true);
            th.start();
            int[] r;
            try {
                r = steps.get(timeoutSeconds, java.util.concurrent.TimeUnit.SECONDS);
            } catch (java.util.concurrent.TimeoutException e) {
                gaveUp.set(true);
                ToolNatives.abortLogin();
                throw new LoginException(silent, EXIT_TIMEOUT);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                ToolNatives.abortLogin();
                throw new LoginException("login interrupted", 1);
            } catch (java.util.concurrent.ExecutionException e) {
                throw new LoginException("login failed: " + e.getCause(), 1);
            }
            switch (r[0]) {
                case ToolNatives.OK:
                    break;
                case ToolNatives.CANNOT_CONNECT:
                    throw new LoginException(describeConnectFailure(address, port, shownAs), EXIT_UNREACHABLE);
                case ToolNatives.NOT_CONSOLE:
                    throw new LoginException(shownAs + " is not a BMC console service (its first bytes are not the console's"
                            + " version text)", EXIT_UNREACHABLE);
                case ToolNatives.SILENT:
                    throw new LoginException(silent, EXIT_TIMEOUT);
                case ToolNatives.NO_SECURITY:
                    throw new LoginException("the BMC at " + shownAs + " refused the connection before login", EXIT_UNREACHABLE);
                case ToolNatives.BAD_ARGUMENT:
                    throw new LoginException("the console library cannot take the address " + address, 1);
                default:
                    throw new LoginException("the BMC closed the connection during login (" + shownAs + ")", EXIT_SESSION_LOST);
            }
            switch (r[1]) {
                case ToolNatives.OK:
                    break;
                case ToolNatives.REFUSED:
                    throw new LoginException("login refused for user '" + new String(user, StandardCharsets.UTF_8) + "' on "
                            + shownAs + " (wrong user name or password)", EXIT_LOGIN_REFUSED);
                case ToolNatives.SILENT:
                    throw new LoginException(silent, EXIT_TIMEOUT);
                default:
                    throw new LoginException("the BMC closed the connection during login (" + shownAs + ")", EXIT_SESSION_LOST);
            }
            ConsoleSession s = new ConsoleSession(SharedScreen.wanted() ? SharedScreen.images(FRAME_BYTES, 3) : null);
            s.video.init(RegionVideo.class, s.frame, s.cursor);
            // The BMC's next frame travels while this one is decoded and painted.
            s.video.requestAhead(requestsAhead());
            if (s.shared != null && displayFramesWanted() && s.video.useDisplayFrames(s.shared, FRAME_BYTES, 3)) {
                s.displayFrames = true;
                s.displayFront = s.video.displayFront();
            }
            if (!s.displayFrames && twoFrameBuffers()) {
                ByteBuffer b = ByteBuffer.allocateDirect(FRAME_BYTES);
                if (s.video.useSecondFrame(b)) {
                    s.second = b;
                    s.secondCopy = new PixelCopy(b);
                }
            }
            current = s;
            return s;
        } finally {
            if (password != null) Arrays.fill(password, (byte) 0);
        }
    }

    /**
     * Whether sessions opened from now on send each next update request once a frame's
     * bytes are in, before it is decoded (RegionVideo.requestAhead): unless the system
     * property corvane.requestAhead is false.
     */
    public static boolean requestsAhead() {
        return !"false".equals(System.getProperty("corvane.requestAhead"));
    }

    /**
     * Whether sessions opened from now on decode into two frame buffers in turn and copy into
     * the image on a thread of their own: when the system property corvane.frameBuffers is 2
     * and there is more than one processor. Off by default: the copy then costs the frame
     * loop less than the second buffer costs the memory system where memory bandwidth is
     * short (bench/viewer_fps.sh measures both).
     */
    public static boolean twoFrameBuffers() {
        return "2".equals(System.getProperty("corvane.frameBuffers")) && Runtime.getRuntime().availableProcessors() > 1;
    }

    /**
     * Whether sessions with images in X shared memory opened from now on let the library
     * decode frames straight into them (where the video format's decoder can), instead of
     * converting each frame from the frame buffer: unless the system property
     * corvane.displayFrames is false.
     */
    public static boolean displayFramesWanted() {
        return !"false".equals(System.getProperty("corvane.displayFrames"));
    }

    private static String describeConnectFailure(String address, int port, String shownAs) {
        try (Socket probe = new Socket()) {
            probe.connect(new InetSocketAddress(address, port), 2000);
        } catch (java.net.ConnectException e) {
            return "cannot connect to " + shownAs + ": connection refused";
        } catch (java.net.SocketTimeoutException e) {
            return "cannot connect to " + shownAs + ": host unreachable (connect timed out)";
        } catch (IOException e) {
            return "cannot connect to " + shownAs + ": " + e.getMessage();
        }
        return "cannot connect to " + shownAs;
    }

    public void setEvents(Events e) {
        events = e == null ? new Events() {} : e;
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
        return image;
    }

    public CursorRecord cursorRecord() {
        return cursorRecord;
    }

    public int width() {
        return width;
    }

    public int height() {
        return height;
    }

    /** A copy of the current screen, or null before the first frame. */
    public BufferedImage snapshot() {
        synchronized (imageLock) {
            if (imagesWidth == 0) return null;
            BufferedImage copy = new BufferedImage(imagesWidth, imagesHeight, BufferedImage.TYPE_INT_RGB);
            int[] dst = ((DataBufferInt) copy.getRaster().getDataBuffer()).getData();
            if (shared == null) {
                System.arraycopy(pixels, 0, dst, 0, dst.length);
            } else if (imageFrame[front] >= 0) {
                sharedPixels(front, dst, imagesWidth, imageStride[front]);
            }
            return copy;
        }
    }

    // Shared image i into dst (rows of width, stride apart in the image); under imageLock, or
    // with the image held for a paint.
    private void sharedPixels(int i, int[] dst, int width, int stride) {
        java.nio.IntBuffer src = shared.duplicate().order(ByteOrder.LITTLE_ENDIAN).asIntBuffer();
        int base = i * (FRAME_BYTES / 4);
        if (stride == width) {
            src.get(base, dst, 0, dst.length);
            return;
        }
        for (int y = 0, rows = dst.length / width; y < rows; y++) src.get(base + y * stride, dst, y * width, width);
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
            return handleOne();
        } catch (RuntimeException | Error e) {
            failed(e);
            return false;
        }
    }

    // An exception in a callback is cleared by the library, which then goes on with a broken
    // frame; it and any other failure of the loop end the session with a message instead.
    private volatile Throwable callbackFailure;

    private void failed(Throwable e) {
        if (lost) return;
        lost = true;
        String where = ErrorLog.record(e);
        events.sessionLost(0, "Internal error in the console's frame loop: " + ErrorLog.oneLine(e)
                + (where == null ? "" : " (details in " + where + ")"));
    }

    private boolean handleOne() {
        Runnable t;
        while ((t = tasks.poll()) != null) t.run();
        if (lost || destroyed) return false;
        if (playback && playbackFrameDelayMs > 0) sleep(playbackFrameDelayMs);
        long before = video.getFPS();
        pendingError = 0;
        if (displayFrames) chooseDisplayFrame();
        int r = video.runImage();
        // The frame's pixel layout follows its encoding; no size announcement, where it is
        // read too, comes when a new session has the size of the one before.
        encoding = video.frameEncoding();
        // A nonzero cursor state is the overlay mode: the library then decodes each update
        // only when its frame is finished, and the update itself always reads as undecoded.
        int state = cursor.getInt(0);
        boolean deferred = pendingError == 0 && !playback && (r == 0 || r == -1) && state != 0;
        if (deferred && (state & 1) != 0) video.getDecodeImage(0);
        int buffer = second != null ? video.frontFrame() : -1;
        if (displayFrames) {
            int was = displayFront;
            displayFront = video.displayFront();
            if (displayFront < 0 && was >= 0) leftDisplayFrames();
        }
        if (displayFront >= 0) {
            showDisplayFrame(displayFront);
        } else if (buffer >= 0 && copier != null) {
            copyBeside(buffer);
        } else {
            copyPending(buffer == 1 ? secondCopy : pixelCopy);
            // Read after the copy, on the frame-loop thread: true means the image holds it too.
            screenDecoded = ToolNatives.screenDecoded();
        }
        boolean finished = video.getFPS() != before;
        if (r == 0 || (deferred && finished && pendingError == 0)) framesDecoded++;
        // In overlay mode 1 a keep-alive comes back as its own type, 22, instead of -1.
        if ((r == -1 || r == 22) && !playback && pendingError == 0 && !finished) answerKeepAlive();
        if (finished || dirty != null) framesFinished++;
        refreshCursor();
        if (dirty != null) {
            Rectangle d = dirty;
            dirty = null;
            lastFrameNanos = System.nanoTime();
            events.frameUpdated(d);
        }
        Throwable cb = callbackFailure;
        if (cb != null) {
            failed(cb);
            return false;
        }
        if (busy && !lost) {
            lost = true;
            events.sessionLost(Messages.ERR_CONSOLE_BUSY, Messages.forError(Messages.ERR_CONSOLE_BUSY));
            return false;
        }
        int err = pendingError;
        if (err != 0) {
            if (Messages.isFatal(err)) {
                lost = true;
                events.sessionLost(err, Messages.forError(err));
                return false;
            }
            if (playback) endPlayback(err);
        }
        return true;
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

    /** Ends the session. Call only when the frame loop is not inside a native. */
    public synchronized void destroy() {
        if (destroyed) return;
        destroyed = true;
        video.destory();
    }

    private static void sleep(long ms) {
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

    private void endPlayback(int code) {
        if (!playback) return;
        video.screenRecordingUnload();
        playback = false;
        // The frame loop sends no request while it plays a file; ask for a whole screen, or
        // the BMC, still waiting for the next request, sends nothing.
        requestFullUpdate();
        events.playbackEnded(code, code == 0 ? "Playback stopped." : Messages.forError(code));
    }

    // ---- callbacks (frame-loop thread; setViewerConfig on the thread of init) ----

    // Under imageLock (or before the session is published).
    private void release() {
        imagesWidth = imagesHeight = 0;
        java.util.Arrays.fill(images, null);
        java.util.Arrays.fill(imagePixels, null);
        front = -1;
        image = null;
        pixels = null;
        history.clear();
    }

    private void allocate(int w, int h) {
        imagesWidth = w;
        imagesHeight = h;
        for (int i = 0; i < images.length; i++) {
            if (shared == null) {
                images[i] = new BufferedImage(w, h, BufferedImage.TYPE_INT_RGB);
                imagePixels[i] = ((DataBufferInt) images[i].getRaster().getDataBuffer()).getData();
            }
            imageFrame[i] = -1;
        }
        // Black until the first frame; no image holds a known frame yet. Frames decoded into
        // the images keep the library's front, which the next frame is not written into.
        front = displayFront >= 0 ? displayFront : 0;
        image = images[front];
        pixels = imagePixels[front];
        history.clear();
    }

    /**
     * The front image for a paint outside imageLock; the frame loop leaves it alone until
     * {@link #endPaint}. Null before the first frame. One paint at a time (the event thread).
     */
    public BufferedImage beginPaint() {
        synchronized (imageLock) {
            painting = front;
            return image;
        }
    }

    /** A shared image for a paint (SharedScreen.put), held until {@link #endPaint}. */
    public static final class SharedImage {
        /** stride: pixels between the image's rows (its width for SharedScreen.put). */
        public final int index, width, height, stride;
        public final long frame;
        private final ConsoleSession session;

        SharedImage(ConsoleSession session, int index, int width, int height, int stride, long frame) {
            this.session = session;
            this.index = index;
            this.width = width;
            this.height = height;
            this.stride = stride;
            this.frame = frame;
        }

        /** Its pixels (0x00RRGGBB) into dst, width x height. */
        public void copyTo(int[] dst) {
            session.sharedPixels(index, dst, width, stride);
        }
    }

    /**
     * The front image when the images are in X shared memory and hold a frame, for a paint
     * outside imageLock until {@link #endPaint}; null otherwise (then {@link #beginPaint}).
     */
    public SharedImage beginSharedPaint() {
        synchronized (imageLock) {
            if (shared == null || front < 0 || imageFrame[front] < 0) return null;
            painting = front;
            return new SharedImage(this, front, imagesWidth, imagesHeight, imageStride[front], imageFrame[front]);
        }
    }

    public void endPaint() {
        synchronized (imageLock) {
            painting = -1;
        }
    }

    /** Frame number of the front image (framesCopied when it was finished). */
    public long frontFrame() {
        synchronized (imageLock) {
            return front < 0 ? -1 : imageFrame[front];
        }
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

    private int refusedW, refusedH;

    /**
     * A BMC whose console is held by another viewer serves this one 1x1 updates; the session
     * is then of no use, and asking for more of them only burns CPU on both ends.
     */
    public static final String CONSOLE_BUSY = "console in use by another session";

    private volatile boolean busy;

    public boolean isBusy() {
        return busy;
    }

    @Override
    public void changeResolution(int w, int h) {
        try {
            // The images change under the copier: let it finish the last frame first.
            if (copier != null) copier.awaitIdle();
            announcedW = w;
            announcedH = h;
            encoding = video.getPlatVer();
            if (w == 1 && h == 1) {
                busy = true;
                return;
            }
            boolean ok = fits(w, h);
            synchronized (imageLock) {
                if (ok && (imagesWidth != w || imagesHeight != h)) {
                    release();
                    allocate(w, h);
                } else if (!ok) {
                    release();
                }
                width = ok ? w : 0;
                height = ok ? h : 0;
            }
            dirty = null;
            pending.clear();
            painted.clear();
            screenComplete = false;
            if (!ok && (w > 0 || h > 0) && (w != refusedW || h != refusedH)) {
                // Said once per size: a BMC may repeat the announcement with every frame.
                refusedW = w;
                refusedH = h;
                events.resolutionRefused(w, h, tooLarge(w, h));
            }
            if (ok) refusedW = refusedH = 0;
            events.resolutionChanged(width, height);
        } catch (RuntimeException | Error e) {
            callbackFailure = e;
        }
    }

    @Override
    public void addClipBounds(int x, int y, int w, int h) {
        try {
            clip(x, y, w, h);
        } catch (RuntimeException | Error e) {
            callbackFailure = e;
        }
    }

    private void clip(int x, int y, int w, int h) {
        Rectangle r = ClipRegion.toPixels(x, y, w, h, width, height);
        if (r == null) return;
        if (r.width == width && r.height == height) pending.clear();
        pending.add(r);
        dirty = dirty == null ? r : dirty.union(r);
    }

    private volatile long framesCopied;

    /** Frames copied into the image so far; read under imageLock it names the image's frame. */
    public long framesCopied() {
        return framesCopied;
    }

    // Merged rectangles in pixels (RegionVideo): a handful per frame instead of one call per block.
    @Override
    public void addChangedRect(int x, int y, int w, int h) {
        try {
            changedRect(x, y, w, h);
        } catch (RuntimeException | Error e) {
            callbackFailure = e;
        }
    }

    private void changedRect(int x, int y, int w, int h) {
        Rectangle r = new Rectangle(x, y, w, h).intersection(new Rectangle(0, 0, width, height));
        if (r.isEmpty()) return;
        if (r.width == width && r.height == height) pending.clear();
        pending.add(r);
        dirty = dirty == null ? r : dirty.union(r);
    }

    // Copies the frame's reported regions into an image nobody paints, then makes it the
    // front: a paint never sees half a frame, and never waits for a copy (nor a copy for it).
    private void copyPending(PixelCopy from) {
        if (pending.isEmpty()) return;
        copyFrame(new java.util.ArrayList<>(pending), from, rowStride(), layout());
        pending.clear();
    }

    private int rowStride() {
        return strideForTest >= 0 ? strideForTest : video.frameRowStride();
    }

    private PixelLayout layout() {
        return layoutForTest != null ? layoutForTest : PixelLayout.forEncoding(encoding);
    }

    // The same on the copier: the frame in the given buffer stays as it is until the frame
    // after the next one is decoded, and the next hand-over waits for this copy. The frame
    // is announced (frameUpdated) once the image holds it.
    private void copyBeside(int buffer) {
        Rectangle d = dirty;
        dirty = null;
        boolean decodedNow = ToolNatives.screenDecoded();
        if (pending.isEmpty() && d == null) {
            copier.awaitIdle();
            screenDecoded = decodedNow;
            return;
        }
        if (d != null) lastFrameNanos = System.nanoTime();
        java.util.List<Rectangle> rects = new java.util.ArrayList<>(pending);
        pending.clear();
        int stride = rowStride();
        PixelLayout layout = layout();
        PixelCopy from = buffer == 1 ? secondCopy : pixelCopy;
        copier.handOff(() -> {
            try {
                if (!rects.isEmpty()) copyFrame(rects, from, stride, layout);
                screenDecoded = decodedNow;
                if (d != null) events.frameUpdated(d);
            } catch (RuntimeException | Error e) {
                callbackFailure = e;
            }
        });
    }

    // Frame-loop thread, or the copier while the frame loop waits for it to finish.
    private void copyFrame(java.util.List<Rectangle> rects, PixelCopy pixelCopy, int stride, PixelLayout layout) {
        int target = -1;
        long have = -1;
        synchronized (imageLock) {
            if (front >= 0) {
                for (int i = 0; i < images.length; i++) {
                    if (i != front && i != painting) {
                        target = i;
                        break;
                    }
                }
                have = imageFrame[target];
            }
        }
        if (target >= 0) {
            int[] dst = shared == null ? imagePixels[target] : null;
            // Bring it up to date: the regions of the frames it missed, read again from the
            // frame buffer, which holds the newest pixels everywhere.
            long missed = framesCopied - have;
            boolean whole = have < 0 || missed > history.size();
            for (Rectangle r : rects) if (r.width == width && r.height == height) whole = true;
            if (whole) {
                copyInto(pixelCopy, stride, layout, 0, 0, width, height, target, dst);
            } else {
                java.util.Iterator<java.util.List<Rectangle>> it = history.descendingIterator();
                for (long k = 0; k < missed && it.hasNext(); k++) {
                    for (Rectangle r : it.next()) copyInto(pixelCopy, stride, layout, r.x, r.y, r.width, r.height, target, dst);
                }
                for (Rectangle r : rects) copyInto(pixelCopy, stride, layout, r.x, r.y, r.width, r.height, target, dst);
            }
            for (Rectangle r : rects) markPainted(r);
            history.addLast(rects);
            while (history.size() > 2) history.removeFirst();
        }
        synchronized (imageLock) {
            framesCopied++;
            if (target >= 0) makeFront(target, width);
        }
    }

    // Under imageLock: image i, rows `stride` pixels apart, holds the newest frame.
    private void makeFront(int i, int stride) {
        imageFrame[i] = framesCopied;
        imageStride[i] = stride;
        front = i;
        image = images[i];
        pixels = imagePixels[i];
    }

    // Before a frame: the library decodes it into an image that is neither the front nor being
    // painted.
    private void chooseDisplayFrame() {
        int target = 0;
        synchronized (imageLock) {
            while (target == front || target == painting) target++;
        }
        video.chooseDisplayFrame(target);
    }

    // After it: image `at` holds the newest frame. It becomes the front when it is a new one;
    // a paint never sees half a frame, and neither side waits for the other.
    private void showDisplayFrame(int at) {
        for (Rectangle r : pending) markPainted(r);
        pending.clear();
        screenDecoded = ToolNatives.screenDecoded();
        if (at == front) return;
        int stride = rowStride();
        synchronized (imageLock) {
            framesCopied++;
            makeFront(at, stride);
        }
    }

    // The library went back to the frame buffer, which holds the newest frame: the other
    // images are copied whole from it next.
    private void leftDisplayFrames() {
        displayFrames = false;
        synchronized (imageLock) {
            for (int i = 0; i < imageFrame.length; i++) if (i != front) imageFrame[i] = -1;
        }
        history.clear();
    }

    // Into image `target`: its pixel array, or the shared image when dst is null.
    private void copyInto(PixelCopy from, int stride, PixelLayout layout, int x, int y, int w, int h, int target, int[] dst) {
        if (dst != null) {
            from.copy(stride, layout, x, y, w, h, dst, width, height);
        } else {
            from.copyShared(stride, layout, x, y, w, h, target, width, height);
        }
    }

    // Which 16x16 cells of the screen decoded updates have drawn since the resolution was
    // set: a screenshot waits until all have been (a first update that draws only part of
    // the screen leaves the rest black).
    private final java.util.BitSet painted = new java.util.BitSet();
    private volatile boolean screenComplete;

    private void markPainted(Rectangle r) {
        if (screenComplete || width <= 0 || height <= 0) return;
        int cols = (width + 15) / 16, rows = (height + 15) / 16;
        for (int cy = r.y / 16; cy <= (r.y + r.height - 1) / 16 && cy < rows; cy++) {
            painted.set(cy * cols + r.x / 16, cy * cols + Math.min(cols, (r.x + r.width + 15) / 16));
        }
        if (painted.cardinality() >= cols * rows) screenComplete = true;
    }

    private volatile boolean screenDecoded;

    /**
     * Whether decoded updates have drawn every part of the screen since its size was set, by
     * the blocks the decoders drew: an update of noise that decodes to nothing leaves it false
     * even while the library asks for the whole screen to be repainted.
     */
    public boolean screenComplete() {
        return screenComplete && screenDecoded;
    }

    @Override
    public void errorHandler(int code) {
        pendingError = code;
    }

    @Override
    public void getQuickCursorUpdate() {
        quickCursor = true;
    }

    @Override
    public void setViewerConfig(int id, byte[] config) {
        sessionId = id;
        viewerConfig = config == null ? new byte[4] : config.clone();
    }

    @Override
    public void privilegeCtrl(int kind, int value, byte[] data) {
        try {
            events.privilege(kind, value, Messages.forPrivilege(kind, value, data));
        } catch (RuntimeException | Error e) {
            callbackFailure = e;
        }
    }

    @Override
    public void setNormalStart(int normal) {
        try {
            events.normalStart(normal, Messages.forNormalStart(normal));
        } catch (RuntimeException | Error e) {
            callbackFailure = e;
        }
    }

    @Override
    public void getScreenUILangConf(int first, int second) {
        try {
            events.screenLanguage(first, second);
        } catch (RuntimeException | Error e) {
            callbackFailure = e;
        }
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
        int at = displayFrames ? video.displayFront() : -1;
        if (at >= 0) {
            int[] out = new int[width * height];
            sharedPixels(at, out, width, rowStride());
            return out;
        }
        PixelCopy from = second != null && video.frontFrame() == 1 ? secondCopy : pixelCopy;
        int w = width, h = height;
        int[] out = new int[w * h];
        from.copy(rowStride(), layout(), 0, 0, w, h, out, w, h);
        return out;
    }

    ByteBuffer cursorBufferForTest() {
        return cursor;
    }

    /** The steps of a frame after the callbacks, without reading from the BMC (tests). */
    void finishCallbacksForTest() {
        copyPending(pixelCopy);
        refreshCursor();
        Throwable cb = callbackFailure;
        callbackFailure = null;
        if (cb instanceof RuntimeException) throw (RuntimeException) cb;
        if (cb instanceof Error) throw (Error) cb;
    }

    private long lastKeepAliveAnswer;

    // The library consumes the BMC's keep-alive and leaves the answer to the viewer, without
    // saying which message it was; answering after a message that was no update, at most
    // every few seconds, keeps a session that shows a still screen alive.
    private void answerKeepAlive() {
        long now = System.nanoTime();
        if (lastKeepAliveAnswer != 0 && now - lastKeepAliveAnswer < 5_000_000_000L) return;
        lastKeepAliveAnswer = now;
        video.sendKeepAliveAck();
    }

    private void refreshCursor() {
        boolean changed = quickCursor;
        quickCursor = false;
        for (int i = 0; i < CursorRecord.HEADER; i++) {
            byte b = cursor.get(i);
            if (b != lastCursorHeader[i]) {
                lastCursorHeader[i] = b;
                changed = true;
            }
        }
        if (!changed && (cursorRecord == null || !cursorRecord.visible())) return;
        // In overlay mode the image is composed over the frame, so it changes with the frame.
        CursorRecord rec = CursorRecord.read(cursor, PixelLayout.XBGR);
        synchronized (imageLock) {
            cursorRecord = rec;
        }
        if (changed || rec.visible()) events.cursorChanged();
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
