package corvane.viewer;

import java.awt.Rectangle;
import java.awt.Robot;
import java.awt.Toolkit;
import java.awt.image.BufferedImage;
import java.io.BufferedInputStream;
import java.io.DataInputStream;
import java.io.File;
import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.util.HashSet;
import java.util.Locale;
import java.util.Set;
import javax.imageio.ImageIO;

/**
 * Image checks for the end-to-end scripts (PNG and binary PPM):
 *   compare A B TOL MINFRAC      same size; MINFRAC of the pixels within TOL per channel
 *   find SCREEN SOURCE TOL MINFRAC   SOURCE shown 1:1 somewhere in SCREEN; prints "at X Y"
 *   grab OUT.png                 the whole X screen through a Robot
 *   notblank IMG                 more than a handful of colours
 *   pixel IMG X Y                prints the colour as RRGGBB
 * Exit 0 when the check holds, 1 when not, 2 on a usage or file error.
 */
public final class ImageCheck {
    private ImageCheck() {}

    static BufferedImage read(String path) throws IOException {
        try (InputStream in = new BufferedInputStream(new FileInputStream(path))) {
            in.mark(2);
            if (in.read() == 'P' && in.read() == '6') return readPpm(new DataInputStream(in));
        }
        BufferedImage img = ImageIO.read(new File(path));
        if (img == null) throw new IOException("not an image: " + path);
        return img;
    }

    private static String token(DataInputStream in) throws IOException {
        StringBuilder sb = new StringBuilder();
        int c;
        while ((c = in.read()) != -1) {
            if (c == '#') {
                while ((c = in.read()) != -1 && c != '\n') {}
                continue;
            }
            if (Character.isWhitespace(c)) {
                if (sb.length() > 0) break;
                continue;
            }
            sb.append((char) c);
        }
        return sb.toString();
    }

    private static BufferedImage readPpm(DataInputStream in) throws IOException {
        int w = Integer.parseInt(token(in)), h = Integer.parseInt(token(in)), max = Integer.parseInt(token(in));
        if (max != 255) throw new IOException("only 8-bit PPM");
        byte[] px = new byte[w * h * 3];
        in.readFully(px);
        BufferedImage img = new BufferedImage(w, h, BufferedImage.TYPE_INT_RGB);
        for (int i = 0; i < w * h; i++) {
            img.setRGB(i % w, i / w, (px[3 * i] & 0xFF) << 16 | (px[3 * i + 1] & 0xFF) << 8 | (px[3 * i + 2] & 0xFF));
        }
        return img;
    }

    static int diff(int a, int b) {
        int d = 0;
        for (int s = 0; s <= 16; s += 8) d = Math.max(d, Math.abs((a >> s & 0xFF) - (b >> s & 0xFF)));
        return d;
    }

    /** Fraction of SOURCE pixels within tol at offset (ox, oy) of screen, sampled every step pixels. */
    static double match(BufferedImage screen, BufferedImage src, int ox, int oy, int tol, int step) {
        int n = 0, ok = 0;
        for (int y = 0; y < src.getHeight(); y += step) {
            for (int x = 0; x < src.getWidth(); x += step) {
                n++;
                int sx = ox + x, sy = oy + y;
                if (sx < 0 || sy < 0 || sx >= screen.getWidth() || sy >= screen.getHeight()) continue;
                if (diff(screen.getRGB(sx, sy) & 0xFFFFFF, src.getRGB(x, y) & 0xFFFFFF) <= tol) ok++;
            }
        }
        return n == 0 ? 0 : (double) ok / n;
    }

    static int[] pixels(BufferedImage img) {
        int[] p = img.getRGB(0, 0, img.getWidth(), img.getHeight(), null, 0, img.getWidth());
        int[] r = new int[p.length + 1];
        System.arraycopy(p, 0, r, 1, p.length);
        r[0] = img.getWidth();
        return r;
    }

    static boolean same(int[] a, int[] b, int tol) {
        if (a.length != b.length || a[0] != b[0]) return false;
        for (int i = 1; i < a.length; i++) {
            if (diff(a[i] & 0xFFFFFF, b[i] & 0xFFFFFF) > tol) return false;
        }
        return true;
    }

    public static void main(String[] a) throws Exception {
        try {
            System.exit(run(a));
        } catch (IOException | RuntimeException e) {
            System.err.println("imagecheck: " + e);
            System.exit(2);
        }
    }

    static int run(String[] a) throws Exception {
        switch (a.length > 0 ? a[0] : "") {
            case "compare": {
                BufferedImage x = read(a[1]), y = read(a[2]);
                int tol = Integer.parseInt(a[3]);
                double min = Double.parseDouble(a[4]);
                if (x.getWidth() != y.getWidth() || x.getHeight() != y.getHeight()) {
                    System.out.printf("size differs: %dx%d vs %dx%d%n", x.getWidth(), x.getHeight(), y.getWidth(), y.getHeight());
                    return 1;
                }
                double f = match(x, y, 0, 0, tol, 1);
                System.out.printf(Locale.ROOT, "match %.4f of pixels within %d%n", f, tol);
                return f >= min ? 0 : 1;
            }
            case "find": {
                BufferedImage screen = read(a[1]), src = read(a[2]);
                int tol = Integer.parseInt(a[3]);
                double min = Double.parseDouble(a[4]);
                double best = -1;
                int bx = 0, by = 0;
                int maxX = screen.getWidth() - src.getWidth(), maxY = screen.getHeight() - src.getHeight();
                for (int oy = 0; oy <= Math.max(0, maxY); oy++) {
                    for (int ox = 0; ox <= Math.max(0, maxX); ox++) {
                        double f = match(screen, src, ox, oy, tol, 29);
                        if (f > best) {
                            best = f;
                            bx = ox;
                            by = oy;
                        }
                    }
                }
                double full = match(screen, src, bx, by, tol, 1);
                System.out.printf(Locale.ROOT, "at %d %d match %.4f%n", bx, by, full);
                return full >= min ? 0 : 1;
            }
            case "sequence": {
                // Every image of DIR (sorted) equals a dump PREFIXn.ppm, with n not decreasing.
                File[] shots = new File(a[1]).listFiles((d, n) -> n.endsWith(".png"));
                String prefix = a[3];
                int tol = Integer.parseInt(a[4]);
                File[] dumps = new File(a[2]).listFiles((d, n) -> n.startsWith(prefix) && n.endsWith(".ppm"));
                if (shots == null || dumps == null || shots.length == 0 || dumps.length == 0) {
                    System.out.println("nothing to compare");
                    return 1;
                }
                java.util.Arrays.sort(shots);
                java.util.Arrays.sort(dumps, java.util.Comparator.comparingLong(
                        f -> Long.parseLong(f.getName().substring(prefix.length(), f.getName().length() - 4))));
                int j = 0, first = -1;
                for (File shot : shots) {
                    int[] x = pixels(read(shot.getPath()));
                    while (j < dumps.length && !same(x, pixels(read(dumps[j].getPath())), tol)) j++;
                    if (j == dumps.length) {
                        System.out.println(shot.getName() + " matches no later dump frame");
                        return 1;
                    }
                    if (first < 0) first = j;
                }
                System.out.printf("%d frames match dump frames %s to %s%n", shots.length, dumps[first].getName(),
                        dumps[j].getName());
                return 0;
            }
            case "grab": {
                Rectangle r = new Rectangle(Toolkit.getDefaultToolkit().getScreenSize());
                ImageIO.write(new Robot().createScreenCapture(r), "png", new File(a[1]));
                return 0;
            }
            case "notblank": {
                BufferedImage x = read(a[1]);
                Set<Integer> colours = new HashSet<>();
                for (int y = 0; y < x.getHeight(); y += 3) {
                    for (int xx = 0; xx < x.getWidth(); xx += 3) colours.add(x.getRGB(xx, y) & 0xFFFFFF);
                }
                System.out.println(colours.size() + " colours");
                return colours.size() > 8 ? 0 : 1;
            }
            case "count": {
                // count IMG X Y W H RRGGBB: pixels of exactly that colour in the rectangle.
                BufferedImage x = read(a[1]);
                int x0 = Integer.parseInt(a[2]), y0 = Integer.parseInt(a[3]);
                int w = Integer.parseInt(a[4]), h = Integer.parseInt(a[5]), want = Integer.parseInt(a[6], 16);
                int n = 0;
                for (int y = Math.max(0, y0); y < Math.min(x.getHeight(), y0 + h); y++) {
                    for (int xx = Math.max(0, x0); xx < Math.min(x.getWidth(), x0 + w); xx++) {
                        if ((x.getRGB(xx, y) & 0xFFFFFF) == want) n++;
                    }
                }
                System.out.println(n);
                return n > 0 ? 0 : 1;
            }
            case "pixel": {
                BufferedImage x = read(a[1]);
                System.out.printf("%06X%n", x.getRGB(Integer.parseInt(a[2]), Integer.parseInt(a[3])) & 0xFFFFFF);
                return 0;
            }
            default:
                System.err.println("usage: ImageCheck compare|find|grab|notblank|pixel ...");
                return 2;
        }
    }
}
