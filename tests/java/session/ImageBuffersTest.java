package corvane.session;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;

import java.awt.Rectangle;
import java.awt.image.BufferedImage;
import java.awt.image.DataBufferInt;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.util.Random;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * The session's images while the window paints: after every frame the front image is the
 * whole current screen (also one that missed frames while it was being painted), and an
 * image being painted never changes under the paint.
 */
class ImageBuffersTest {
    static final int W = 64, H = 48;

    private static int[] pixels(BufferedImage img) {
        return ((DataBufferInt) img.getRaster().getDataBuffer()).getData().clone();
    }

    // paint: chance in 100 that a paint starts at a frame; hold: frames a paint lasts at most
    @ParameterizedTest(name = "paints {0}% of frames, held up to {1} frames, whole frames {2}%")
    @CsvSource({"0, 0, 10", "50, 1, 10", "90, 5, 0", "30, 40, 5", "100, 3, 50"})
    void frontIsTheWholeScreenAndPaintedImagesStayPut(int paintChance, int maxHold, int wholeChance) {
        ConsoleSession s = ConsoleSession.unconnected();
        s.strideForTest = W;
        s.layoutForTest = PixelLayout.XBGR;
        s.changeResolution(W, H);
        ByteBuffer fb = s.frameBufferForTest().duplicate().order(ByteOrder.LITTLE_ENDIAN);
        int[] model = new int[W * H];
        Random rnd = new Random(paintChance * 1000 + maxHold);
        BufferedImage held = null;
        int[] heldPixels = null;
        int holdLeft = 0;
        for (int frame = 1; frame <= 300; frame++) {
            boolean whole = rnd.nextInt(100) < wholeChance;
            int n = whole ? 1 : 1 + rnd.nextInt(3);
            for (int k = 0; k < n; k++) {
                Rectangle r = whole ? new Rectangle(0, 0, W, H)
                        : new Rectangle(rnd.nextInt(W - 1), rnd.nextInt(H - 1), 1 + rnd.nextInt(20), 1 + rnd.nextInt(20));
                Rectangle c = r.intersection(new Rectangle(0, 0, W, H));
                int v = (frame * 7919 + k * 31) & 0xFFFFFF;
                for (int y = c.y; y < c.y + c.height; y++) {
                    for (int x = c.x; x < c.x + c.width; x++) {
                        fb.putInt((y * W + x) * 4, v << 8);
                        model[y * W + x] = v;
                    }
                }
                s.addChangedRect(r.x, r.y, r.width, r.height);
            }
            s.finishCallbacksForTest();

            if (held != null) {
                assertArrayEquals(heldPixels, pixels(held), "image changed while painted (frame " + frame + ")");
                if (--holdLeft <= 0) {
                    s.endPaint();
                    held = null;
                }
            }
            synchronized (s.imageLock) {
                assertNotNull(s.image());
                assertArrayEquals(model, pixels(s.image()), "front image after frame " + frame);
            }
            if (held == null && rnd.nextInt(100) < paintChance) {
                held = s.beginPaint();
                heldPixels = pixels(held);
                holdLeft = 1 + rnd.nextInt(Math.max(1, maxHold));
            }
        }
        if (held != null) s.endPaint();
    }
}
