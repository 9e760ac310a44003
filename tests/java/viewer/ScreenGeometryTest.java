package corvane.viewer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.session.ClipRegion;
import corvane.session.PixelLayout;
import java.awt.Point;
import java.awt.Rectangle;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

class ScreenGeometryTest {
    // remote size, view size, fit, view point -> remote point
    @ParameterizedTest(name = "{0}x{1} in {2}x{3} fit={4}: ({5},{6}) -> ({7},{8})")
    @CsvSource({
        "1024, 768, 512, 384, true, 256, 192, 512, 384",   // half size
        "1024, 768, 512, 384, true, 0, 0, 0, 0",
        "1024, 768, 512, 384, true, 511, 383, 1022, 766",
        "1024, 768, 2048, 1536, true, 1001, 1001, 500, 500", // double size
        "1024, 768, 1024, 968, true, 100, 100, 100, 0",    // letterbox: 100 px band on top
        "1024, 768, 1024, 968, true, 100, 200, 100, 100",
        "1024, 768, 1224, 768, true, 300, 5, 200, 5",      // pillarbox: 100 px band on the left
        "1024, 768, 512, 384, false, 300, 200, 300, 200",  // 1:1 ignores the view size
        "1024, 768, 512, 384, true, -50, 9999, 0, 767",    // outside: clamped
        "800, 600, 1000, 1000, false, 900, 900, 799, 599",
    })
    void mapsViewToRemote(int rw, int rh, int vw, int vh, boolean fit, int vx, int vy, int ex, int ey) {
        Point p = new ViewTransform(rw, rh, vw, vh, fit).toRemote(vx, vy);
        assertEquals(new Point(ex, ey), p);
    }

    @Test
    void viewOfARemotePixelMapsBack() {
        for (int vw : new int[] {300, 640, 1000, 1920}) {
            ViewTransform t = new ViewTransform(1024, 768, vw, 700, true);
            for (int x = 0; x < 1024; x += 37) {
                Point v = t.toView(x, 500);
                if (t.scale >= 1) assertEquals(x, t.toRemote(v.x, v.y).x, "view width " + vw);
            }
        }
    }

    @Test
    void repaintAreaCoversTheScaledBlock() {
        ViewTransform t = new ViewTransform(1024, 768, 700, 525, true);
        Rectangle v = t.toView(new Rectangle(16, 32, 16, 16));
        double s = t.scale;
        assertEquals(true, v.x <= Math.floor(16 * s) && v.x + v.width >= Math.ceil(32 * s));
        assertEquals(true, v.y <= Math.floor(32 * s) && v.y + v.height >= Math.ceil(48 * s));
    }

    // block column, row, block w, h, screen w, h -> pixel rectangle (or none)
    @ParameterizedTest(name = "block ({0},{1},{2},{3})")
    @CsvSource({
        "3, 2, 8, 8, 1024, 768, 24, 16, 8, 8",
        "0, 0, 16, 16, 1024, 768, 0, 0, 16, 16",
        "85, 0, 16, 16, 1366, 768, 1360, 0, 6, 16",  // last column cut to the screen
        "-1, -1, 16, 16, 800, 600, 0, 0, 800, 600",  // whole frame
        "-1, -1, -1, -1, 800, 600, 0, 0, 800, 600",
    })
    void blocksBecomePixels(int x, int y, int w, int h, int sw, int sh, int ex, int ey, int ew, int eh) {
        assertEquals(new Rectangle(ex, ey, ew, eh), ClipRegion.toPixels(x, y, w, h, sw, sh));
    }

    @Test
    void impossibleBlocksAreDropped() {
        assertNull(ClipRegion.toPixels(64, 0, 16, 16, 1024, 768)); // right of the screen
        assertNull(ClipRegion.toPixels(0, 48, 16, 16, 1024, 768)); // below it
        assertNull(ClipRegion.toPixels(-3, 0, 16, 16, 1024, 768));
        assertNull(ClipRegion.toPixels(1, 1, 0, 16, 1024, 768));
        assertNull(ClipRegion.toPixels(32767, 32767, 32767, 32767, 1024, 768));
        assertNull(ClipRegion.toPixels(-1, -1, 16, 16, 0, 0));
    }

    // The Java mirror of the library's encoding table, against the cases the C++ test of the
    // table reads too: encoding, width, block size -> stride, pixel byte order.
    static java.util.stream.Stream<org.junit.jupiter.params.provider.Arguments> frameLayouts()
            throws java.io.IOException {
        java.nio.file.Path file = java.nio.file.Path.of(System.getProperty("corvane.testdata"), "frame_layouts.csv");
        return java.nio.file.Files.readAllLines(file).stream()
                .filter(l -> !l.isBlank() && !l.startsWith("#"))
                .map(l -> l.trim().split("\\s*,\\s*"))
                .map(f -> org.junit.jupiter.params.provider.Arguments.of(Integer.parseInt(f[0]), Integer.parseInt(f[1]),
                        Integer.parseInt(f[2]), Integer.parseInt(f[3]), f[4]));
    }

    @ParameterizedTest(name = "encoding {0} width {1} block {2}")
    @org.junit.jupiter.params.provider.MethodSource("frameLayouts")
    void rowStridesAndPixelOrder(int encoding, int width, int block, int stride, String order) {
        assertEquals(stride, PixelLayout.stride(encoding, width, block));
        assertEquals(PixelLayout.valueOf(order), PixelLayout.forEncoding(encoding));
    }

    // outer, hole: the bands cover outer minus the hole exactly once, and nothing else
    @ParameterizedTest(name = "{0},{1} {2}x{3} around {4},{5} {6}x{7}")
    @CsvSource({
        "0, 0, 40, 30, 10, 10, 8, 6",     // inside
        "0, 0, 40, 30, -5, -5, 12, 12",   // over the top left corner
        "0, 0, 40, 30, 35, 25, 20, 20",   // over the bottom right corner
        "0, 0, 40, 30, -10, 12, 60, 4",   // a band through the whole width
        "5, 3, 20, 10, 0, 0, 40, 30",     // covers all of it
        "5, 3, 20, 10, 50, 50, 4, 4",     // outside it
        "5, 3, 20, 10, 5, 3, 20, 1",      // the top row
    })
    void bandsAroundAHoleCoverTheRestOnce(int ox, int oy, int ow, int oh, int hx, int hy, int hw, int hh) {
        Rectangle outer = new Rectangle(ox, oy, ow, oh), hole = new Rectangle(hx, hy, hw, hh);
        int[][] count = new int[80][80];
        for (Rectangle b : ViewerWindow.around(outer, hole)) {
            assertTrue(outer.contains(b), b + " outside " + outer);
            for (int y = b.y; y < b.y + b.height; y++)
                for (int x = b.x; x < b.x + b.width; x++) count[y + 20][x + 20]++;
        }
        for (int y = -20; y < 60; y++) {
            for (int x = -20; x < 60; x++) {
                int want = outer.contains(x, y) && !hole.contains(x, y) ? 1 : 0;
                assertEquals(want, count[y + 20][x + 20], "pixel " + x + "," + y);
            }
        }
    }
}
