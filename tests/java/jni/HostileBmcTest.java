package corvane.jni.test;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.jni.RMConnection;
import corvane.testsupport.Console;
import corvane.testsupport.Simulator;
import corvane.ui.RemoteVideo;
import java.util.ArrayList;
import java.util.List;
import java.util.stream.Collectors;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * The library against every broken message the simulator can send, through the real JVM: no
 * crash, the error reported through errorHandler when the stream cannot go on, and otherwise
 * the stream in step, so that the frames after the broken one decode. Each row has its own
 * screen size: the frame-loop globals outlive a session, so the first frame of each is a
 * resolution change.
 */
class HostileBmcTest {
    /** runImage's results and the callbacks (without the regions) for up to n messages. */
    static List<String> run(Console c, int n) {
        List<String> out = new ArrayList<>();
        for (int i = 0; i < n; i++) out.add("run " + c.video.runImage());
        return out;
    }

    static List<String> of(List<String> events, String prefix) {
        return events.stream().filter(e -> e.startsWith(prefix)).collect(Collectors.toList());
    }

    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|', nullValues = "-", value = {
            // mode            | size    | result of the broken message | error | later frames | resolutions reported
            "huge-length       | 656x496 | -1 | -1 | false | -",
            "truncated         | 672x512 | -1 | -1 | false | -",
            "oversize          | 688x528 | -1 |  0 | true  | 688x528",
            "garbage           | 704x544 |  - |  0 | true  | 704x544",
            "negative-length   | 720x560 | -1 |  0 | true  | 720x560",
            "huge-screen       | 736x576 | -1 |  0 | true  | 4096x4096 736x576",
            "one-by-one        | 752x592 |  - |  0 | true  | 1x1 752x592",
            "unknown-encoding  | 768x608 | -1 |  0 | true  | 768x608",
            "huge-cursor       | 784x624 | -1 |  0 | true  | 784x624",
            "unknown-type      | 800x640 | -1 |  0 | true  | 800x640",
            // The same later in a session, when the decoder and the resolution are known.
            "unknown-encoding@3 | 816x656 | - | 0 | true  | 816x656",
            "huge-screen@3     | 832x672 | -1 |  0 | true  | 832x672 4096x4096 832x672",
            "garbage@3         | 848x688 |  - |  0 | true  | 848x688",
            "truncated@3       | 864x704 | -1 | -1 | false | 864x704",
    })
    void brokenMessage(String mode, String size, Integer result, int error, boolean goesOn, String resolutions)
            throws Exception {
        int at = mode.contains("@") ? Integer.parseInt(mode.substring(mode.indexOf('@') + 1)) : 1;
        List<String> args = new ArrayList<>(List.of("--encoding", "ast2100", "--keepalive", "0", "--boot-step-ms", "0",
                "--size", size, "--hostile", mode));
        if (mode.startsWith("huge-cursor")) args.add("--cursor");
        try (Console c = new Console(new Simulator(args.toArray(new String[0])))) {
            c.video.updateImage();
            assertEquals(at - 1, c.frames(at - 1, 4 * at), "frames before the broken message");
            int r = c.video.runImage();
            if (result != null) assertEquals((int) result, r, "result of the broken message");

            if (goesOn) {
                // The broken message left the stream in step: whole frames follow.
                assertEquals(5, c.frames(5, 40), c.events().toString());
                assertEquals(List.of(), of(c.events(), "error"), "no error for a message the stream survives");
            } else {
                // The connection is lost: every further call reports it at once, none hangs.
                assertEquals(List.of("error " + error), of(c.events(), "error"));
                assertEquals(List.of("run -1", "run -1", "run -1"), run(c, 3));
                assertEquals(4, of(c.events(), "error " + error).size(), c.events().toString());
            }
            List<String> want = resolutions == null ? List.of()
                    : List.of(resolutions.split(" ")).stream().map(s -> "res " + s).collect(Collectors.toList());
            assertEquals(want, of(c.events(), "res"));
        }
    }

    @Test
    void hugeDesktopNameFailsTheLoginWithoutHanging() throws Exception {
        try (Simulator sim = new Simulator("--hostile", "huge-name", "--keepalive", "0")) {
            RMConnection c = new RMConnection();
            assertEquals(1, c.init(RMConnection.ConnInfo.class, RMConnection.UserInfo.class));
            assertEquals(1, c.keepActive(new RMConnection.ConnInfo("127.0.0.1", sim.port)));
            long t0 = System.nanoTime();
            assertEquals(0, c.checkValidUser(new RMConnection.UserInfo(Simulator.USER, sim.password)));
            assertTrue(System.nanoTime() - t0 < 20_000_000_000L, "the closed connection ends the login at once");
            assertTrue(sim.awaitLog("hostile huge-name", 2000));
            new RemoteVideo().destory();
        }
    }
}
