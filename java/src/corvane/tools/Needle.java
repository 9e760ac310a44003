package corvane.tools;

import java.awt.Rectangle;
import java.awt.image.BufferedImage;
import java.io.IOException;
import java.nio.file.Path;
import javax.imageio.ImageIO;

/**
 * A reference image (PNG) looked for on the screen. Similarity at a position is 1 minus the
 * mean absolute difference of the red, green and blue samples over the needle's opaque
 * pixels (alpha of 128 or more; transparent ones are left out of the comparison), divided
 * by 255: 1.0 is identical, 0.95 allows about 13 levels of difference per sample on average.
 * With a region the needle is searched only where it lies wholly within the region grown by
 * {@link #NEAR} pixels on each side; without one, on the whole screen.
 */
final class Needle {
    static final int NEAR = 8;

    final Path path;
    final int width, height;
    private final int[] rgb;
    private final int[] opaque;  // indices of the pixels compared
    private final int[] sample;  // a spread subset of them for the coarse pass

    private Needle(Path path, BufferedImage img) {
        this.path = path;
        width = img.getWidth();
        height = img.getHeight();
        rgb = img.getRGB(0, 0, width, height, null, 0, width);
        boolean alpha = img.getColorModel().hasAlpha();
        int n = 0;
        int[] idx = new int[rgb.length];
        for (int i = 0; i < rgb.length; i++) if (!alpha || (rgb[i] >>> 24) >= 128) idx[n++] = i;
        opaque = java.util.Arrays.copyOf(idx, n);
        int step = Math.max(1, n / 256);
        int[] s = new int[(n + step - 1) / step];
        for (int i = 0, k = 0; i < n; i += step) s[k++] = opaque[i];
        sample = s;
    }

    static final int MAX_SIDE = 4096;

    static Needle load(Path p) throws ToolException {
        if (!java.nio.file.Files.isRegularFile(p) || !java.nio.file.Files.isReadable(p)) {
            throw new ToolException(Exit.USAGE, "cannot read needle " + p + ": "
                    + (java.nio.file.Files.exists(p) ? "not a readable file" : "no such file"));
        }
        BufferedImage img;
        try (javax.imageio.stream.ImageInputStream in = ImageIO.createImageInputStream(p.toFile())) {
            java.util.Iterator<javax.imageio.ImageReader> readers = in == null ? null : ImageIO.getImageReaders(in);
            if (readers == null || !readers.hasNext()) throw new ToolException(Exit.USAGE, "needle " + p + " is not a PNG image");
            javax.imageio.ImageReader r = readers.next();
            try {
                r.setInput(in);
                // The size first: a needle is a part of a screen, and a huge one would not fit memory.
                if (r.getWidth(0) > MAX_SIDE || r.getHeight(0) > MAX_SIDE) {
                    throw new ToolException(Exit.USAGE, "needle " + p + " is " + r.getWidth(0) + "x" + r.getHeight(0)
                            + ", larger than a screen (at most " + MAX_SIDE + "x" + MAX_SIDE + ")");
                }
                img = r.read(0);
            } finally {
                r.dispose();
            }
        } catch (IOException e) {
            throw new ToolException(Exit.USAGE, "cannot read needle " + p + ": " + Password.reason(e));
        }
        if (img == null) throw new ToolException(Exit.USAGE, "needle " + p + " is not a PNG image");
        Needle n = new Needle(p, img);
        if (n.opaque.length == 0) throw new ToolException(Exit.USAGE, "needle " + p + " has no opaque pixel");
        return n;
    }

    /** Best position and its similarity. */
    static final class Match {
        final int x, y;
        final double score;

        Match(int x, int y, double score) {
            this.x = x;
            this.y = y;
            this.score = score;
        }
    }

    /** The most similar position on the screen (pixels in rows of w), or null when the needle cannot fit. */
    Match find(int[] screen, int w, int h, Rectangle region) {
        int x0 = 0, y0 = 0, x1 = w - width, y1 = h - height;
        if (region != null) {
            x0 = Math.max(x0, region.x - NEAR);
            y0 = Math.max(y0, region.y - NEAR);
            x1 = Math.min(x1, region.x + region.width + NEAR - width);
            y1 = Math.min(y1, region.y + region.height + NEAR - height);
        }
        if (x1 < x0 || y1 < y0) return null;
        long positions = (long) (x1 - x0 + 1) * (y1 - y0 + 1);
        int stride = positions > 250_000 ? 2 : 1;
        // Coarse pass on a sample of the needle's pixels, then the best few in full around them.
        final int keep = 8;
        int[] bx = new int[keep], by = new int[keep];
        long[] bd = new long[keep];
        java.util.Arrays.fill(bd, Long.MAX_VALUE);
        for (int y = y0; y <= y1; y += stride)
            for (int x = x0; x <= x1; x += stride) {
                long d = distance(screen, w, x, y, sample, bd[keep - 1]);
                if (d >= bd[keep - 1]) continue;
                int k = keep - 1;
                while (k > 0 && bd[k - 1] > d) {
                    bd[k] = bd[k - 1];
                    bx[k] = bx[k - 1];
                    by[k] = by[k - 1];
                    k--;
                }
                bd[k] = d;
                bx[k] = x;
                by[k] = y;
            }
        Match best = null;
        long bestD = Long.MAX_VALUE;
        int r = stride;
        for (int k = 0; k < keep && bd[k] != Long.MAX_VALUE; k++)
            for (int y = Math.max(y0, by[k] - r); y <= Math.min(y1, by[k] + r); y++)
                for (int x = Math.max(x0, bx[k] - r); x <= Math.min(x1, bx[k] + r); x++) {
                    long d = distance(screen, w, x, y, opaque, bestD);
                    if (d < bestD) {
                        bestD = d;
                        best = new Match(x, y, 1.0 - d / (255.0 * 3 * opaque.length));
                    }
                }
        return best;
    }

    // Sum of absolute sample differences at (x, y) over the pixels listed; stops past limit.
    private long distance(int[] screen, int w, int x, int y, int[] which, long limit) {
        long d = 0;
        for (int i : which) {
            int n = rgb[i], s = screen[(y + i / width) * w + x + i % width];
            d += Math.abs((n >> 16 & 255) - (s >> 16 & 255)) + Math.abs((n >> 8 & 255) - (s >> 8 & 255))
                    + Math.abs((n & 255) - (s & 255));
            if (d >= limit) return d;
        }
        return d;
    }
}
