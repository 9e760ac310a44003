package corvane.bench;

import corvane.jni.RMConnection;
import corvane.ui.RegionVideo;
import corvane.ui.RemoteVideo;
import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.OutputStreamWriter;
import java.io.Writer;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * A second harness for the frame loop in the JVM, apart from AstFrameLoopBench: the
 * simulator sends whole frames (--full-motion), this host asks for a batch of them ahead,
 * waits until they are in the socket, then times runImage alone for the batch (no refresh,
 * no requests ahead; each runImage's own request queues the next batch's frame). Hosts:
 * "changed" extends RemoteVideo and declares addChangedRect (not a RegionVideo); "region"
 * is RegionVideo; "contract" is RemoteVideo with only addClipBounds.
 *
 * <p>Arguments: --port N --user NAME --host changed|region|contract --peer "COMMAND ..."
 * [--queue N] [--batches N] [--reps N] [--warmup N] [--pause-ms N]. The password comes from BMCSIM_PASSWORD.
 * After each repetition (batches of queued frames) the peer (frameloop_peer_bench --serve)
 * runs one of its own: libjpeg-turbo on the same pictures' JPEGs and our decoder alone.
 */
public final class QueuedFrameBench {
    static long rects, clips, errors;

    /** Declares addChangedRect without being a RegionVideo. */
    public static final class ChangedHost extends RemoteVideo {
        public void addChangedRect(int x, int y, int width, int height) {
            rects++;
        }

        @Override
        public void errorHandler(int code) {
            errors++;
        }
    }

    public static final class RegionHost extends RegionVideo {
        @Override
        public void addChangedRect(int x, int y, int width, int height) {
            rects++;
        }

        @Override
        public void errorHandler(int code) {
            errors++;
        }
    }

    public static final class ContractHost extends RemoteVideo {
        @Override
        public void addClipBounds(int x, int y, int width, int height) {
            clips++;
        }

        @Override
        public void errorHandler(int code) {
            errors++;
        }
    }

    private QueuedFrameBench() {}

    private static double median(double[] v) {
        double[] s = v.clone();
        Arrays.sort(s);
        return s[s.length / 2];
    }

    public static void main(String[] args) throws IOException, InterruptedException {
        int port = 0, queue = 4, batches = 12, reps = 9, warmup = 24, pauseMs = 10;
        String loopCpu = null, auxCpu = null;
        String user = null, host = "changed", peer = null;
        for (int i = 0; i + 1 < args.length; i += 2) {
            String v = args[i + 1];
            switch (args[i]) {
                case "--port" -> port = Integer.parseInt(v);
                case "--user" -> user = v;
                case "--host" -> host = v;
                case "--peer" -> peer = v;
                case "--queue" -> queue = Integer.parseInt(v);
                case "--batches" -> batches = Integer.parseInt(v);
                case "--reps" -> reps = Integer.parseInt(v);
                case "--warmup" -> warmup = Integer.parseInt(v);
                case "--pause-ms" -> pauseMs = Integer.parseInt(v);
                case "--loop-cpu" -> loopCpu = v;
                case "--aux-cpu" -> auxCpu = v;
                default -> throw new IllegalArgumentException("unknown option " + args[i]);
            }
        }
        String password = System.getenv("BMCSIM_PASSWORD");
        if (port <= 0 || user == null || password == null || peer == null)
            throw new IllegalArgumentException("--port, --user, --peer and BMCSIM_PASSWORD are required");

        RMConnection c = new RMConnection();
        if (c.init(RMConnection.ConnInfo.class, RMConnection.UserInfo.class) != 1) fail("init");
        if (c.keepActive(new RMConnection.ConnInfo("127.0.0.1", port)) != 1) fail("keepActive");
        if (c.checkValidUser(new RMConnection.UserInfo(user, password)) != 1) fail("login");

        RemoteVideo video;
        switch (host) {
            case "changed" -> video = new ChangedHost();
            case "region" -> video = new RegionHost();
            case "contract" -> video = new ContractHost();
            default -> throw new IllegalArgumentException("--host changed|region|contract");
        }
        ByteBuffer frame = ByteBuffer.allocateDirect(4096 * 2400 * 4);  // the viewer's size
        ByteBuffer cursor = ByteBuffer.allocateDirect(64 * 64 * 4 + 64);
        video.init(video.getClass(), frame, cursor);
        // queue requests in flight: every runImage sends one more, so the queue stays full.
        for (int i = 0; i < queue; i++) video.updateImage();
        for (int i = 0; i < warmup; i++) if (video.runImage() != 0) fail("warm-up frame");
        if (loopCpu != null && auxCpu != null) pinThreads(loopCpu, auxCpu);

        Process p = new ProcessBuilder(new ArrayList<>(List.of(peer.trim().split("\\s+"))))
                .redirectError(ProcessBuilder.Redirect.INHERIT).start();
        BufferedReader peerOut = new BufferedReader(new InputStreamReader(p.getInputStream(), StandardCharsets.UTF_8));
        Writer peerIn = new OutputStreamWriter(p.getOutputStream(), StandardCharsets.UTF_8);
        if (!"ready".equals(peerOut.readLine())) fail("peer start");

        double[] ms = new double[reps], tj = new double[reps], ours = new double[reps], lib = new double[reps];
        double[] ratioTj = new double[reps], ratioOurs = new double[reps];
        // The decode inside runImage, without the payload reads it makes, and those reads.
        double[] inDecode = new double[reps], inRead = new double[reps], ratioIn = new double[reps];
        long[] times = new long[3], before = new long[3];
        long rects0 = rects, clips0 = clips;
        int notFinished = 0;
        // Page faults of the process and context switches of this thread while timed.
        long faults = 0, switches = 0;
        for (int r = 0; r < reps; r++) {
            long total = 0;
            RegionVideo.decodeTimes(before);
            for (int b = 0; b < batches; b++) {
                // The batch's frames are sent by now (about a millisecond on loopback): they wait
                // in the socket. The peer pauses as long before each batch of its own.
                Thread.sleep(pauseMs);
                long f0 = minorFaults(), s0 = contextSwitches();
                long t0 = System.nanoTime();
                for (int i = 0; i < queue; i++) if (video.runImage() != 0) notFinished++;
                total += System.nanoTime() - t0;
                faults += minorFaults() - f0;
                switches += contextSwitches() - s0;
            }
            ms[r] = total / 1e6 / ((long) batches * queue);
            RegionVideo.decodeTimes(times);
            long decodes = times[2] - before[2];
            if (decodes != (long) batches * queue) fail("decode count");
            inRead[r] = (times[1] - before[1]) / 1e6 / decodes;
            inDecode[r] = (times[0] - before[0]) / 1e6 / decodes;
            peerIn.write("run\n");
            peerIn.flush();
            String line = peerOut.readLine();
            if (line == null) fail("peer");
            tj[r] = field(line, "tj_ms");
            ours[r] = field(line, "ours_decode_ms");
            lib[r] = field(line, "lib_decode_ms");
            ratioTj[r] = ms[r] / tj[r];
            ratioOurs[r] = ms[r] / ours[r];
            ratioIn[r] = inDecode[r] / ours[r];
            System.out.printf("rep=%d run_image_ms=%.4f tj_ms=%.4f decode_ms=%.4f lib_decode_ms=%.4f over_tj=%.4f "
                    + "over_decoder=%.4f jvm_decode_ms=%.4f jvm_read_ms=%.4f jvm_decode_over_decoder=%.4f%n", r, ms[r],
                    tj[r], ours[r], lib[r], ratioTj[r], ratioOurs[r], inDecode[r], inRead[r], ratioIn[r]);
        }
        long n = (long) reps * batches * queue;
        video.destory();
        peerIn.close();
        p.waitFor();
        System.out.printf("summary host=%s run_image_ms=%.4f tj_ms=%.4f decode_ms=%.4f lib_decode_ms=%.4f over_tj=%.4f "
                        + "over_decoder=%.4f jvm_decode_ms=%.4f jvm_read_ms=%.4f jvm_decode_over_decoder=%.4f "
                        + "rects_per_frame=%.1f clips_per_frame=%.1f faults_per_frame=%.2f switches_per_frame=%.2f "
                        + "not_finished=%d errors=%d%n",
                host, median(ms), median(tj), median(ours), median(lib), median(ratioTj), median(ratioOurs),
                median(inDecode), median(inRead), median(ratioIn),
                (rects - rects0) / (double) n, (clips - clips0) / (double) n, faults / (double) n, switches / (double) n,
                notFinished, errors);
        if (notFinished != 0 || errors != 0) System.exit(1);
    }

    /**
     * This thread alone on loopCpu, the JVM's other threads (compilers, GC, the periodic
     * sampler) on auxCpu: as in the viewer, where they run on other cores than the frame loop,
     * and the peer, which has none, gets the loop's core to itself as the loop does.
     */
    static void pinThreads(String loopCpu, String auxCpu) throws IOException, InterruptedException {
        String self = java.nio.file.Files.readSymbolicLink(java.nio.file.Path.of("/proc/thread-self")).getFileName().toString();
        try (var tasks = java.nio.file.Files.list(java.nio.file.Path.of("/proc/self/task"))) {
            for (java.nio.file.Path t : (Iterable<java.nio.file.Path>) tasks::iterator) {
                String tid = t.getFileName().toString();
                Process p = new ProcessBuilder("taskset", "-pc", tid.equals(self) ? loopCpu : auxCpu, tid)
                        .redirectErrorStream(true).redirectOutput(ProcessBuilder.Redirect.DISCARD).start();
                p.waitFor();  // a thread that ended meanwhile cannot be moved
            }
        }
    }

    /** Minor page faults of the process so far (/proc/self/stat, field 10). */
    private static long minorFaults() throws IOException {
        String stat = java.nio.file.Files.readString(java.nio.file.Path.of("/proc/self/stat"));
        String[] f = stat.substring(stat.lastIndexOf(')') + 2).split(" ");
        return Long.parseLong(f[7]);
    }

    /** Voluntary and involuntary context switches of the calling thread so far. */
    private static long contextSwitches() throws IOException {
        long n = 0;
        for (String l : java.nio.file.Files.readAllLines(java.nio.file.Path.of("/proc/thread-self/status")))
            if (l.endsWith("ctxt_switches:") || l.contains("ctxt_switches:")) n += Long.parseLong(l.substring(l.indexOf(':') + 1).trim());
        return n;
    }

    private static double field(String line, String key) {
        for (String kv : line.split(" ")) if (kv.startsWith(key + "=")) return Double.parseDouble(kv.substring(key.length() + 1));
        throw new IllegalStateException("no " + key + " in " + line);
    }

    private static void fail(String what) {
        System.err.println("QueuedFrameBench: " + what + " failed");
        System.exit(1);
    }
}
