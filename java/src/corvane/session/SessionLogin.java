package corvane.session;

import corvane.jni.ToolNatives;
import corvane.ui.RegionVideo;
import java.io.IOException;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.Socket;
import java.net.UnknownHostException;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;

/** Connect and login within a time, with a failure that says what happened and its exit code. */
final class SessionLogin {
    private SessionLogin() {}

    /**
     * Connects, logs in and starts the session (RemoteVideo.init), all within 30 s. The
     * password array is wiped before this returns, whatever the outcome.
     */
    static ConsoleSession open(String host, int port, String user, char[] password) throws ConsoleSession.LoginException {
        byte[] pw = null;
        try {
            if (host == null || host.isEmpty()) throw new ConsoleSession.LoginException("no host given", 1);
            String address;
            try {
                address = InetAddress.getByName(host).getHostAddress();
            } catch (UnknownHostException e) {
                throw new ConsoleSession.LoginException("unknown host: " + host, ConsoleSession.EXIT_UNREACHABLE);
            }
            java.nio.ByteBuffer bb = StandardCharsets.UTF_8.encode(java.nio.CharBuffer.wrap(password));
            pw = new byte[bb.remaining()];
            bb.get(pw);
            bb.clear();
            while (bb.hasRemaining()) bb.put((byte) 0);
            byte[] u = (user == null ? "" : user).getBytes(StandardCharsets.UTF_8);
            return ConsoleSession.open(address, port, u, pw, 30, host + ":" + port);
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
    static ConsoleSession open(String address, int port, byte[] user, byte[] password,
            int timeoutSeconds, String shownAs) throws ConsoleSession.LoginException {
        try {
            if (ConsoleSession.oneOpen()) {
                throw new ConsoleSession.LoginException("a console session is already open in this process", 1);
            }
            if (port <= 0 || port > 65535) throw new ConsoleSession.LoginException("bad port: " + port, 1);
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
                throw new ConsoleSession.LoginException(silent, ConsoleSession.EXIT_TIMEOUT);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                ToolNatives.abortLogin();
                throw new ConsoleSession.LoginException("login interrupted", 1);
            } catch (java.util.concurrent.ExecutionException e) {
                throw new ConsoleSession.LoginException("login failed: " + e.getCause(), 1);
            }
            switch (r[0]) {
                case ToolNatives.OK:
                    break;
                case ToolNatives.CANNOT_CONNECT:
                    throw new ConsoleSession.LoginException(describeConnectFailure(address, port, shownAs), ConsoleSession.EXIT_UNREACHABLE);
                case ToolNatives.NOT_CONSOLE:
                    throw new ConsoleSession.LoginException(shownAs + " is not a BMC console service (its first bytes are not the console's"
                            + " version text)", ConsoleSession.EXIT_UNREACHABLE);
                case ToolNatives.SILENT:
                    throw new ConsoleSession.LoginException(silent, ConsoleSession.EXIT_TIMEOUT);
                case ToolNatives.NO_SECURITY:
                    throw new ConsoleSession.LoginException("the BMC at " + shownAs + " refused the connection before login", ConsoleSession.EXIT_UNREACHABLE);
                case ToolNatives.BAD_ARGUMENT:
                    throw new ConsoleSession.LoginException("the console library cannot take the address " + address, 1);
                default:
                    throw new ConsoleSession.LoginException("the BMC closed the connection during login (" + shownAs + ")", ConsoleSession.EXIT_SESSION_LOST);
            }
            switch (r[1]) {
                case ToolNatives.OK:
                    break;
                case ToolNatives.REFUSED:
                    throw new ConsoleSession.LoginException("login refused for user '" + new String(user, StandardCharsets.UTF_8) + "' on "
                            + shownAs + " (wrong user name or password)", ConsoleSession.EXIT_LOGIN_REFUSED);
                case ToolNatives.SILENT:
                    throw new ConsoleSession.LoginException(silent, ConsoleSession.EXIT_TIMEOUT);
                default:
                    throw new ConsoleSession.LoginException("the BMC closed the connection during login (" + shownAs + ")", ConsoleSession.EXIT_SESSION_LOST);
            }
            return started();
        } finally {
            if (password != null) Arrays.fill(password, (byte) 0);
        }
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

    // Under the class lock, after a login: the session object, its buffers handed to the library.
    private static ConsoleSession started() {
        ConsoleSession s = new ConsoleSession(SharedScreen.wanted() ? SharedScreen.images(ConsoleSession.FRAME_BYTES, 3) : null);
        s.video.init(RegionVideo.class, s.frame, s.cursor);
        // The BMC's next frame travels while this one is decoded and painted.
        s.video.requestAhead(requestsAhead());
        if (s.images.isShared() && displayFramesWanted() && s.video.useDisplayFrames(s.images.shared(), ConsoleSession.FRAME_BYTES, 3)) {
            s.displayFrames = true;
            s.displayFront = s.video.displayFront();
        }
        if (!s.displayFrames && twoFrameBuffers()) {
            ByteBuffer b = ByteBuffer.allocateDirect(ConsoleSession.FRAME_BYTES);
            if (s.video.useSecondFrame(b)) {
                s.second = b;
                s.secondCopy = new PixelCopy(b);
            }
        }
        ConsoleSession.opened(s);
        return s;
    }
    /**
     * Whether sessions opened from now on send each next update request once a frame's
     * bytes are in, before it is decoded (RegionVideo.requestAhead): unless the system
     * property corvane.requestAhead is false.
     */
    static boolean requestsAhead() {
        return !"false".equals(System.getProperty("corvane.requestAhead"));
    }

    /**
     * Whether sessions opened from now on decode into two frame buffers in turn and copy into
     * the image on a thread of their own: when the system property corvane.frameBuffers is 2
     * and there is more than one processor. Off by default: the copy then costs the frame
     * loop less than the second buffer costs the memory system where memory bandwidth is
     * short (bench/viewer_fps.sh measures both).
     */
    static boolean twoFrameBuffers() {
        return "2".equals(System.getProperty("corvane.frameBuffers")) && Runtime.getRuntime().availableProcessors() > 1;
    }

    /**
     * Whether sessions with images in X shared memory opened from now on let the library
     * decode frames straight into them (where the video format's decoder can), instead of
     * converting each frame from the frame buffer: unless the system property
     * corvane.displayFrames is false.
     */
    static boolean displayFramesWanted() {
        return !"false".equals(System.getProperty("corvane.displayFrames"));
    }
}
