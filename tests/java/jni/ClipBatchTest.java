package corvane.jni.test;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.jni.RMConnection;
import corvane.testsupport.Simulator;
import corvane.ui.RemoteVideo;
import java.lang.reflect.Field;
import java.nio.ByteBuffer;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * The contract host (only addClipBounds) gets a frame's calls through one call into Java
 * (RemoteVideo.clipBoundsBatch) or, as a host class of its own gets them, one by one from
 * native code: the same calls in the same order with the same arguments, the other
 * callbacks in between where they were, and a callback's exception swallowed alike, on the
 * simulator's repeatable frames after a resolution change (whole-screen markers included).
 */
class ClipBatchTest {
    static final int W = 664, H = 408;
    static final int FRAMES = 18;

    static final class Recorded {
        final List<String> events = new ArrayList<>();
        int batched, plain;
    }

    static Recorded run(String encoding, boolean batch) throws Exception {
        Field on = RemoteVideo.class.getDeclaredField("batchClipBounds");
        on.setAccessible(true);
        on.setBoolean(null, batch);
        ChangedRectTest.otherResolution();
        Recorded rec = new Recorded();
        try (Simulator sim = new Simulator("--encoding", encoding, "--size", W + "x" + H, "--precompute", "3",
                "--keepalive", "0", "--boot-step-ms", "0")) {
            RMConnection c = new RMConnection();
            assertEquals(1, c.init(RMConnection.ConnInfo.class, RMConnection.UserInfo.class));
            assertEquals(1, c.keepActive(new RMConnection.ConnInfo("127.0.0.1", sim.port)));
            assertEquals(1, c.checkValidUser(new RMConnection.UserInfo(Simulator.USER, sim.password)));
            RemoteVideo video = new RemoteVideo() {
                int calls;

                @Override
                public void addClipBounds(int x, int y, int w, int h) {
                    rec.events.add(x + "," + y + "," + w + "," + h);
                    // Which way the call came: through the batch or straight from native code.
                    if (calls == 0 || x == -1) {
                        boolean viaBatch = false;
                        for (StackTraceElement e : new Throwable().getStackTrace())
                            viaBatch |= e.getMethodName().equals("clipBoundsBatch");
                        if (viaBatch) rec.batched++;
                        else rec.plain++;
                    }
                    if (++calls % 7 == 0) throw new IllegalStateException("host fault");
                }

                @Override
                public void changeResolution(int w, int h) {
                    rec.events.add("resolution " + w + "x" + h);
                }

                @Override
                public void errorHandler(int code) {
                    rec.events.add("error " + code);
                }
            };
            video.init(video.getClass(), ByteBuffer.allocateDirect(1024 * 512 * 4),
                    ByteBuffer.allocateDirect(64 * 64 * 4 + 64));
            try {
                video.refresh();
                video.updateImage();
                int frames = 0;
                for (int i = 0; i < 200 && frames < FRAMES; i++) {
                    int r = video.runImage();
                    rec.events.add("runImage " + r);
                    if (r == 0) frames++;
                }
                assertEquals(FRAMES, frames);
            } finally {
                video.destory();
                on.setBoolean(null, true);
            }
        }
        return rec;
    }

    @ParameterizedTest
    @ValueSource(strings = {"ast2100", "hermon", "yarkon"})
    void batchedCallsAreThePlainCalls(String encoding) throws Exception {
        Recorded plain = run(encoding, false);
        Recorded batched = run(encoding, true);
        assertEquals(0, plain.batched, "plain run went through the batch");
        assertEquals(0, batched.plain, "batched run made calls from native code");
        assertTrue(batched.batched > 0);
        assertTrue(plain.events.contains("-1,-1,-1,-1"), "no whole-screen marker after the resolution change");
        assertTrue(plain.events.size() > FRAMES * 2, encoding + ": too few calls to compare");
        for (int i = 0; i < Math.min(plain.events.size(), batched.events.size()); i++)
            assertEquals(plain.events.get(i), batched.events.get(i), encoding + ": event " + i);
        assertEquals(plain.events.size(), batched.events.size(), encoding + ": events");
    }
}
