package corvane.bench;

import corvane.jni.RMConnection;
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
 * Time per frame of the whole frame loop: runImage in a loop on a logged-in session with the
 * real library, as the viewer's video thread runs it, with callbacks that only count. In
 * "whole" mode refresh() before each call makes every request full; in "tiles" mode the
 * requests are incremental once the 15 full ones after the resolution change are done.
 *
 * <p>Arguments: --port N --user NAME --mode whole|tiles [--frames N] [--warmup N] [--reps N]
 * [--cycle N] [--parts PATH]. The password comes from the environment variable BMCSIM_PASSWORD.
 * With --parts, the parts program (frameloop_parts_bench) runs one repetition after each of
 * ours on its own connection to the same simulator. Prints a line per repetition, then a
 * "whole ..." summary (medians) and, with parts, a "ratio ..." line.
 */
public final class FrameLoopBench {
    private static final class Counting implements RemoteVideo.Listener {
        long clips;
        long resolutionChanges;
        long errors;

        @Override
        public void addClipBounds(int x, int y, int w, int h) {
            clips++;
        }

        @Override
        public void changeResolution(int w, int h) {
            resolutionChanges++;
        }

        @Override
        public void errorHandler(int code) {
            errors++;
        }
    }

    private FrameLoopBench() {}

    private static double median(double[] v) {
        double[] s = v.clone();
        Arrays.sort(s);
        return s[s.length / 2];
    }

    public static void main(String[] args) throws IOException, InterruptedException {
        String partsCommand = null;
        int port = 0, frames = 200, warmup = 40, reps = 5, cycle = 8;
        String user = null;
        boolean whole = true;
        for (int i = 0; i + 1 < args.length; i += 2) {
            String v = args[i + 1];
            switch (args[i]) {
                case "--port" -> port = Integer.parseInt(v);
                case "--user" -> user = v;
                case "--mode" -> whole = v.equals("whole");
                case "--frames" -> frames = Integer.parseInt(v);
                case "--warmup" -> warmup = Integer.parseInt(v);
                case "--reps" -> reps = Integer.parseInt(v);
                case "--cycle" -> cycle = Integer.parseInt(v);
                case "--parts" -> partsCommand = v;
                default -> throw new IllegalArgumentException("unknown option " + args[i]);
            }
        }
        String password = System.getenv("BMCSIM_PASSWORD");
        if (port <= 0 || user == null || password == null)
            throw new IllegalArgumentException("--port, --user and BMCSIM_PASSWORD are required");
        // Whole cycles of the simulator's precomputed frames, so both sides get the same bytes.
        cycle = Math.max(1, cycle);
        frames = Math.max(cycle, (frames + cycle - 1) / cycle * cycle);

        RMConnection c = new RMConnection();
        if (c.init(RMConnection.ConnInfo.class, RMConnection.UserInfo.class) != 1) fail("init");
        if (c.keepActive(new RMConnection.ConnInfo("127.0.0.1", port)) != 1) fail("keepActive");
        if (c.checkValidUser(new RMConnection.UserInfo(user, password)) != 1) fail("login");

        Counting counts = new Counting();
        RemoteVideo video = new RemoteVideo(counts);
        ByteBuffer frame = ByteBuffer.allocateDirect(1280 * 1024 * 4);
        ByteBuffer cursor = ByteBuffer.allocateDirect(64 * 64 * 4 + 64);
        video.init(RemoteVideo.class, frame, cursor);

        video.updateImage();
        int notFinished = 0;
        for (int i = 0; i < warmup; i++) {
            if (whole) video.refresh();
            if (video.runImage() != 0) notFinished++;
        }

        // The parts run in their own process on their own connection; one repetition of each
        // in turn, so that both see the same machine load.
        Process parts = null;
        BufferedReader partsOut = null;
        Writer partsIn = null;
        if (partsCommand != null) {
            List<String> cmd = new ArrayList<>(List.of(partsCommand, "--serve", "--port", Integer.toString(port),
                    "--user", user, "--mode", whole ? "whole" : "tiles", "--frames", Integer.toString(frames),
                    "--warmup", Integer.toString(warmup), "--cycle", Integer.toString(cycle)));
            parts = new ProcessBuilder(cmd).redirectError(ProcessBuilder.Redirect.INHERIT).start();
            partsOut = new BufferedReader(new InputStreamReader(parts.getInputStream(), StandardCharsets.UTF_8));
            partsIn = new OutputStreamWriter(parts.getOutputStream(), StandardCharsets.UTF_8);
            if (!"ready".equals(partsOut.readLine())) fail("parts start");
        }

        double[] ms = new double[reps];
        double[] partsMs = new double[reps];
        long clipsTimed = 0;
        for (int r = 0; r < reps; r++) {
            long clips0 = counts.clips;
            long t0 = System.nanoTime();
            if (whole) {
                for (int i = 0; i < frames; i++) {
                    video.refresh();
                    if (video.runImage() != 0) notFinished++;
                }
            } else {
                for (int i = 0; i < frames; i++) if (video.runImage() != 0) notFinished++;
            }
            long t1 = System.nanoTime();
            ms[r] = (t1 - t0) / 1e6 / frames;
            clipsTimed += counts.clips - clips0;
            System.out.printf("whole rep=%d frame_ms=%.4f%n", r, ms[r]);
            if (parts != null) {
                partsIn.write("run\n");
                partsIn.flush();
                String line = partsOut.readLine();
                if (line == null) fail("parts");
                partsMs[r] = field(line, "sum_ms");
                System.out.printf("parts rep=%d %s ratio=%.4f%n", r, line.substring(line.indexOf(' ') + 1),
                        ms[r] / partsMs[r]);
            }
        }
        video.destory();
        if (parts != null) {
            partsIn.close();
            parts.waitFor();
        }

        System.out.printf("whole mode=%s frames=%d reps=%d clips_per_frame=%.1f not_finished=%d errors=%d "
                        + "resolution_changes=%d frame_ms=%.4f%n",
                whole ? "whole" : "tiles", frames, reps, clipsTimed / (double) (frames * reps), notFinished,
                counts.errors, counts.resolutionChanges, median(ms));
        if (parts != null) {
            double[] ratio = new double[reps];
            for (int r = 0; r < reps; r++) ratio[r] = ms[r] / partsMs[r];
            System.out.printf("ratio mode=%s median=%.4f min=%.4f max=%.4f%n", whole ? "whole" : "tiles",
                    median(ratio), Arrays.stream(ratio).min().getAsDouble(), Arrays.stream(ratio).max().getAsDouble());
        }
        if (notFinished != 0 || counts.errors != 0) System.exit(1);
    }

    private static double field(String line, String key) {
        for (String kv : line.split(" ")) if (kv.startsWith(key + "=")) return Double.parseDouble(kv.substring(key.length() + 1));
        throw new IllegalStateException("no " + key + " in " + line);
    }

    private static void fail(String what) {
        System.err.println("FrameLoopBench: " + what + " failed");
        System.exit(1);
    }
}
