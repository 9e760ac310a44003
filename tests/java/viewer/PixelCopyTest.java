package corvane.viewer;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.nio.ByteBuffer;
import java.util.Arrays;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.EnumSource;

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

    private static int[] image() {
        int[] a = new int[W * H];
        Arrays.fill(a, UNTOUCHED);
        return a;
    }

    @ParameterizedTest
    @EnumSource(PixelLayout.class)
    void copiesOnlyTheRegionWithTheRightByteOrder(PixelLayout layout) {
        int[] img = image();
        new PixelCopy(frame(layout, H)).copy(STRIDE, layout, 2, 1, 3, 2, img, W, H);
        for (int y = 0; y < H; y++) {
            for (int x = 0; x < W; x++) {
                boolean inside = x >= 2 && x < 5 && y >= 1 && y < 3;
                assertEquals(inside ? colour(x, y) : UNTOUCHED, img[y * W + x], "pixel " + x + "," + y);
            }
        }
    }

    @Test
    void layoutsDifferInTheirBytes() {
        // The same bytes read in the other layout give other colours: the order matters.
        int[] a = image(), b = image();
        ByteBuffer f = frame(PixelLayout.XBGR, H);
        new PixelCopy(f).copy(STRIDE, PixelLayout.XBGR, 0, 0, W, H, a, W, H);
        new PixelCopy(f).copy(STRIDE, PixelLayout.BGRX, 0, 0, W, H, b, W, H);
        int c = colour(3, 2), r = c >> 16 & 0xFF, g = c >> 8 & 0xFF, bl = c & 0xFF;
        assertEquals(c, a[2 * W + 3]);
        // Bytes 0x55, blue, green, red read as blue, green, red, 0.
        assertEquals(g << 16 | bl << 8 | 0x55, b[2 * W + 3]);
        assertEquals(true, r != 0x55);
    }

    @Test
    void clipsToTheImageAndToTheBuffer() {
        int[] img = image();
        // A region running off the image on the right and bottom.
        new PixelCopy(frame(PixelLayout.XBGR, H)).copy(STRIDE, PixelLayout.XBGR, 8, 4, 16, 16, img, W, H);
        assertEquals(colour(9, 5), img[5 * W + 9]);
        assertEquals(UNTOUCHED, img[3 * W + 9]);
        // A buffer with fewer rows than the image: the missing rows stay as they were.
        int[] img2 = image();
        new PixelCopy(frame(PixelLayout.XBGR, 3)).copy(STRIDE, PixelLayout.XBGR, 0, 0, W, H, img2, W, H);
        assertEquals(colour(4, 2), img2[2 * W + 4]);
        assertEquals(UNTOUCHED, img2[3 * W + 4]);
        // Negative origin and a stride narrower than the region copy nothing wrong.
        int[] img3 = image();
        new PixelCopy(frame(PixelLayout.XBGR, H)).copy(STRIDE, PixelLayout.XBGR, -2, -2, 4, 4, img3, W, H);
        assertEquals(colour(1, 1), img3[W + 1]);
        assertEquals(UNTOUCHED, img3[2 * W + 2]);
        int[] img4 = image();
        new PixelCopy(frame(PixelLayout.XBGR, H)).copy(4, PixelLayout.XBGR, 0, 0, W, H, img4, W, H);
        assertEquals(UNTOUCHED, img4[0]);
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
