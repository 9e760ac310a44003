package corvane.ast.test;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.testsupport.Console;
import corvane.testsupport.Simulator;
import java.util.stream.Stream;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The simulator's arrow cursor in overlay mode 1 over its AST2100 screen: the library
 * composes it over the frame-buffer pixels under it by the rules of its type.
 */
class AstCursorTest {
    static Stream<Arguments> cases() {
        return Stream.of(
                Arguments.of("mask", 1024, 768, "444"),
                Arguments.of("alpha", 1024, 768, "420"),
                Arguments.of("mask", 1366, 768, "444"),
                Arguments.of("alpha", 1366, 768, "420"));
    }

    // Pixels of the arrow (column, row) by kind: outline, body, shadow, outside.
    static final int[][] OUTLINE = {{0, 0}, {0, 16}}, BODY = {{1, 2}, {5, 10}}, SHADOW = {{1, 0}, {11, 10}},
            OUTSIDE = {{11, 0}, {0, 17}};

    @ParameterizedTest(name = "{0} cursor, {1}x{2}, {3}")
    @MethodSource("cases")
    void cursorIsComposedOverTheFrame(String type, int w, int h, String sub) throws Exception {
        try (Console c = new Console(new Simulator("--encoding", "ast2100", "--boot-step-ms", "0", "--keepalive", "1",
                "--animate", "none", "--size", w + "x" + h, "--enc-opt", "subsampling=" + sub, "--overlay", "1",
                "--cursor-type", type))) {
            c.video.updateImage();
            int block = 0, finished = 0;
            for (int i = 0; i < 400 && finished < 3; i++) {
                c.video.refresh(); // a still screen answers full requests only
                int fps = c.video.getFPS();
                int r = c.video.runImage();
                if ((r == 0 || r == -1) && (c.cursor.getInt(0) & 1) != 0) c.video.getDecodeImage(0);
                if (c.video.getFPS() != fps && (c.cursor.getInt(0) & 1) != 0) finished++;
                for (String e : c.takeEvents()) {
                    String[] v = e.startsWith("clip ") ? e.substring(5).split(",") : null;
                    if (v != null && !v[0].equals("-1")) block = Integer.parseInt(v[2]);
                }
            }
            assertEquals(3, finished, "no frames with the cursor shown");
            assertTrue(block == 8 || block == 16, "block size " + block);
            int stride = (w + block - 1) / block * block;
            boolean alpha = type.equals("alpha");
            // Where the cursor starts, over the screen's middle, and over the plain desktop,
            // where no colour channel is 0 or 255.
            checkComposed(c, stride, alpha, w / 2, h / 2, false);
            int px = w - 100, py = h - 60;
            c.video.mouseAction(px, py, 0, 0);
            for (int i = 0; i < 400 && (c.cursor.getInt(4) != px || c.cursor.getInt(8) != py); i++) {
                c.video.refresh();
                int r = c.video.runImage();
                if ((r == 0 || r == -1) && (c.cursor.getInt(0) & 1) != 0) c.video.getDecodeImage(0);
                c.takeEvents();
            }
            checkComposed(c, stride, alpha, px, py, true);
        }
    }

    static void checkComposed(Console c, int stride, boolean alpha, int x, int y, boolean midTones) {
        int cx = c.cursor.getInt(4), cy = c.cursor.getInt(8), cw = c.cursor.getInt(12);
        assertEquals(x, cx, "the cursor is not where the pointer is");
        assertEquals(y, cy);
        assertEquals(12, cw);
        assertEquals(19, c.cursor.getInt(16));
        for (int[][] kind : new int[][][] {OUTLINE, BODY, SHADOW, OUTSIDE})
            for (int[] p : kind) {
                int[] bg = new int[3], got = new int[3], want = new int[3];
                for (int k = 0; k < 3; k++) {
                    bg[k] = c.frame.get(((cy + p[1]) * stride + cx + p[0]) * 4 + 1 + k) & 0xFF;
                    got[k] = c.cursor.get(20 + (p[1] * cw + p[0]) * 4 + 1 + k) & 0xFF;
                    want[k] = kind == OUTLINE ? 0
                            : kind == BODY ? 240
                            : kind == OUTSIDE ? bg[k]
                            : alpha ? bg[k] * 7 / 15 : ~bg[k] & 0xFF;
                    if (midTones) assertTrue(bg[k] > 0 && bg[k] < 255, "background " + bg[k]);
                }
                assertArrayEquals(want, got, (alpha ? "alpha" : "mask") + " pixel " + p[0] + "," + p[1] + " over "
                        + bg[0] + "," + bg[1] + "," + bg[2] + " at " + cx + "," + cy);
            }
    }
}
