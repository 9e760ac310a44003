package corvane.jni.test;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import corvane.jni.RMConnection;
import corvane.testsupport.Simulator;
import corvane.ui.RemoteVideo;
import java.net.ServerSocket;
import org.junit.jupiter.api.Test;

class ConnectionTest {
    /** Lacks "passwd". */
    static class BadUserInfo {
        public String userName;
    }

    static int closedPort() throws Exception {
        try (ServerSocket s = new ServerSocket(0)) {
            return s.getLocalPort();
        }
    }

    @Test
    void initFindsFieldsOrReportsTheMissingOne() {
        RMConnection c = new RMConnection();
        assertEquals(1, c.init(RMConnection.ConnInfo.class, RMConnection.UserInfo.class));
        assertThrows(NoSuchFieldError.class, () -> c.init(RMConnection.ConnInfo.class, BadUserInfo.class));
        assertEquals(1, c.init(RMConnection.ConnInfo.class, RMConnection.UserInfo.class));
    }

    @Test
    void keepActiveAndLogin() throws Exception {
        RMConnection c = new RMConnection();
        assertEquals(1, c.init(RMConnection.ConnInfo.class, RMConnection.UserInfo.class));
        try (Simulator sim = new Simulator("--session-id", "4242", "--viewer-config", "01020304")) {
            // Two connections in a row, first with a wrong password.
            assertEquals(1, c.keepActive(new RMConnection.ConnInfo("127.0.0.1", sim.port)));
            assertEquals(0, c.checkValidUser(new RMConnection.UserInfo(Simulator.USER, "wrong")));
            new RemoteVideo().destory();

            assertEquals(1, c.keepActive(new RMConnection.ConnInfo("127.0.0.1", sim.port)));
            assertEquals(1, c.checkValidUser(new RMConnection.UserInfo(Simulator.USER, sim.password)));
            int[] sid = {0};
            byte[][] cfg = {null};
            RemoteVideo rv = new RemoteVideo(new RemoteVideo.Listener() {
                @Override
                public void setViewerConfig(int sessionId, byte[] config) {
                    sid[0] = sessionId;
                    cfg[0] = config;
                }
            });
            rv.init(RemoteVideo.class, java.nio.ByteBuffer.allocateDirect(1024 * 768 * 4),
                    java.nio.ByteBuffer.allocateDirect(64 * 64 * 4 + 64));
            rv.destory();
            assertEquals(4242, sid[0]);
            assertEquals(4, cfg[0].length);
            assertEquals(1, cfg[0][0]);
            assertEquals(4, cfg[0][3]);
        }
    }

    @Test
    void closedPortAndOverlongHostGiveZero() throws Exception {
        RMConnection c = new RMConnection();
        assertEquals(1, c.init(RMConnection.ConnInfo.class, RMConnection.UserInfo.class));
        assertEquals(0, c.keepActive(new RMConnection.ConnInfo("127.0.0.1", closedPort())));
        assertEquals(0, c.keepActive(new RMConnection.ConnInfo("a".repeat(52), 5900)));
        assertEquals(0, c.checkValidUser(new RMConnection.UserInfo("a", "b")));
        new RemoteVideo().destory();
    }
}
