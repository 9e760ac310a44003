package corvane.testsupport;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;

/**
 * The bundled BMC simulator as a child process on a free loopback port. Its log lines are
 * collected so that tests can check what reached the server.
 */
public final class Simulator implements AutoCloseable {
    public static final String USER = "operator";
    public final String password = "pw-" + Long.toHexString(System.nanoTime());
    public final int port;
    private final Process process;
    private final List<String> log = Collections.synchronizedList(new ArrayList<>());

    public Simulator(String... extraArgs) throws IOException {
        this(Map.of(), extraArgs);
    }

    /** As above, with extra environment variables for the simulator (e.g. the event key). */
    public Simulator(Map<String, String> env, String... extraArgs) throws IOException {
        String path = System.getProperty("corvane.bmcsim");
        if (path == null) throw new IllegalStateException("corvane.bmcsim not set");
        List<String> cmd = new ArrayList<>(List.of(path, "--port", "0", "--user", USER));
        Collections.addAll(cmd, extraArgs);
        ProcessBuilder pb = new ProcessBuilder(cmd).redirectErrorStream(true);
        pb.environment().putAll(env);
        pb.environment().put("BMCSIM_PASSWORD", password);
        process = pb.start();
        BufferedReader r = new BufferedReader(new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8));
        int found = -1;
        String line;
        while ((line = r.readLine()) != null) {
            log.add(line);
            int at = line.indexOf("listening on ");
            if (at >= 0) {
                found = Integer.parseInt(line.substring(line.lastIndexOf(':') + 1).trim());
                break;
            }
        }
        if (found < 0) {
            process.destroyForcibly();
            throw new IOException("simulator did not start: " + log);
        }
        port = found;
        Thread pump = new Thread(() -> {
            try {
                String l;
                while ((l = r.readLine()) != null) log.add(l);
            } catch (IOException ignored) {
                // process ended
            }
        }, "bmcsim-log");
        pump.setDaemon(true);
        pump.start();
    }

    public List<String> log() {
        synchronized (log) {
            return new ArrayList<>(log);
        }
    }

    /** Waits up to timeoutMs for a log line containing text. */
    public boolean awaitLog(String text, long timeoutMs) throws InterruptedException {
        long end = System.currentTimeMillis() + timeoutMs;
        while (System.currentTimeMillis() < end) {
            for (String l : log()) if (l.contains(text)) return true;
            Thread.sleep(20);
        }
        return false;
    }

    /** Switches the screen to the next of its --size list (SIGUSR1). */
    public void nextSize() throws IOException, InterruptedException {
        Process kill = new ProcessBuilder("kill", "-USR1", String.valueOf(process.pid())).inheritIO().start();
        if (kill.waitFor() != 0) throw new IOException("kill -USR1 failed");
    }

    @Override
    public void close() {
        process.destroy();
        try {
            if (!process.waitFor(5, TimeUnit.SECONDS)) process.destroyForcibly();
        } catch (InterruptedException e) {
            process.destroyForcibly();
            Thread.currentThread().interrupt();
        }
    }
}
