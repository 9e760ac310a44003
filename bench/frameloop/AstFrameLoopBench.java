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
 * Time per full 1920x1080 AST frame of the whole frame loop (refresh, then runImage, as the
 * viewer's video thread runs it) against the simulator's pre-encoded frames, with one of two
 * hosts: "rects" is RegionVideo, which declares addChangedRect, so the library reports each
 * frame as a few merged rectangles; "ahead" is the same host with requests ahead (the next
 * request leaves once a payload is in, as the viewer runs it); "clips" is RemoteVideo with
 * only the contract's addClipBounds, one call per block. All only count what they get.
 *
 * <p>Arguments: --port N --user NAME --host ahead|rects|clips --peer "COMMAND ..." [--frames N]
 * [--warmup N] [--reps N]. The password comes from BMCSIM_PASSWORD. The peer program
 * (frameloop_peer_bench --serve) runs one repetition after each of ours: libjpeg-turbo on the
 * same pictures' JPEGs, and our decoder alone. Prints a line per repetition and a summary.
 */
public final class AstFrameLoopBench {
    /** Counts the callbacks of either host (RemoteVideo or RegionVideo). */
    private static final class Counting implements RemoteVideo.Listener {
        long clips;
        long rects;
        long area;
        long errors;

        @Override
        public void addClipBounds(int x, int y, int w, int h) {
            clips++;
        }

        @Override
        public void addChangedRect(int x, int y, int width, int height) {
            rects++;
            area += (long) width * height;
        }

        @Override
        public void errorHandler(int code) {
            errors++;
        }
    }

    private AstFrameLoopBench() {}

    private static double median(double[] v) {
        double[] s = v.clone();
        Arrays.sort(s);
        return s[s.length / 2];
    }

    public static void main(String[] args) throws IOException, InterruptedException {
        int port = 0, frames = 64, warmup = 20, reps = 9;
        String user = null, host = "rects", peer = null, loopCpu = null, auxCpu = null;
        for (int i = 0; i + 1 < args.length; i += 2) {
            String v = args[i + 1];
            switch (args[i]) {
                case "--port" -> port = Integer.parseInt(v);
                case "--user" -> user = v;
                case "--host" -> host = v;
                case "--peer" -> peer = v;
                case "--frames" -> frames = Integer.parseInt(v);
                case "--warmup" -> warmup = Integer.parseInt(v);
                case "--reps" -> reps = Integer.parseInt(v);
                case "--loop-cpu" -> loopCpu = v;
                case "--aux-cpu" -> auxCpu = v;
                default -> throw new IllegalArgumentException("unknown option " + args[i]);
            }
        }
        String password = System.getenv("BMCSIM_PASSWORD");
        if (port <= 0 || user == null || password == null || peer == null)
            throw new IllegalArgumentException("--port, --user, --peer and BMCSIM_PASSWORD are required");
        boolean ab = host.equals("ab");
        boolean ahead = host.equals("ahead");
        boolean rectHost = ab || ahead || host.equals("rects");
        if (!rectHost && !host.equals("clips")) throw new IllegalArgumentException("--host ahead|rects|clips");

        RMConnection c = new RMConnection();
        if (c.init(RMConnection.ConnInfo.class, RMConnection.UserInfo.class) != 1) fail("init");
        if (c.keepActive(new RMConnection.ConnInfo("127.0.0.1", port)) != 1) fail("keepActive");
        if (c.checkValidUser(new RMConnection.UserInfo(user, password)) != 1) fail("login");

        Counting counts = new Counting();
        RemoteVideo video = rectHost ? new RegionVideo(counts) : new RemoteVideo(counts);
        // The viewer's buffer size.
        ByteBuffer frame = ByteBuffer.allocateDirect(4096 * 2400 * 4);
        ByteBuffer cursor = ByteBuffer.allocateDirect(64 * 64 * 4 + 64);
        video.init(rectHost ? RegionVideo.class : RemoteVideo.class, frame, cursor);
        if (ahead) ((RegionVideo) video).requestAhead(true);
        video.updateImage();
        int notFinished = frames(video, warmup);
        if (loopCpu != null && auxCpu != null) QueuedFrameBench.pinThreads(loopCpu, auxCpu);

        Process p = new ProcessBuilder(new ArrayList<>(List.of(peer.trim().split("\\s+"))))
                .redirectError(ProcessBuilder.Redirect.INHERIT).start();
        BufferedReader peerOut = new BufferedReader(new InputStreamReader(p.getInputStream(), StandardCharsets.UTF_8));
        Writer peerIn = new OutputStreamWriter(p.getOutputStream(), StandardCharsets.UTF_8);
        if (!"ready".equals(peerOut.readLine())) fail("peer start");

        double[] ms = new double[reps], tj = new double[reps], ours = new double[reps], ratio = new double[reps];
        // The decode inside the loop without the payload reads it makes, and those reads.
        double[] inDecode = new double[reps], inRead = new double[reps], inRatio = new double[reps];
        long[] times = new long[3], before = new long[3];
        long clips = 0, rects = 0, area = 0;  // of the timed frames
        if (ab) {
            // Requests ahead on and off in turn on the same connection: the pair shares the
            // machine's state, so their ratio shows what requesting ahead gains.
            RegionVideo rv = (RegionVideo) video;
            double[] on = new double[reps], off = new double[reps], gain = new double[reps];
            for (int r = 0; r < reps; r++) {
                for (int k = 0; k < 2; k++) {
                    boolean a = (r + k) % 2 == 0;
                    rv.requestAhead(a);
                    oneFrame(video);
                    long t0 = System.nanoTime();
                    notFinished += frames(video, frames);
                    double t = (System.nanoTime() - t0) / 1e6 / frames;
                    if (a) on[r] = t;
                    else off[r] = t;
                }
                gain[r] = on[r] / off[r];
                System.out.printf("rep=%d ahead_ms=%.4f plain_ms=%.4f ahead_over_plain=%.4f%n", r, on[r], off[r], gain[r]);
            }
            System.out.printf("summary host=ab ahead_ms=%.4f plain_ms=%.4f ahead_over_plain=%.4f%n", median(on), median(off),
                    median(gain));
            video.destory();
            peerIn.close();
            p.waitFor();
            System.exit(notFinished != 0 || counts.errors != 0 ? 1 : 0);
        }
        for (int r = 0; r < reps; r++) {
            // Untimed: while the peer ran, the next frame arrived; timed frames start in step.
            oneFrame(video);
            long clips0 = counts.clips, rects0 = counts.rects, area0 = counts.area;
            RegionVideo.decodeTimes(before);
            long t0 = System.nanoTime();
            notFinished += frames(video, frames);
            ms[r] = (System.nanoTime() - t0) / 1e6 / frames;
            RegionVideo.decodeTimes(times);
            long decodes = Math.max(1, times[2] - before[2]);
            inRead[r] = (times[1] - before[1]) / 1e6 / decodes;
            inDecode[r] = (times[0] - before[0]) / 1e6 / decodes;
            clips += counts.clips - clips0;
            rects += counts.rects - rects0;
            area += counts.area - area0;
            peerIn.write("run\n");
            peerIn.flush();
            String line = peerOut.readLine();
            if (line == null) fail("peer");
            tj[r] = field(line, "tj_ms");
            ours[r] = field(line, "ours_decode_ms");
            ratio[r] = ms[r] / tj[r];
            inRatio[r] = inDecode[r] / ours[r];
            System.out.printf("rep=%d loop_ms=%.4f tj_ms=%.4f decode_ms=%.4f ratio=%.4f jvm_decode_ms=%.4f "
                    + "jvm_read_ms=%.4f jvm_decode_over_decoder=%.4f%n", r, ms[r], tj[r], ours[r], ratio[r], inDecode[r],
                    inRead[r], inRatio[r]);
        }
        long n = (long) frames * reps;
        double clipsPerFrame = clips / (double) n;
        double rectsPerFrame = rects / (double) n;
        double areaPerFrame = area / (double) n;
        video.destory();
        peerIn.close();
        p.waitFor();
        System.out.printf("summary host=%s loop_ms=%.4f tj_ms=%.4f decode_ms=%.4f ratio=%.4f ratio_min=%.4f "
                        + "ratio_max=%.4f clips_per_frame=%.1f rects_per_frame=%.1f rect_area_per_frame=%.0f "
                        + "not_finished=%d errors=%d jvm_decode_ms=%.4f jvm_read_ms=%.4f jvm_decode_over_decoder=%.4f%n",
                host, median(ms), median(tj), median(ours), median(ratio), Arrays.stream(ratio).min().getAsDouble(),
                Arrays.stream(ratio).max().getAsDouble(), clipsPerFrame, rectsPerFrame, areaPerFrame, notFinished,
                counts.errors, median(inDecode), median(inRead), median(inRatio));
        if (notFinished != 0 || counts.errors != 0) System.exit(1);
    }

    // n full frames as the viewer's video thread asks for them; returns how many did not finish.
    private static int frames(RemoteVideo video, int n) {
        int notFinished = 0;
        for (int i = 0; i < n; i++) {
            video.refresh();
            if (video.runImage() != 0) notFinished++;
        }
        return notFinished;
    }

    private static void oneFrame(RemoteVideo video) {
        video.refresh();
        if (video.runImage() != 0) fail("untimed frame");
    }

    private static double field(String line, String key) {
        for (String kv : line.split(" ")) if (kv.startsWith(key + "=")) return Double.parseDouble(kv.substring(key.length() + 1));
        throw new IllegalStateException("no " + key + " in " + line);
    }

    private static void fail(String what) {
        System.err.println("AstFrameLoopBench: " + what + " failed");
        System.exit(1);
    }
}
