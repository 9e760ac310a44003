package corvane.tools;

import corvane.session.ConsoleSession;
import corvane.session.Messages;
import corvane.session.SessionEvents;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.function.BooleanSupplier;

/** Login and the first frame of a tool, both within the target's total time. */
final class Session {
    final ConsoleSession console;
    final Target target;
    final long deadline;
    volatile String lossReason;
    volatile int lossCode;
    private final SshTunnel tunnel;

    private Session(ConsoleSession console, Target target, long deadline, SshTunnel tunnel) {
        this.console = console;
        this.target = target;
        this.deadline = deadline;
        this.tunnel = tunnel;
        console.setEvents(new SessionEvents() {
            @Override
            public void sessionLost(int code, String message) {
                lossCode = code;
                lossReason = message;
            }
        });
    }

    /** Asks for the password (unless given) and logs in; the time bound starts here. */
    static Session open(Target t, char[] password) throws ToolException {
        String address = t.via == null ? t.numericAddress() : SshTunnel.LOCAL;
        // The tunnel first, as ssh's own prompts come before the console's.
        SshTunnel tunnel = t.via == null ? null : SshTunnel.open(t);
        char[] pw;
        try {
            pw = password != null ? password : Password.obtain(t, true);
        } catch (ToolException | RuntimeException e) {
            if (tunnel != null) tunnel.close();
            throw e;
        }
        if (pw == null) {
            if (tunnel != null) tunnel.close();
            throw new ToolException(Exit.USAGE, "no password: no terminal to ask on; set " + Password.DEFAULT_ENV
                    + ", or use --password-env VAR or --password-file FILE");
        }
        byte[] pwBytes = Password.utf8(pw);
        try {
            int port = tunnel == null ? t.port : tunnel.localPort;
            // The time bound is the BMC's: it starts once the password is typed and the tunnel is up.
            long start = System.nanoTime();
            ConsoleSession s = ConsoleSession.open(address, port, t.user.getBytes(StandardCharsets.UTF_8), pwBytes,
                    t.timeoutSeconds, t.where());
            Session session = new Session(s, t, start + t.timeoutSeconds * 1_000_000_000L, tunnel);
            tunnel = null;
            return session;
        } catch (ConsoleSession.LoginException e) {
            throw new ToolException(e.exitCode, withBmcText(e));
        } finally {
            Arrays.fill(pwBytes, (byte) 0);
            if (tunnel != null) tunnel.close();
        }
    }

    static String withBmcText(ConsoleSession.LoginException e) {
        return corvane.session.BmcText.withBmcText(e);
    }

    /**
     * Starts the frame loop and waits for a decoded frame before the time bound. A console that
     * another session holds (the BMC then sends 1x1 screens) is reported as busy.
     */
    void awaitFirstFrame(long frames) throws ToolException {
        console.startFrameLoop();
        boolean got = waitUntil(() -> (console.framesDecoded() >= frames && console.screenComplete()) || console.isLost()
                || busy(), deadline);
        if (busy() || (console.isLost() && lostToAnotherSession())) {
            throw new ToolException(Exit.BUSY, "console in use by another session on " + target.where()
                    + " (the BMC allows one at a time); try again when it is free");
        }
        if (console.isLost()) throw new ToolException(Exit.LOST, "session lost before a complete frame arrived: " + lossReason);
        if (!got) {
            throw new ToolException(Exit.TIMEOUT, (console.framesDecoded() > 0 ? "no update drew the whole screen of "
                    : "no decoded frame from ") + target.where() + " within " + target.timeoutSeconds + " s of the start of the login");
        }
    }

    /**
     * Whether the session ended because another session holds the console. The loss event
     * comes just after isLost turns true, so its code is waited for a moment.
     */
    boolean lostToAnotherSession() {
        waitUntil(() -> lossReason != null, System.nanoTime() + 1_000_000_000L);
        return lossCode == Messages.ERR_MULTI_SESSION || lossCode == Messages.ERR_CONSOLE_BUSY;
    }

    private boolean busy() {
        return console.isBusy() || (console.width() == 1 && console.height() == 1);
    }

    /** Polls cond until it holds or the time (System.nanoTime) passes; false on time-out. */
    static boolean waitUntil(BooleanSupplier cond, long deadlineNanos) {
        while (!cond.getAsBoolean()) {
            if (System.nanoTime() - deadlineNanos > 0) return false;
            try {
                Thread.sleep(10);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                return false;
            }
        }
        return true;
    }

    /** Stops the loop and ends the session; a loop stuck in a read is left to the exit. */
    void close() {
        if (console.stopFrameLoop(300)) console.destroy();
        if (tunnel != null) tunnel.close();
    }
}
