package corvane.testsupport;

import corvane.jni.RMConnection;
import corvane.ui.RemoteVideo;
import java.nio.ByteBuffer;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;

/**
 * A logged-in console session on a simulator, with every callback recorded. Frame and cursor
 * buffers are sized for the largest screen the tests use.
 */
public final class Console implements AutoCloseable {
    public static final int MAX_W = 1920, MAX_H = 1200;
    public final Simulator sim;
    public final RemoteVideo video;
    public final ByteBuffer frame = ByteBuffer.allocateDirect(MAX_W * MAX_H * 4);
    public final ByteBuffer cursor = ByteBuffer.allocateDirect(64 * 64 * 4 + 64);
    public final List<String> events = Collections.synchronizedList(new ArrayList<>());
    public volatile int sessionId;
    public volatile byte[] config;

    public Console(Simulator sim) {
        this.sim = sim;
        RMConnection c = new RMConnection();
        if (c.init(RMConnection.ConnInfo.class, RMConnection.UserInfo.class) != 1) throw new IllegalStateException("init");
        if (c.keepActive(new RMConnection.ConnInfo("127.0.0.1", sim.port)) != 1) throw new IllegalStateException("keepActive");
        if (c.checkValidUser(new RMConnection.UserInfo(Simulator.USER, sim.password)) != 1)
            throw new IllegalStateException("login");
        video = new RemoteVideo(new RemoteVideo.Listener() {
            @Override
            public void changeResolution(int w, int h) {
                events.add("res " + w + "x" + h);
            }

            @Override
            public void errorHandler(int code) {
                events.add("error " + code);
            }

            @Override
            public void addClipBounds(int x, int y, int w, int h) {
                events.add("clip " + x + "," + y + "," + w + "," + h);
            }

            @Override
            public void setViewerConfig(int id, byte[] cfg) {
                sessionId = id;
                config = cfg;
            }

            @Override
            public void privilegeCtrl(int kind, int value, byte[] data) {
                events.add("privilege " + kind + "," + value);
            }

            @Override
            public void getScreenUILangConf(int a, int b) {
                events.add("lang " + a + "," + b);
            }

            @Override
            public void getQuickCursorUpdate() {
                events.add("cursor");
            }

            @Override
            public void setNormalStart(int v) {
                events.add("normalstart " + v);
            }
        });
        video.init(RemoteVideo.class, frame, cursor);
    }

    public List<String> events() {
        synchronized (events) {
            return new ArrayList<>(events);
        }
    }

    public List<String> takeEvents() {
        synchronized (events) {
            List<String> l = new ArrayList<>(events);
            events.clear();
            return l;
        }
    }

    /** Calls runImage until it returns 0 (a finished frame) n times or maxCalls pass. */
    public int frames(int n, int maxCalls) {
        int done = 0;
        for (int i = 0; i < maxCalls && done < n; i++) if (video.runImage() == 0) done++;
        return done;
    }

    @Override
    public void close() {
        video.destory();
        sim.close();
    }
}
