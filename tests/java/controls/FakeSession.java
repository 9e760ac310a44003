package corvane.controls.test;

import corvane.jni.RMConnection;
import corvane.ui.RemoteVideo;
import java.nio.ByteBuffer;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;

/** A console session of the library on a FakeBmc, with every callback recorded in order. */
final class FakeSession implements AutoCloseable {
    final FakeBmc bmc;
    final RemoteVideo video;
    final ByteBuffer frame = ByteBuffer.allocateDirect(1920 * 1200 * 4);
    final ByteBuffer cursor = ByteBuffer.allocateDirect(64 * 64 * 4 + 64);
    final List<String> events = Collections.synchronizedList(new ArrayList<>());
    volatile byte[] privilegeData;

    /** Logs in; the desktop is built only by init(). */
    FakeSession(int sessionId, byte[] config) throws Exception {
        bmc = new FakeBmc(sessionId, config);
        RMConnection c = new RMConnection();
        if (c.init(RMConnection.ConnInfo.class, RMConnection.UserInfo.class) != 1) throw new AssertionError("init");
        if (c.keepActive(new RMConnection.ConnInfo("127.0.0.1", bmc.port())) != 1) throw new AssertionError("keepActive");
        if (c.checkValidUser(new RMConnection.UserInfo("admin", "secret")) != 1) throw new AssertionError("login");
        bmc.awaitLogin();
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
            public void privilegeCtrl(int kind, int value, byte[] data) {
                privilegeData = data;
                events.add("privilege " + kind + "," + value);
            }

            @Override
            public void setViewerConfig(int id, byte[] cfg) {
                events.add("config " + id + " " + FakeBmc.hex(cfg));
            }

            @Override
            public void getScreenUILangConf(int a, int b) {
                events.add("lang " + a + "," + b);
            }

            @Override
            public void setNormalStart(int v) {
                events.add("normalstart " + v);
            }
        });
    }

    static FakeSession open() throws Exception {
        FakeSession s = new FakeSession(7, new byte[] {1, 2, 3, 4});
        s.video.init(RemoteVideo.class, s.frame, s.cursor);
        return s;
    }

    List<String> takeEvents() {
        synchronized (events) {
            List<String> l = new ArrayList<>(events);
            events.clear();
            return l;
        }
    }

    @Override
    public void close() throws java.io.IOException {
        video.destory();
        bmc.close();
    }
}
