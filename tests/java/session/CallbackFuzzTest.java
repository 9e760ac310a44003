package corvane.session;

import static org.junit.jupiter.api.Assertions.assertDoesNotThrow;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.awt.image.BufferedImage;
import java.nio.ByteBuffer;
import java.util.ArrayList;
import java.util.List;
import java.util.Random;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * The Java side of the callbacks fed what a hostile BMC can make the library pass: extreme and
 * random sizes, block lists, cursor records and privilege data. Nothing may escape, and no
 * image may be larger than the shared frame buffer.
 */
class CallbackFuzzTest {
    static ConsoleSession s;
    static final List<String> refused = new ArrayList<>();

    @BeforeAll
    static void session() {
        s = ConsoleSession.unconnected();
        s.setEvents(new SessionEvents() {
            @Override
            public void resolutionRefused(int w, int h, String message) {
                refused.add(message);
            }
        });
    }

    private static void assertBounded() {
        synchronized (s.imageLock) {
            BufferedImage img = s.image();
            if (img != null) {
                assertTrue((long) img.getWidth() * img.getHeight() * 4 <= ConsoleSession.FRAME_BYTES,
                        "image " + img.getWidth() + "x" + img.getHeight() + " exceeds the frame buffer");
                assertEquals(s.width(), img.getWidth());
                assertEquals(s.height(), img.getHeight());
            } else {
                assertEquals(0, s.width());
            }
        }
    }

    @ParameterizedTest(name = "{0}x{1} shown: {2}")
    @CsvSource({
        "1920, 1080, true", "4096, 2400, true", "1, 1, true", "8192, 8192, false", "4097, 2400, false",
        "0, 768, false", "1024, 0, false", "-1, -1, false", "2147483647, 2147483647, false",
        "-2147483648, 5, false", "65535, 1, true", "65536, 1, true", "1, 614400, true", "1, 614401, false",
    })
    void announcedSizes(int w, int h, boolean shown) {
        assertDoesNotThrow(() -> s.changeResolution(w, h));
        s.addClipBounds(-1, -1, -1, -1);
        assertDoesNotThrow(() -> s.finishCallbacksForTest());
        assertBounded();
        assertEquals(shown, s.image() != null, "image for " + w + "x" + h);
    }

    @Test
    void aLoopOfOversizedAnnouncementsIsReportedOnceAndAllocatesNothing() {
        s.changeResolution(800, 600);
        refused.clear();
        for (int i = 0; i < 2000; i++) {
            s.changeResolution(8192, 8192);
            assertNull(s.image());
            s.addClipBounds(-1, -1, -1, -1);
            s.addClipBounds(3, 3, 16, 16);
            s.finishCallbacksForTest();
        }
        assertEquals(List.of(ConsoleSession.tooLarge(8192, 8192)), refused);
        assertTrue(refused.get(0).contains("8192x8192"), refused.get(0));
        // A sane frame afterwards is shown again.
        s.changeResolution(640, 480);
        assertEquals(640, s.image().getWidth());
    }

    @Test
    void randomCallbackSequences() {
        Random rnd = new Random(20261225);
        int[] extremes = {0, 1, -1, 8, 16, 4096, 8192, 65535, Integer.MAX_VALUE, Integer.MIN_VALUE};
        ByteBuffer cur = s.cursorBufferForTest();
        for (int round = 0; round < 3000; round++) {
            int what = rnd.nextInt(6);
            int a = rnd.nextBoolean() ? extremes[rnd.nextInt(extremes.length)] : rnd.nextInt(5000) - 100;
            int b = rnd.nextBoolean() ? extremes[rnd.nextInt(extremes.length)] : rnd.nextInt(5000) - 100;
            int c = rnd.nextBoolean() ? extremes[rnd.nextInt(extremes.length)] : rnd.nextInt(40) - 2;
            int d = rnd.nextBoolean() ? extremes[rnd.nextInt(extremes.length)] : rnd.nextInt(40) - 2;
            switch (what) {
                case 0:
                    s.changeResolution(a, b);
                    break;
                case 1:
                case 2:
                    s.addClipBounds(a % 300, b % 300, c, d);
                    break;
                case 3: {
                    // Cursor record: state, x, y, width, height, then pixels.
                    int[] header = {rnd.nextInt(3), a, b, c, d};
                    for (int i = 0; i < header.length; i++) cur.putInt(i * 4, header[i]);
                    for (int i = 0; i < 64; i++) cur.put(CursorRecord.HEADER + rnd.nextInt(4096), (byte) rnd.nextInt());
                    break;
                }
                case 4: {
                    byte[] data = rnd.nextInt(4) == 0 ? null : new byte[rnd.nextInt(300)];
                    if (data != null) rnd.nextBytes(data);
                    s.privilegeCtrl(a, b, data);
                    s.setNormalStart(a);
                    break;
                }
                default:
                    s.getScreenUILangConf(a, b);
            }
            assertDoesNotThrow(() -> s.finishCallbacksForTest(), "round " + round);
            assertBounded();
            CursorRecord rec = s.cursorRecord();
            if (rec != null && rec.image != null) assertTrue(rec.image.length <= CursorRecord.MAX_PIXELS);
        }
    }

    @Test
    void privilegeTextsAreWordsForAnyData() {
        Random rnd = new Random(57);
        for (int i = 0; i < 500; i++) {
            byte[] data = new byte[rnd.nextInt(257)];
            rnd.nextBytes(data);
            String t = Messages.forPrivilege(rnd.nextInt(6) - 1, rnd.nextInt(), data);
            assertTrue(t.chars().noneMatch(ch -> ch < 0x20), "control characters in: " + t);
            assertTrue(t.length() < 400, t);
        }
    }
}
