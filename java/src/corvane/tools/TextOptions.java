package corvane.tools;

import corvane.session.ScreenText;
import java.awt.Rectangle;

/** The text commands' options and output: a region, an engine, the screen's text as JSON. */
final class TextOptions {
    private TextOptions() {}

    /** {"source": ..., "lines": [{"x", "y", "width", "height", "confidence", "text"}, ...]}; empty lines left out. */
    static String json(ScreenText t) {
        StringBuilder sb = new StringBuilder("{\"source\": ").append(Fleet.quote(t.source)).append(", \"lines\": [");
        boolean first = true;
        for (ScreenText.Line l : t.lines) {
            if (l.text.isEmpty()) continue;
            sb.append(first ? "\n  " : ",\n  ");
            first = false;
            sb.append("{\"x\": ").append(l.x).append(", \"y\": ").append(l.y).append(", \"width\": ").append(l.width)
                    .append(", \"height\": ").append(l.height).append(", \"confidence\": ")
                    .append(String.format(java.util.Locale.ROOT, "%.3f", l.confidence)).append(", \"text\": ")
                    .append(Fleet.quote(l.text)).append('}');
        }
        return sb.append(first ? "]}" : "\n]}").toString();
    }

    /** Parses X,Y,W,H (remote pixels, W and H at least 1). */
    static Rectangle parseRegion(String s) throws ToolException {
        String[] p = s.split(",");
        if (p.length != 4) throw new ToolException(Exit.USAGE, "a region is X,Y,W,H in remote pixels, not '" + s + "'");
        int[] v = new int[4];
        try {
            for (int i = 0; i < 4; i++) v[i] = Integer.parseInt(p[i].strip());
        } catch (NumberFormatException e) {
            throw new ToolException(Exit.USAGE, "a region is X,Y,W,H in remote pixels, not '" + s + "'");
        }
        if (v[0] < 0 || v[1] < 0 || v[2] < 1 || v[3] < 1)
            throw new ToolException(Exit.USAGE, "region " + s + ": X and Y from 0, W and H at least 1");
        return new Rectangle(v[0], v[1], v[2], v[3]);
    }

    static int parseEngine(String s) throws ToolException {
        switch (s) {
        case "auto": return ScreenText.AUTO;
        case "glyphs": return ScreenText.GLYPHS;
        case "ocr": return ScreenText.OCR;
        default: throw new ToolException(Exit.USAGE, "--engine: auto, glyphs or ocr, not " + s);
        }
    }
}
