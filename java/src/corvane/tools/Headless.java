package corvane.tools;

import corvane.viewer.ConsoleSession;
import corvane.viewer.HidKey;
import java.awt.image.BufferedImage;
import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import java.util.Set;
import java.util.function.BooleanSupplier;
import javax.imageio.ImageIO;

/** The console tools that need no display; what operators script across many servers. */
final class Headless {
    private Headless() {}

    private static final Set<String> CONN = Set.of("host", "port", "user", "password-env", "password-file", "timeout");

    private static Set<String> known(String... more) {
        Set<String> s = new java.util.HashSet<>(CONN);
        s.addAll(List.of(more));
        return s;
    }

    // The watchdog ends every tool in time; waits under it need no limit of their own.
    private static final long FOREVER_MS = 1L << 40;

    static int defaultPort() {
        return 5900;
    }

    /** Connects and logs in with the connection options. */
    static ConsoleSession connect(Options o) throws Options.UsageException, ConsoleSession.LoginException {
        String host = o.require("host");
        int port = o.getInt("port", defaultPort());
        String user = o.get("user", System.getenv("CORVANE_USER"));
        if (user == null || user.isEmpty()) throw new Options.UsageException("missing --user");
        char[] pw = Password.obtain(o, user, host);
        if (pw == null) {
            throw new Options.UsageException("no password: no terminal to ask on; set " + Password.DEFAULT_ENV
                    + ", or use --password-env VAR or --password-file FILE");
        }
        return ConsoleSession.open(host, port, user, pw);
    }

    /** Ends the process with a time-out line if the tool has not finished by then. */
    static void watchdog(Options o, String what) throws Options.UsageException {
        int secs = o.getInt("timeout", 45);
        if (secs <= 0) return;
        Thread t = new Thread(() -> {
            try {
                Thread.sleep(secs * 1000L);
            } catch (InterruptedException e) {
                return;
            }
            Main.fail("corvane: timed out after " + secs + " s " + what, ConsoleSession.EXIT_TIMEOUT);
        }, "corvane-watchdog");
        t.setDaemon(true);
        t.start();
    }

    /** The small job of the first milestone: log in and report what the BMC sent. */
    static int login(Options o) throws Options.UsageException, ConsoleSession.LoginException {
        o.checkKnown(known());
        watchdog(o, "logging in to " + o.get("host", "?"));
        ConsoleSession s = connect(o);
        byte[] c = s.viewerConfig();
        System.out.println("logged in to " + o.get("host", "") + ":" + o.getInt("port", defaultPort())
                + " as " + o.get("user", System.getenv("CORVANE_USER")));
        System.out.println("session id: " + s.sessionId());
        System.out.printf("viewer configuration: %02x %02x %02x %02x%n", c[0], c[1], c[2], c[3]);
        System.out.flush();
        s.destroy();
        return 0;
    }

    static int run(String cmd, Options o) throws Options.UsageException, ConsoleSession.LoginException {
        switch (cmd) {
            case "screenshot":
                return screenshot(o);
            case "record":
                return record(o);
            case "export":
                return export(o);
            case "power":
                return power(o);
            case "keys":
            case "type":
                return keys(cmd, o);
            default:
                throw new Options.UsageException("unknown command " + cmd);
        }
    }

    private static String where(Options o) {
        return o.get("host", "?") + ":" + o.get("port", String.valueOf(defaultPort()));
    }

    /** Waits, polling, until cond holds or the session is lost; false when lost. */
    private static boolean await(ConsoleSession s, BooleanSupplier cond, long maxMs) {
        long end = System.nanoTime() + maxMs * 1_000_000L;
        while (!cond.getAsBoolean()) {
            if (s.isLost()) return false;
            if (System.nanoTime() > end) return false;
            try {
                Thread.sleep(10);
            } catch (InterruptedException e) {
                return false;
            }
        }
        return true;
    }

    private static int lost(ConsoleSession s, String what) {
        System.err.println("corvane: session lost " + what);
        return ConsoleSession.EXIT_SESSION_LOST;
    }

    /**
     * Stops the loop and ends the session; the process exits right after. A loop that waits
     * for the BMC inside the library is left to the exit, which closes the connection.
     */
    private static void finish(ConsoleSession s) {
        if (s.stopFrameLoop(300)) s.destroy();
    }

    private static final class LossReporter implements ConsoleSession.Events {
        volatile String reason;

        @Override
        public void sessionLost(int code, String message) {
            reason = message;
        }
    }

    static int screenshot(Options o) throws Options.UsageException, ConsoleSession.LoginException {
        o.checkKnown(known("frames"));
        if (o.positional.size() != 1) throw new Options.UsageException("usage: screenshot FILE.png");
        File out = new File(o.positional.get(0));
        int frames = Math.max(1, o.getInt("frames", 1));
        watchdog(o, "waiting for the screen of " + where(o));
        ConsoleSession s = connect(o);
        LossReporter lr = new LossReporter();
        s.setEvents(lr);
        s.startFrameLoop();
        if (!await(s, () -> s.framesDecoded() >= frames, FOREVER_MS)) {
            return lost(s, "before a complete frame arrived: " + lr.reason);
        }
        BufferedImage img = s.snapshot();
        finish(s);
        if (img == null) {
            System.err.println("corvane: the BMC sent no usable screen size");
            return ConsoleSession.EXIT_SESSION_LOST;
        }
        try {
            if (!ImageIO.write(img, "png", out)) throw new IOException("no PNG writer");
        } catch (IOException e) {
            System.err.println("corvane: cannot write " + out + ": " + e.getMessage());
            return 1;
        }
        System.out.println("saved " + img.getWidth() + "x" + img.getHeight() + " screenshot to " + out);
        return 0;
    }

    static int record(Options o) throws Options.UsageException, ConsoleSession.LoginException {
        o.checkKnown(known());
        if (o.positional.size() != 2) throw new Options.UsageException("usage: record SECONDS FILE");
        double secs;
        try {
            secs = Double.parseDouble(o.positional.get(0));
        } catch (NumberFormatException e) {
            throw new Options.UsageException("record: SECONDS must be a number");
        }
        String file = ConsoleSession.shortPath(new File(o.positional.get(1)));
        if (!o.values.containsKey("timeout")) o.values.put("timeout", String.valueOf((int) Math.ceil(secs) + 45));
        watchdog(o, "recording " + where(o));
        ConsoleSession s = connect(o);
        LossReporter lr = new LossReporter();
        s.setEvents(lr);
        s.startFrameLoop();
        if (!await(s, () -> s.framesDecoded() >= 1, 30_000)) return lost(s, "before the first frame: " + lr.reason);
        if (!s.startRecording(file)) {
            System.err.println("corvane: cannot record into " + file + (file.getBytes(java.nio.charset.StandardCharsets.UTF_8).length > 63
                    ? " (the library takes paths of at most 63 bytes; use a shorter or relative path)" : ""));
            finish(s);
            return 1;
        }
        long started = s.framesFinished();
        try {
            Thread.sleep((long) (secs * 1000));
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
        // The recording starts with the next frame, and stops with the frame after the stop.
        if (!await(s, () -> s.framesFinished() > started, 30_000)) return lost(s, "while recording: " + lr.reason);
        if (!await(s, s::stopRecording, 30_000)) return lost(s, "while recording: " + lr.reason);
        long stopAt = s.framesFinished();
        if (!await(s, () -> s.framesFinished() > stopAt, 30_000)) {
            return lost(s, "before the recording was closed: " + lr.reason);
        }
        finish(s);
        long size = new File(file).length();
        System.out.println("recorded " + size + " bytes to " + file);
        return 0;
    }

    static int export(Options o) throws Options.UsageException, ConsoleSession.LoginException {
        o.checkKnown(known());
        if (o.positional.size() != 2) throw new Options.UsageException("usage: export RECORDING DIR");
        String rec = ConsoleSession.shortPath(new File(o.positional.get(0)));
        Path dir = Path.of(o.positional.get(1));
        if (!new File(rec).isFile()) throw new Options.UsageException("no such recording: " + rec);
        try {
            Files.createDirectories(dir);
        } catch (IOException e) {
            throw new Options.UsageException("cannot create " + dir + ": " + e.getMessage());
        }
        watchdog(o, "exporting " + rec);
        // The library decodes a recording inside a console session.
        ConsoleSession s = connect(o);
        final String[] ended = {null};
        final int[] endCode = {0};
        final int[] written = {0};
        final IOException[] failure = {null};
        s.setEvents(new ConsoleSession.Events() {
            @Override
            public void frameUpdated(java.awt.Rectangle dirty) {
                BufferedImage img = s.snapshot();
                if (img == null || failure[0] != null) return;
                File f = dir.resolve(String.format("frame-%05d.png", written[0] + 1)).toFile();
                try {
                    ImageIO.write(img, "png", f);
                    written[0]++;
                } catch (IOException e) {
                    failure[0] = e;
                }
            }

            @Override
            public void playbackEnded(int code, String message) {
                ended[0] = message;
                endCode[0] = code;
            }

            @Override
            public void sessionLost(int code, String message) {
                ended[0] = message;
                endCode[0] = code;
            }
        });
        s.setPlaybackFrameDelay(0);
        if (!s.startPlayback(rec)) {
            System.err.println("corvane: cannot open recording " + rec + (rec.getBytes(java.nio.charset.StandardCharsets.UTF_8).length > 63
                    ? " (the library takes paths of at most 63 bytes; use a shorter or relative path)" : ""));
            s.destroy();
            return 1;
        }
        long idle = 0;
        while (ended[0] == null && failure[0] == null) {
            long before = s.framesFinished();
            if (!s.runOnce()) break;
            idle = s.framesFinished() == before ? idle + 1 : 0;
            if (idle > 100000) {
                System.err.println("corvane: the library plays no frames from " + rec);
                return 1;
            }
        }
        s.destroy();
        if (failure[0] != null) {
            System.err.println("corvane: cannot write frames into " + dir + ": " + failure[0].getMessage());
            return 1;
        }
        if (endCode[0] != -4) {
            System.err.println("corvane: playback of " + rec + " stopped after " + written[0] + " frames: " + ended[0]);
            return ConsoleSession.EXIT_SESSION_LOST;
        }
        System.out.println("exported " + written[0] + " frames to " + dir);
        return 0;
    }

    static int power(Options o) throws Options.UsageException, ConsoleSession.LoginException {
        o.checkKnown(known("yes"));
        if (o.positional.size() != 1) throw new Options.UsageException("usage: power on|off|soft-off|reset|status");
        String action = o.positional.get(0).toLowerCase(Locale.ROOT);
        if (!Set.of("on", "off", "soft-off", "reset", "status").contains(action)) {
            throw new Options.UsageException("power: unknown action '" + action + "' (on, off, soft-off, reset, status)");
        }
        boolean disruptive = !action.equals("on") && !action.equals("status");
        if (disruptive && !o.flag("yes")) {
            java.io.Console c = System.console();
            if (c == null) throw new Options.UsageException("power " + action + " needs --yes to confirm");
            String a = c.readLine("Really power %s the server at %s? [y/N] ", action, o.get("host", "?"));
            if (a == null || !a.trim().toLowerCase(Locale.ROOT).startsWith("y")) {
                System.err.println("corvane: cancelled");
                return 1;
            }
        }
        watchdog(o, "controlling the power of " + where(o));
        ConsoleSession s = connect(o);
        LossReporter lr = new LossReporter();
        s.setEvents(lr);
        if (action.equals("status")) {
            s.startFrameLoop();
            s.video().updateInfo();
            // The answer comes through the frame loop; give it a moment to arrive.
            await(s, () -> false, 1500);
            if (s.isLost()) return lost(s, "while asking for the power status: " + lr.reason);
            int p = s.video().getPowerStatus();
            System.out.println("power: " + (p == 0 ? "off" : p == 1 ? "on" : "status " + p));
            finish(s);
            return 0;
        }
        switch (action) {
            case "on":
                s.video().setPowerOn();
                break;
            case "off":
                s.video().setPowerOff();
                break;
            case "soft-off":
                s.video().setSoftPowerOff();
                break;
            default:
                s.video().setPowerReset();
                break;
        }
        System.out.println("power " + action + " sent to " + where(o));
        s.destroy();
        return 0;
    }

    /** Parses "ctrl+alt+delete" into keys; null names an unknown key. */
    static List<HidKey> parseCombo(String combo) throws Options.UsageException {
        List<HidKey> keys = new ArrayList<>();
        for (String part : combo.split("\\+")) {
            if (part.isEmpty()) part = "equal";
            HidKey k = HidKey.forName(part);
            if (k == null) throw new Options.UsageException("unknown key '" + part + "' in '" + combo + "'");
            keys.add(k);
        }
        return keys;
    }

    static int keys(String cmd, Options o) throws Options.UsageException, ConsoleSession.LoginException {
        o.checkKnown(known());
        if (o.positional.isEmpty()) throw new Options.UsageException("usage: keys COMBO... | type TEXT");
        List<List<HidKey>> combos = new ArrayList<>();
        if (cmd.equals("keys")) {
            for (String c : o.positional) combos.add(parseCombo(c));
        }
        watchdog(o, "sending keys to " + where(o));
        ConsoleSession s = connect(o);
        int n = 0;
        if (cmd.equals("keys")) {
            for (List<HidKey> c : combos) {
                s.combo(c.toArray(new HidKey[0]));
                n++;
            }
        } else {
            n = s.type(String.join(" ", o.positional));
        }
        System.out.println("sent " + n + (cmd.equals("keys") ? " key combinations" : " characters") + " to " + where(o));
        s.destroy();
        return 0;
    }
}
