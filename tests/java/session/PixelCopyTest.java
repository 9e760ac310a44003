package corvane.session;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.nio.ByteBuffer;
import java.util.Arrays;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

class PixelCopyTest {
    private static final int W = 10, H = 6, STRIDE = 16;
    private static final int UNTOUCHED = 0x7F7F7F;

    private static int colour(int x, int y) {
        return (x * 20) << 16 | (y * 40) << 8 | (x + y * 16);
    }

    /** A frame buffer of STRIDE x H pixels in the given layout, with colour(x, y) everywhere. */
    private static ByteBuffer frame(PixelLayout layout, int rows) {
        ByteBuffer b = ByteBuffer.allocateDirect(STRIDE * rows * 4);
        for (int y = 0; y < rows; y++) {
            for (int x = 0; x < STRIDE; x++) {
                int c = colour(x, y), p = (y * STRIDE + x) * 4;
                byte r = (byte) (c >> 16), g = (byte) (c >> 8), bl = (byte) c;
                if (layout == PixelLayout.XBGR) {
                    b.put(p, (byte) 0x55).put(p + 1, bl).put(p + 2, g).put(p + 3, r);
                } else {
                    b.put(p, bl).put(p + 1, g).put(p + 2, r).put(p + 3, (byte) 0);
                }
            }
        }
        return b;
    }

    /** The library's row copy, or the plain Java one. */
    private static PixelCopy copier(ByteBuffer f, boolean nativeRows) {
        PixelCopy c = new PixelCopy(f, nativeRows);
        assertEquals(nativeRows, c.usesNative(), "row copy in use");
        return c;
    }

    static java.util.stream.Stream<Arguments> layoutsAndPaths() {
        return java.util.stream.Stream.of(PixelLayout.values())
                .flatMap(l -> java.util.stream.Stream.of(Arguments.of(l, true), Arguments.of(l, false)));
    }

    private static int[] image() {
        int[] a = new int[W * H];
        Arrays.fill(a, UNTOUCHED);
        return a;
    }

    @ParameterizedTest
    @MethodSource("layoutsAndPaths")
    void copiesOnlyTheRegionWithTheRightByteOrder(PixelLayout layout, boolean nativeRows) {
        int[] img = image();
        copier(frame(layout, H), nativeRows).copy(STRIDE, layout, 2, 1, 3, 2, img, W, H);
        for (int y = 0; y < H; y++) {
            for (int x = 0; x < W; x++) {
                boolean inside = x >= 2 && x < 5 && y >= 1 && y < 3;
                assertEquals(inside ? colour(x, y) : UNTOUCHED, img[y * W + x], "pixel " + x + "," + y);
            }
        }
    }

    @ParameterizedTest
    @ValueSource(booleans = {true, false})
    void layoutsDifferInTheirBytes(boolean nativeRows) {
        // The same bytes read in the other layout give other colours: the order matters.
        int[] a = image(), b = image();
        ByteBuffer f = frame(PixelLayout.XBGR, H);
        copier(f, nativeRows).copy(STRIDE, PixelLayout.XBGR, 0, 0, W, H, a, W, H);
        copier(f, nativeRows).copy(STRIDE, PixelLayout.BGRX, 0, 0, W, H, b, W, H);
        int c = colour(3, 2), r = c >> 16 & 0xFF, g = c >> 8 & 0xFF, bl = c & 0xFF;
        assertEquals(c, a[2 * W + 3]);
        // Bytes 0x55, blue, green, red read as blue, green, red, 0.
        assertEquals(g << 16 | bl << 8 | 0x55, b[2 * W + 3]);
        assertEquals(true, r != 0x55);
    }

    @ParameterizedTest
    @ValueSource(booleans = {true, false})
    void clipsToTheImageAndToTheBuffer(boolean nativeRows) {
        int[] img = image();
        // A region running off the image on the right and bottom.
        copier(frame(PixelLayout.XBGR, H), nativeRows).copy(STRIDE, PixelLayout.XBGR, 8, 4, 16, 16, img, W, H);
        assertEquals(colour(9, 5), img[5 * W + 9]);
        assertEquals(UNTOUCHED, img[3 * W + 9]);
        // A buffer with fewer rows than the image: the missing rows stay as they were.
        int[] img2 = image();
        copier(frame(PixelLayout.XBGR, 3), nativeRows).copy(STRIDE, PixelLayout.XBGR, 0, 0, W, H, img2, W, H);
        assertEquals(colour(4, 2), img2[2 * W + 4]);
        assertEquals(UNTOUCHED, img2[3 * W + 4]);
        // Negative origin and a stride narrower than the region copy nothing wrong.
        int[] img3 = image();
        copier(frame(PixelLayout.XBGR, H), nativeRows).copy(STRIDE, PixelLayout.XBGR, -2, -2, 4, 4, img3, W, H);
        assertEquals(colour(1, 1), img3[W + 1]);
        assertEquals(UNTOUCHED, img3[2 * W + 2]);
        int[] img4 = image();
        copier(frame(PixelLayout.XBGR, H), nativeRows).copy(4, PixelLayout.XBGR, 0, 0, W, H, img4, W, H);
        assertEquals(UNTOUCHED, img4[0]);
    }

    @Test
    void bothPathsAgreeOnEveryRectangle() {
        // Unpadded and padded frames, whole and cut buffers, rectangles at and past every edge.
        int[][] rects = {
            {0, 0, W, H}, {0, 0, 1, 1}, {W - 1, H - 1, 1, 1}, {3, 0, W, 2}, {0, 4, W, 9}, {-3, -1, 5, 3},
            {7, 2, 0, 4}, {2, 2, -1, 3}, {0, 0, 16, 16}, {W, 0, 1, 1}, {0, H, 1, 1},
        };
        for (int stride : new int[] {W, STRIDE}) {
            for (int rows : new int[] {H, 4, 1}) {
                ByteBuffer f = ByteBuffer.allocateDirect(stride * rows * 4 + 8); // a partial row past the end
                for (int i = 0; i < f.capacity(); i++) f.put(i, (byte) (i * 37 + 11));
                for (PixelLayout layout : PixelLayout.values()) {
                    for (int[] r : rects) {
                        int[] a = image(), b = image();
                        copier(f, true).copy(stride, layout, r[0], r[1], r[2], r[3], a, W, H);
                        copier(f, false).copy(stride, layout, r[0], r[1], r[2], r[3], b, W, H);
                        org.junit.jupiter.api.Assertions.assertArrayEquals(b, a,
                                "stride " + stride + ", rows " + rows + ", " + layout + ", " + Arrays.toString(r));
                    }
                }
            }
        }
    }

    @Test
    void cursorRecordIsReadWithinItsBuffer() {
        ByteBuffer b = ByteBuffer.allocateDirect(CursorRecord.HEADER + 2 * 1 * 4);
        b.putInt(0, 1).putInt(4, 100).putInt(8, 50).putInt(12, 2).putInt(16, 1);
        b.put(20, (byte) 9).put(21, (byte) 0x10).put(22, (byte) 0x20).put(23, (byte) 0x30);
        b.put(24, (byte) 9).put(25, (byte) 0xFF).put(26, (byte) 0).put(27, (byte) 0);
        CursorRecord r = CursorRecord.read(b, PixelLayout.XBGR);
        assertEquals(true, r.visible());
        assertEquals(100, r.x);
        assertEquals(50, r.y);
        assertEquals(0x302010, r.image[0]);
        assertEquals(0x0000FF, r.image[1]);
        // A header claiming more pixels than the buffer holds gives no image.
        b.putInt(12, 64).putInt(16, 64);
        assertEquals(false, CursorRecord.read(b, PixelLayout.XBGR).visible());
        b.putInt(12, -1).putInt(16, -1);
        assertEquals(false, CursorRecord.read(b, PixelLayout.XBGR).visible());
        // State 0: nothing to show.
        b.putInt(0, 0).putInt(12, 2).putInt(16, 1);
        assertEquals(false, CursorRecord.read(b, PixelLayout.XBGR).visible());
        assertEquals(false, CursorRecord.read(ByteBuffer.allocate(8), PixelLayout.XBGR).visible());
    }
}
