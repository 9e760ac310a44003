package corvane.controls.test;

import static corvane.controls.test.FakeBmc.be32;
import static corvane.controls.test.FakeBmc.bytes;
import static corvane.controls.test.FakeBmc.cat;
import static corvane.controls.test.FakeBmc.hex;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.ui.RemoteVideo;
import java.util.List;
import java.util.function.ToIntFunction;
import org.junit.jupiter.api.Test;

class ControlNativesTest {
    record Control(String name, ToIntFunction<RemoteVideo> call, int result, byte[] wire) {}

    static final byte[] KICK = new byte[100];

    static {
        for (int i = 0; i < KICK.length; i++) KICK[i] = (byte) (0x40 + i);
    }

    static byte[] first64() {
        byte[] b = new byte[64];
        System.arraycopy(KICK, 0, b, 0, 64);
        return b;
    }

    /** Every control native that sends, with its exact message. */
    static List<Control> controls() {
        return List.of(
                new Control("setPowerOn", RemoteVideo::setPowerOn, 1, bytes(26, 1)),
                new Control("setPowerOff", RemoteVideo::setPowerOff, 1, bytes(26, 0)),
                new Control("setPowerReset", RemoteVideo::setPowerReset, 1, bytes(26, 2)),
                new Control("setSoftPowerOff", RemoteVideo::setSoftPowerOff, 1, bytes(26, 3)),
                new Control("hotPlug", RemoteVideo::hotPlug, 1, bytes(58)),
                new Control("updateInfo", RemoteVideo::updateInfo, 1, bytes(55)),
                new Control("sendKeepAliveAck", RemoteVideo::sendKeepAliveAck, 1, bytes(22, 1)),
                new Control("setQosParameter", v -> v.setQosParameter(1, 2, 3), 1,
                        cat(bytes(59), be32(1), be32(2), be32(3))),
                new Control("setQosParameter negative", v -> v.setQosParameter(-1, 0x7FFFFFFF, 0), 1,
                        cat(bytes(59), be32(-1), be32(0x7FFFFFFF), be32(0))),
                new Control("setScreenUILang", v -> v.setScreenUILang(1, 2), 1, cat(bytes(61), be32(1), be32(2))),
                new Control("getScreenUILang", RemoteVideo::getScreenUILang, 1, bytes(60)),
                new Control("sendPrivilegeCtrl", v -> v.sendPrivilegeCtrl(3, 99, KICK), 1,
                        cat(bytes(56), be32(3), be32(0), first64())),
                new Control("sendPrivilegeCtrl 64 bytes", v -> v.sendPrivilegeCtrl(-2, 0, first64()), 1,
                        cat(bytes(56), be32(-2), be32(0), first64())),
                // Fewer than 64 bytes: nothing may go out (the next entry would see it).
                new Control("sendPrivilegeCtrl short", v -> v.sendPrivilegeCtrl(3, 0, new byte[63]), 0, new byte[0]),
                new Control("sendPrivilegeCtrl null", v -> v.sendPrivilegeCtrl(3, 0, null), 0, new byte[0]),
                new Control("sendKeepAliveAck again", RemoteVideo::sendKeepAliveAck, 1, bytes(22, 1)));
    }

    @Test
    void eachControlSendsExactlyItsMessage() throws Exception {
        try (FakeSession s = FakeSession.open()) {
            assertEquals(List.of("config 7 01 02 03 04"), s.takeEvents());
            for (Control c : controls()) {
                assertEquals(c.result(), c.call().applyAsInt(s.video), c.name());
                assertEquals(hex(c.wire()), hex(s.bmc.read(c.wire().length)), c.name());
            }
        }
    }

    static byte[] privilegeInfo(int kind, int value, int base) {
        byte[] data = new byte[256];
        for (int i = 0; i < 256; i++) data[i] = (byte) (base + 3 * i);
        return cat(bytes(57), be32(kind), be32(value), data);
    }

    @Test
    void serverMessagesReachTheViewer() throws Exception {
        try (FakeSession s = FakeSession.open()) {
            s.takeEvents();
            int[][] privileges = {{1, 4, 0}, {4, 1, 1}, {2, 7, 1}};
            for (int[] p : privileges) {
                byte[] msg = privilegeInfo(p[0], p[1], p[0] * 10);
                s.bmc.send(msg);
                assertEquals(-1, s.video.runImage());
                assertEquals(List.of("normalstart " + p[2], "privilege " + p[0] + "," + p[1]), s.takeEvents());
                byte[] data = new byte[256];
                System.arraycopy(msg, 9, data, 0, 256);
                assertArrayEquals(data, s.privilegeData);
            }

            s.bmc.send(cat(bytes(60), be32(7), be32(-9)));
            assertEquals(-1, s.video.runImage());
            assertEquals(List.of("lang 7,-9"), s.takeEvents());

            // Power status comes with the mouse information (encrypt, mode, power).
            s.bmc.send(bytes(55, 0, 1, 1));
            assertEquals(-1, s.video.runImage());
            assertEquals(1, s.video.getPowerStatus());
            s.bmc.send(bytes(55, 0, 1, 0));
            s.video.runImage();
            assertEquals(0, s.video.getPowerStatus());

            // None of these asked for an update.
            assertEquals(1, s.video.sendKeepAliveAck());
            assertEquals(hex(bytes(22, 1)), hex(s.bmc.read(2)));
        }
    }

    /** Every control native, with what it returns when there is no session. */
    static List<Control> allWithoutSession() {
        return List.of(
                new Control("setPowerOn", RemoteVideo::setPowerOn, 0, null),
                new Control("setPowerOff", RemoteVideo::setPowerOff, 0, null),
                new Control("setPowerReset", RemoteVideo::setPowerReset, 0, null),
                new Control("setSoftPowerOff", RemoteVideo::setSoftPowerOff, 0, null),
                new Control("hotPlug", RemoteVideo::hotPlug, 0, null),
                new Control("updateInfo", RemoteVideo::updateInfo, 0, null),
                new Control("sendKeepAliveAck", RemoteVideo::sendKeepAliveAck, 0, null),
                new Control("setQosParameter", v -> v.setQosParameter(1, 2, 3), 0, null),
                new Control("setScreenUILang", v -> v.setScreenUILang(1, 2), 0, null),
                new Control("getScreenUILang", RemoteVideo::getScreenUILang, 0, null),
                new Control("sendPrivilegeCtrl", v -> v.sendPrivilegeCtrl(3, 0, KICK), 0, null),
                new Control("getPowerStatus", RemoteVideo::getPowerStatus, 0, null),
                new Control("getScreenLevel", RemoteVideo::getScreenLevel, 0, null),
                new Control("getScreenMode", RemoteVideo::getScreenMode, 0, null));
    }

    @Test
    void withoutASessionNothingIsSentAndTheResultIsZero() throws Exception {
        // Logged in, but init not called yet.
        try (FakeSession s = new FakeSession(7, new byte[4])) {
            for (Control c : allWithoutSession()) assertEquals(0, c.call().applyAsInt(s.video), "before init: " + c.name());
            s.video.init(RemoteVideo.class, s.frame, s.cursor);
            // The first bytes on the wire are those of the first control after init.
            assertEquals(1, s.video.setPowerOn());
            assertEquals(hex(bytes(26, 1)), hex(s.bmc.read(2)));
            s.video.destory();
            for (Control c : allWithoutSession()) assertEquals(0, c.call().applyAsInt(s.video), "after destory: " + c.name());
            s.video.destory();
        }
    }

    @Test
    void aBrokenConnectionIsReportedAsZeroNotThrown() throws Exception {
        try (FakeSession s = FakeSession.open()) {
            s.bmc.disconnect();
            // The first sends may still be taken by the kernel; a later one sees the reset.
            int result = 1;
            for (int i = 0; i < 200 && result == 1; i++) {
                result = s.video.setPowerOn();
                if (result == 1) Thread.sleep(5);
            }
            assertEquals(0, result);
            for (Control c : controls()) {
                int r = c.call().applyAsInt(s.video);
                assertTrue(r == 0, c.name() + " returned " + r + " on a closed connection");
            }
        }
    }
}
