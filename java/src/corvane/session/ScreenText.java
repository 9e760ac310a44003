package corvane.session;

import corvane.jni.TextNatives;
import java.awt.Rectangle;
import java.awt.image.BufferedImage;
import java.awt.image.DataBufferInt;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;

/**
 * The text a console screen shows, in screen order: exact from a text screen's character
 * codes, recognised (cell glyphs, or OCR for text off a cell grid) on graphic screens.
 * {@code ScreenText.read(session, null, ScreenText.AUTO).text()} is the whole screen's text.
 */
public final class ScreenText {
    public static final int AUTO = 0, GLYPHS = 1, OCR = 2;

    /** One line: its box in remote pixels, a confidence from 0 to 1 (1 when exact), the text. */
    public static final class Line {
        public final int x, y, width, height;
        public final float confidence;
        public final String text;

        Line(int x, int y, int width, int height, float confidence, String text) {
            this.x = x;
            this.y = y;
            this.width = width;
            this.height = height;
            this.confidence = confidence;
            this.text = text;
        }
    }

    /** "cells" (exact), "glyphs", "ocr", or "none" when there was no screen. */
    public final String source;
    public final List<Line> lines;

    private ScreenText(String source, List<Line> lines) {
        this.source = source;
        this.lines = Collections.unmodifiableList(lines);
    }

    /** The lines, each ended by a newline; trailing empty lines dropped. */
    public String text() {
        int last = lines.size();
        while (last > 0 && lines.get(last - 1).text.isEmpty()) last--;
        StringBuilder sb = new StringBuilder();
        for (int i = 0; i < last; i++) sb.append(lines.get(i).text).append('\n');
        return sb.toString();
    }

    public boolean exact() {
        return source.equals("cells");
    }

    /**
     * The text of the session's current screen, or of a region of it (null: all of it). On a
     * text screen this costs microseconds; recognition of a 1080p frame some tens of ms.
     */
    public static ScreenText read(ConsoleSession s, Rectangle region, int engine) {
        Rectangle r = region != null ? region : new Rectangle(0, 0, 0, 0);
        if (s.encoding() == 97) {
            String[] cells = TextNatives.readCells(s.width(), s.height(), r.x, r.y, r.width, r.height);
            if (cells != null) return parse(cells);
        }
        BufferedImage img = s.snapshot();
        if (img == null) return new ScreenText("none", new ArrayList<>());
        return read(img, region, engine);
    }

    /** Recognised text of an image (TYPE_INT_RGB or any other, converted). */
    public static ScreenText read(BufferedImage img, Rectangle region, int engine) {
        Rectangle r = region != null ? region : new Rectangle(0, 0, 0, 0);
        int w = img.getWidth(), h = img.getHeight();
        int[] px;
        if (img.getType() == BufferedImage.TYPE_INT_RGB && img.getRaster().getDataBuffer() instanceof DataBufferInt
                && ((DataBufferInt) img.getRaster().getDataBuffer()).getData().length == w * h) {
            px = ((DataBufferInt) img.getRaster().getDataBuffer()).getData();
        } else {
            px = img.getRGB(0, 0, w, h, null, 0, w);
        }
        String[] out = TextNatives.recognise(px, w, h, r.x, r.y, r.width, r.height, engine);
        return out == null ? new ScreenText("none", new ArrayList<>()) : parse(out);
    }

    static ScreenText parse(String[] raw) {
        String source = raw[0].split(" ", 2)[0];
        List<Line> lines = new ArrayList<>();
        for (int i = 1; i < raw.length; i++) {
            String[] f = raw[i].split(" ", 6);
            lines.add(new Line(Integer.parseInt(f[0]), Integer.parseInt(f[1]), Integer.parseInt(f[2]), Integer.parseInt(f[3]),
                    Float.parseFloat(f[4]), f.length > 5 ? f[5] : ""));
        }
        return new ScreenText(source, lines);
    }
}
