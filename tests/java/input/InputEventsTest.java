package corvane.input.test;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.testsupport.Console;
import corvane.testsupport.Simulator;
import corvane.ui.RemoteVideo;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.security.SecureRandom;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.function.Predicate;
import java.util.stream.Collectors;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * Keys and pointer events from several Java threads while the frame loop runs, as the
 * simulator receives them: plain, encrypted with the event key, and held back without one.
 */
class InputEventsTest {
    static final String KEY_VAR = "CORVANE_EVENT_KEY", IV_VAR = "CORVANE_EVENT_IV";
    static final int W = 640, H = 480;

    static String[] simArgs(String... more) {
        List<String> a = new ArrayList<>(List.of("--encoding", "hermon", "--keepalive", "0", "--boot-step-ms", "0",
                "--log-updates", "--size", W + "x" + H));
        a.addAll(List.of(more));
        return a.toArray(new String[0]);
    }

    static String hex128() {
        byte[] b = new byte[16];
        new SecureRandom().nextBytes(b);
        StringBuilder s = new StringBuilder();
        for (byte v : b) s.append(String.format("%02x", v & 0xFF));
        return s.toString();
    }

    /** Waits until a log line matches, polling; the log itself is the assertion's subject. */
    static List<String> awaitLog(Simulator sim, Predicate<String> p, long timeoutMs) throws InterruptedException {
        long end = System.currentTimeMillis() + timeoutMs;
        List<String> log;
        do {
            log = sim.log();
            if (log.stream().anyMatch(p)) return log;
            Thread.sleep(20);
        } while (System.currentTimeMillis() < end);
        return log;
    }

    /** The simulator's end-of-connection line with its counters, e.g. "keys=10 pointer=12". */
    static String closedLine(List<String> log) {
        return log.stream().filter(l -> l.contains(" closed: ")).findFirst().orElse("");
    }

    /**
     * Every logged event belongs to a thread, and each thread's events are exactly its own, in
     * the order it sent them.
     */
    static void assertArrivedInOrder(Traffic t, List<String> log, boolean pointerSent, boolean encrypted) {
        List<String> events = Traffic.events(log);
        List<String> strays = events.stream().filter(e -> Traffic.owner(e) < 0).collect(Collectors.toList());
        assertTrue(strays.isEmpty(), "events that no thread sent: " + strays);
        int total = 0;
        for (int i = 0; i < t.threads; i++) {
            List<String> want = t.expected(i, pointerSent, encrypted);
            assertEquals(want, Traffic.ofThread(events, i), "thread " + i);
            total += want.size();
        }
        assertEquals(total, events.size());
        assertFalse(log.stream().anyMatch(l -> l.contains("encryption flag set")), "keys are never encrypted");
    }

    /**
     * Update requests of the frame loop, written between the input events, stayed whole too.
     * The first one (updateImage) still carries the size the loop held before the session.
     */
    static void assertRequestsWhole(List<String> log) {
        List<String> req = log.stream().filter(l -> l.contains("update-request")).collect(Collectors.toList());
        assertTrue(req.size() > 1, req.toString());
        assertTrue(req.get(0).matches(".* update-request incremental=[01] x=0 y=0 w=\\d+ h=\\d+"), req.get(0));
        for (String r : req.subList(1, req.size()))
            assertTrue(r.matches(".* update-request incremental=[01] x=0 y=0 w=" + W + " h=" + H), r);
    }

    @Test
    void plainEventsFromSeveralThreadsArriveWholeAndInOrderWhileFramesRun() throws Exception {
        Traffic traffic = new Traffic(4, 250, true);
        List<String> log;
        int framesBefore, framesAfter;
        try (Console c = new Console(new Simulator(simArgs()))) {
            AtomicBoolean stop = new AtomicBoolean();
            AtomicInteger frames = new AtomicInteger();
            Thread loop = new Thread(() -> {
                c.video.updateImage();
                while (!stop.get())
                    if (c.video.runImage() == 0) frames.incrementAndGet();
            }, "frame-loop");
            loop.start();
            try {
                assertTrue(awaitFrames(frames, 1), "frame loop runs");
                traffic.send(c.video);
                framesBefore = frames.get();
                assertTrue(awaitFrames(frames, framesBefore + 3), "frames still finish after the traffic");
                framesAfter = frames.get();
            } finally {
                stop.set(true);
                loop.join(5000);
            }
            assertFalse(loop.isAlive());
            assertTrue(c.events().stream().noneMatch(e -> e.startsWith("error")), c.events().toString());
            c.video.destory();
            log = awaitLog(c.sim, l -> l.contains(" closed: "), 5000);
        }
        assertTrue(framesAfter > framesBefore);
        int pointers = 0;
        for (int i = 0; i < traffic.threads; i++) pointers += traffic.expected(i, true, false).size() - traffic.perThread;
        assertTrue(closedLine(log).contains("keys=" + traffic.threads * traffic.perThread + " pointer=" + pointers),
                closedLine(log));
        assertArrivedInOrder(traffic, log, true, false);
        assertRequestsWhole(log);
    }

    static boolean awaitFrames(AtomicInteger frames, int n) throws InterruptedException {
        long end = System.currentTimeMillis() + 5000;
        while (frames.get() < n && System.currentTimeMillis() < end) Thread.sleep(5);
        return frames.get() >= n;
    }

    // ---- the event key: a child JVM per setting, since the library reads its environment ----

    record Probe(int exit, List<String> output) {
        /** The first lines, for failure messages. */
        String head() {
            return String.join("\n", output.subList(0, Math.min(12, output.size())));
        }
    }

    static String jarOf(Class<?> c) throws Exception {
        return new File(c.getProtectionDomain().getCodeSource().getLocation().toURI()).getPath();
    }

    /** Runs InputProbe against sim with exactly the given event key variables (null: unset). */
    static Probe probe(Simulator sim, Traffic t, String key, String iv) throws Exception {
        String java = System.getProperty("java.home") + File.separator + "bin" + File.separator + "java";
        String cp = jarOf(InputProbe.class) + File.pathSeparator + jarOf(RemoteVideo.class);
        ProcessBuilder pb = new ProcessBuilder(java, "-Dcorvane.library=" + System.getProperty("corvane.library"),
                "-Djava.awt.headless=true", "-cp", cp, InputProbe.class.getName(), String.valueOf(sim.port), sim.password,
                Simulator.USER, String.valueOf(t.threads), String.valueOf(t.perThread))
                .redirectErrorStream(true);
        Map<String, String> env = pb.environment();
        env.remove(KEY_VAR);
        env.remove(IV_VAR);
        if (key != null) env.put(KEY_VAR, key);
        if (iv != null) env.put(IV_VAR, iv);
        Process p = pb.start();
        byte[][] out = new byte[1][];
        Thread reader = new Thread(() -> {
            try (InputStream in = p.getInputStream()) {
                out[0] = in.readAllBytes();
            } catch (IOException e) {
                out[0] = new byte[0];
            }
        }, "probe-output");
        reader.start();
        if (!p.waitFor(20, TimeUnit.SECONDS)) {
            p.destroyForcibly();
            throw new AssertionError("probe did not finish");
        }
        reader.join(5000);
        String text = out[0] == null ? "" : new String(out[0], StandardCharsets.UTF_8);
        return new Probe(p.exitValue(), List.of(text.split("\n")));
    }

    static void assertProbeDone(Probe pr) {
        assertEquals(0, pr.exit(), pr.head());
        assertTrue(pr.output().contains("probe: done frames-after=true errors=[]"), pr.head());
    }

    static List<String> notSentLines(Probe pr) {
        return pr.output().stream().filter(l -> l.startsWith("Pointer events are not sent:")).collect(Collectors.toList());
    }

    @Test
    void encryptedEventsCarryThePositionsSentUnderTheSharedKey() throws Exception {
        String key = hex128(), iv = hex128();
        Traffic traffic = new Traffic(3, 150, true);
        Probe pr;
        List<String> log;
        try (Simulator sim = new Simulator(Map.of(KEY_VAR, key, IV_VAR, iv), simArgs("--encrypt-events"))) {
            pr = probe(sim, traffic, key, iv);
            log = awaitLog(sim, l -> l.contains(" closed: "), 5000);
        }
        assertProbeDone(pr);
        assertTrue(log.stream().anyMatch(l -> l.contains("sent keyboard+mouse info (53) encrypt=1")), "asked to encrypt");
        assertTrue(notSentLines(pr).isEmpty(), pr.head());
        assertFalse(log.stream().anyMatch(l -> l.contains("undecrypted")), "every event decrypts with the key");
        // Encrypted events that decrypt to the positions sent: a plain event would log encrypted=0.
        assertArrivedInOrder(traffic, log, true, true);
        assertRequestsWhole(log);
        for (String secret : new String[] {key, iv}) {
            assertFalse(String.join("\n", pr.output()).toLowerCase().contains(secret), "the probe's output shows a key");
            assertFalse(String.join("\n", log).toLowerCase().contains(secret), "the simulator log shows a key");
        }
    }

    @ParameterizedTest(name = "{0}")
    @CsvSource(nullValues = "-", value = {
            "no key, -, -, CORVANE_EVENT_KEY is not set",
            "short key, 0123456789abcdef0123456789abcde, 00112233445566778899aabbccddeeff, CORVANE_EVENT_KEY is not 32 hex digits",
            "no IV, 0123456789abcdef0123456789abcdef, -, CORVANE_EVENT_IV is not set",
            "IV not hex, 0123456789abcdef0123456789abcdef, 00112233445566778899aabbccddeefg, CORVANE_EVENT_IV is not 32 hex digits",
    })
    void withoutAValidKeyNoPointerEventGoesOutAndKeysKeepGoing(String name, String key, String iv, String reason)
            throws Exception {
        // The simulator could decrypt with its own key: whatever the library sent would show.
        Map<String, String> simEnv = new HashMap<>(Map.of(KEY_VAR, hex128(), IV_VAR, hex128()));
        Traffic traffic = new Traffic(3, 100, true);
        Probe pr;
        List<String> log;
        try (Simulator sim = new Simulator(simEnv, simArgs("--encrypt-events"))) {
            pr = probe(sim, traffic, key, iv);
            log = awaitLog(sim, l -> l.contains(" closed: "), 5000);
        }
        assertProbeDone(pr);
        assertEquals(List.of("Pointer events are not sent: the BMC asks for encrypted pointer events and " + reason),
                notSentLines(pr), pr.head());
        assertTrue(closedLine(log).contains("keys=" + traffic.threads * traffic.perThread + " pointer=0"), closedLine(log));
        assertArrivedInOrder(traffic, log, false, true);
        assertRequestsWhole(log);
    }
}
