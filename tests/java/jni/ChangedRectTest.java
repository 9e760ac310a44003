package corvane.jni.test;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.jni.RMConnection;
import corvane.session.ClipRegion;
import corvane.testsupport.Simulator;
import corvane.ui.RegionVideo;
import corvane.ui.RemoteVideo;
import java.awt.Rectangle;
import java.nio.ByteBuffer;
import java.util.ArrayList;
import java.util.BitSet;
import java.util.List;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * A host class that declares addChangedRect gets each frame's change as merged pixel
 * rectangles and no addClipBounds call; the contract host keeps its block calls. Both see the
 * same changed pixels, frame by frame, on the simulator's pre-encoded (repeatable) frames,
 * and so does a host that has its requests sent ahead.
 */
class ChangedRectTest {
    static final int W = 664, H = 408; // not multiples of 16: edge blocks are cut
    static final int FRAMES = 20;

    /** Per frame: the changed pixels, and how many callbacks reported them. */
    static final class Seen {
        final List<BitSet> frames = new ArrayList<>();
        final List<Integer> calls = new ArrayList<>();
        int clipCalls, rectCalls;
        BitSet current = new BitSet(W * H);
        int currentCalls;

        void add(Rectangle r) {
            if (r == null) return;
            Rectangle c = r.intersection(new Rectangle(0, 0, W, H));
            for (int y = c.y; y < c.y + c.height; y++) current.set(y * W + c.x, y * W + c.x + c.width);
        }

        void endFrame() {
            frames.add(current);
            calls.add(currentCalls);
            current = new BitSet(W * H);
            currentCalls = 0;
        }
    }

    /** One frame at another size: the frame loop's resolution outlives a session. */
    static void otherResolution() throws Exception {
        try (Simulator sim = new Simulator("--encoding", "hermon", "--size", "320x200", "--keepalive", "0",
                "--boot-step-ms", "0")) {
            RMConnection c = new RMConnection();
            assertEquals(1, c.init(RMConnection.ConnInfo.class, RMConnection.UserInfo.class));
            assertEquals(1, c.keepActive(new RMConnection.ConnInfo("127.0.0.1", sim.port)));
            assertEquals(1, c.checkValidUser(new RMConnection.UserInfo(Simulator.USER, sim.password)));
            RemoteVideo video = new RemoteVideo();
            video.init(RemoteVideo.class, ByteBuffer.allocateDirect(320 * 200 * 4), ByteBuffer.allocateDirect(64));
            try {
                video.updateImage();
                for (int i = 0; i < 50 && video.runImage() != 0; i++) {}
            } finally {
                video.destory();
            }
        }
    }

    static Seen run(String encoding, boolean rects, boolean ahead) throws Exception {
        otherResolution();
        Seen seen = new Seen();
        try (Simulator sim = new Simulator("--encoding", encoding, "--size", W + "x" + H, "--precompute", "3",
                "--keepalive", "0", "--boot-step-ms", "0")) {
            RMConnection c = new RMConnection();
            assertEquals(1, c.init(RMConnection.ConnInfo.class, RMConnection.UserInfo.class));
            assertEquals(1, c.keepActive(new RMConnection.ConnInfo("127.0.0.1", sim.port)));
            assertEquals(1, c.checkValidUser(new RMConnection.UserInfo(Simulator.USER, sim.password)));
            RemoteVideo.Listener l = new RemoteVideo.Listener() {
                @Override
                public void addClipBounds(int x, int y, int w, int h) {
                    seen.clipCalls++;
                    seen.currentCalls++;
                    if (x == -1 && y == -1 && w == -1) seen.add(new Rectangle(0, 0, W, H)); // fullupdate marker
                    else seen.add(ClipRegion.toPixels(x, y, w, h, W, H));
                }

                @Override
                public void addChangedRect(int x, int y, int w, int h) {
                    seen.rectCalls++;
                    seen.currentCalls++;
                    seen.add(new Rectangle(x, y, w, h));
                }
            };
            RemoteVideo video = rects ? new RegionVideo(l) : new RemoteVideo(l);
            ByteBuffer frame = ByteBuffer.allocateDirect(1024 * 512 * 4);
            ByteBuffer cursor = ByteBuffer.allocateDirect(64 * 64 * 4 + 64);
            video.init(rects ? RegionVideo.class : RemoteVideo.class, frame, cursor);
            if (ahead) ((RegionVideo) video).requestAhead(true);
            try {
                video.refresh();
                video.updateImage();
                for (int i = 0; i < 200 && seen.frames.size() < FRAMES; i++) {
                    if (video.runImage() == 0) seen.endFrame();
                }
                if (rects) assertTrue(((RegionVideo) video).frameRowStride() >= W);
            } finally {
                video.destory();
            }
        }
        assertEquals(FRAMES, seen.frames.size());
        return seen;
    }

    @ParameterizedTest
    @ValueSource(strings = {"hermon", "ast2100", "yarkon"})
    void bothHostKindsSeeTheSameChange(String encoding) throws Exception {
        Seen blocks = run(encoding, false, false);
        Seen rects = run(encoding, true, false);
        // Requests sent ahead get the same frames in the same order.
        Seen ahead = run(encoding, true, true);
        assertEquals(blocks.frames, ahead.frames, encoding + ": requests ahead");
        assertEquals(0, rects.clipCalls, "no addClipBounds for a host with addChangedRect");
        assertEquals(0, blocks.rectCalls);
        for (int i = 0; i < FRAMES; i++) {
            assertTrue(blocks.frames.get(i).equals(rects.frames.get(i)), encoding + ": frame " + i + " differs: "
                    + blocks.frames.get(i).cardinality() + " pixels from blocks, " + rects.frames.get(i).cardinality()
                    + " from rectangles");
            assertTrue(rects.calls.get(i) <= blocks.calls.get(i), "frame " + i + ": more calls than blocks");
        }
        // The first frames after the resolution change are whole: one rectangle each.
        assertEquals(1, (int) rects.calls.get(0));
        assertEquals(W * H, rects.frames.get(0).cardinality());
        int changed = 0;
        for (int i = 15; i < FRAMES; i++) if (rects.frames.get(i).cardinality() < W * H) changed++;
        assertTrue(changed > 0, encoding + ": no partial frame after the full ones");
    }
}
