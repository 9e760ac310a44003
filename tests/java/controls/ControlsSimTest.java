package corvane.controls.test;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.testsupport.Console;
import corvane.testsupport.Simulator;
import java.io.DataInputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.Socket;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.util.List;
import java.util.function.BooleanSupplier;
import org.junit.jupiter.api.Test;

/** Console controls end to end against the bundled simulator. */
class ControlsSimTest {
    static final int W = 640, H = 480;

    /** Runs the frame loop until cond holds; false if it does not within maxCalls calls. */
    static boolean loopUntil(Console c, BooleanSupplier cond, int maxCalls) {
        for (int i = 0; i < maxCalls; i++) {
            if (cond.getAsBoolean()) return true;
            c.video.runImage();
        }
        return cond.getAsBoolean();
    }

    /** Waits up to ten seconds until n log lines contain text. */
    static boolean awaitCount(Simulator sim, String text, int n) throws InterruptedException {
        for (int i = 0; i < 500; i++) {
            if (sim.log().stream().filter(l -> l.contains(text)).count() >= n) return true;
            Thread.sleep(20);
        }
        return false;
    }

    static String tail(Simulator sim) {
        List<String> l = sim.log();
        return String.join("\n", l.subList(Math.max(0, l.size() - 15), l.size()));
    }

    /** True if every pixel of the visible screen has no colour. */
    static boolean black(ByteBuffer frame) {
        for (int i = 0; i < W * H; i++) {
            int p = frame.getInt(i * 4);
            if ((p & 0x00FFFFFF) != 0) return false;
        }
        return true;
    }

    record Power(String name, java.util.function.ToIntFunction<corvane.ui.RemoteVideo> call, int action, int power) {}

    @Test
    void powerActionsChangeTheServerAndItsReportedState() throws Exception {
        try (Console c = new Console(new Simulator("--size", W + "x" + H, "--boot-step-ms", "0", "--keepalive", "1"))) {
            c.video.updateImage(); // the viewer asks for the first update itself
            assertEquals(2, c.frames(2, 200));
            List<Power> steps = List.of(new Power("setPowerOff", v -> v.setPowerOff(), 0, 0),
                    new Power("setPowerOn", v -> v.setPowerOn(), 1, 1),
                    new Power("setPowerReset", v -> v.setPowerReset(), 2, 1),
                    new Power("setSoftPowerOff", v -> v.setSoftPowerOff(), 3, 0),
                    new Power("setPowerOn again", v -> v.setPowerOn(), 1, 1));
            for (int i = 0; i < steps.size(); i++) {
                Power s = steps.get(i);
                assertEquals(1, s.call().applyAsInt(c.video), s.name());
                int n = i + 1;
                assertTrue(awaitCount(c.sim, "power action=", n), s.name() + "; " + tail(c.sim));
                // The server reports the new state with its mouse information.
                assertTrue(loopUntil(c, () -> c.video.getPowerStatus() == s.power(), 50),
                        s.name() + ": power status never became " + s.power() + "; " + tail(c.sim));
                // A powered-off server shows a dark screen; a running one does not.
                boolean off = s.power() == 0;
                assertTrue(loopUntil(c, () -> black(c.frame) == off, 50),
                        s.name() + ": screen black=" + !off + "; " + tail(c.sim));
            }

            // A fresh copy of the mouse information can be asked for at any time.
            assertEquals(1, c.video.updateInfo());
            assertTrue(c.sim.awaitLog("mouse-info-request", 10_000));
            assertTrue(loopUntil(c, () -> c.video.getPowerStatus() == 1, 200));
        }
    }

    @Test
    void languageQosKeepAliveAndHotPlugReachTheServer() throws Exception {
        try (Console c = new Console(new Simulator("--size", W + "x" + H, "--ui-lang", "2,9", "--keepalive", "1"))) {
            c.video.updateImage(); // the viewer asks for the first update itself
            assertEquals(1, c.frames(1, 200));
            c.takeEvents();
            assertEquals(1, c.video.getScreenUILang());
            assertTrue(loopUntil(c, () -> c.events().contains("lang 2,9"), 2000), c.events().toString());

            assertEquals(1, c.video.setScreenUILang(3, 5));
            assertEquals(1, c.video.getScreenUILang());
            assertTrue(loopUntil(c, () -> c.events().contains("lang 3,5"), 2000), c.events().toString());
            assertTrue(c.sim.awaitLog("ui-language-set a=3 b=5", 10_000));

            assertEquals(1, c.video.setQosParameter(7, -8, 9));
            assertEquals(1, c.video.sendKeepAliveAck());
            assertEquals(1, c.video.hotPlug());
            assertTrue(c.sim.awaitLog("qos a=7 b=-8 c=9", 10_000));
            assertTrue(c.sim.awaitLog("keepalive-answer flag=1", 10_000));
            assertTrue(c.sim.awaitLog("mouse-hot-plug", 10_000));
            assertTrue(c.frames(2, 500) == 2, "the session goes on after the controls");
        }
    }

    /** A second viewer on a plain socket: logs in and reads the server's messages. */
    static final class SecondViewer implements AutoCloseable {
        final Socket s;
        final DataInputStream in;
        final OutputStream out;
        int sessionId;

        SecondViewer(Simulator sim) throws IOException {
            s = new Socket(InetAddress.getLoopbackAddress(), sim.port);
            s.setSoTimeout(10_000);
            in = new DataInputStream(s.getInputStream());
            out = s.getOutputStream();
            byte[] version = new byte[12];
            in.readFully(version);
            out.write(version);
            byte[] types = new byte[in.readUnsignedByte()];
            in.readFully(types);
            out.write(types[types.length - 1]);
            in.readFully(new byte[24]);
            byte[] cred = new byte[48];
            byte[] user = Simulator.USER.getBytes(StandardCharsets.UTF_8);
            byte[] pw = sim.password.getBytes(StandardCharsets.UTF_8);
            System.arraycopy(user, 0, cred, 0, user.length);
            System.arraycopy(pw, 0, cred, 24, pw.length);
            out.write(cred);
            if (in.readInt() != 0) throw new IOException("second viewer refused");
            out.write(0);
            in.readFully(new byte[20]);
            in.readFully(new byte[in.readInt()]);
            in.readFully(new byte[4]);
            sessionId = in.readInt();
            in.readFully(new byte[4]);
        }

        /** Reads messages until a privilege message arrives; returns kind, value and data. */
        Object[] nextPrivilege() throws IOException {
            for (int i = 0; i < 1000; i++) {
                int type = in.readUnsignedByte();
                switch (type) {
                    case 22 -> in.readFully(new byte[1]);
                    case 53 -> in.readFully(new byte[5]);
                    case 55 -> in.readFully(new byte[3]);
                    case 60 -> in.readFully(new byte[8]);
                    case 57 -> {
                        int kind = in.readInt(), value = in.readInt();
                        byte[] data = new byte[256];
                        in.readFully(data);
                        return new Object[] {kind, value, data};
                    }
                    default -> throw new IOException("unexpected message " + type + " before the privilege message");
                }
            }
            throw new IOException("no privilege message");
        }

        @Override
        public void close() throws IOException {
            s.close();
        }
    }

    @Test
    void privilegeExchangeWithASecondViewer() throws Exception {
        try (Console c = new Console(new Simulator("--size", W + "x" + H, "--keepalive", "1"))) {
            c.video.updateImage(); // the viewer asks for the first update itself
            assertEquals(1, c.frames(1, 200));
            c.takeEvents();
            try (SecondViewer other = new SecondViewer(c.sim)) {
                Object[] wait = other.nextPrivilege();
                assertEquals(1, wait[0]);
                assertEquals(4, wait[1]);

                String told = "privilege 2," + other.sessionId;
                assertTrue(loopUntil(c, () -> c.events().contains(told), 2000), c.events().toString());
                List<String> ev = c.takeEvents();
                int at = ev.indexOf(told);
                assertTrue(at > 0 && ev.get(at - 1).equals("normalstart 1"), "normal start must come first: " + ev);

                byte[] answer = new byte[80];
                for (int i = 0; i < answer.length; i++) answer[i] = (byte) ('a' + i % 26);
                assertEquals(1, c.video.sendPrivilegeCtrl(5, 12345, answer));
                Object[] passed = other.nextPrivilege();
                assertEquals(3, passed[0]);
                assertEquals(5, passed[1]);
                byte[] data = (byte[]) passed[2];
                byte[] first64 = new byte[64];
                System.arraycopy(answer, 0, first64, 0, 64);
                byte[] got64 = new byte[64];
                System.arraycopy(data, 0, got64, 0, 64);
                assertArrayEquals(first64, got64);
                assertTrue(c.sim.awaitLog("privilege-request kind=5", 10_000));
            }
            assertEquals(1, c.frames(1, 50), "the session goes on after the exchange");
        }
    }
}
