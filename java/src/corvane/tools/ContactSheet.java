package corvane.tools;

import java.awt.Color;
import java.awt.Font;
import java.awt.FontMetrics;
import java.awt.Graphics2D;
import java.awt.RenderingHints;
import java.awt.image.BufferedImage;
import java.io.IOException;
import java.util.List;
import javax.imageio.ImageIO;

/** One image with a labelled thumbnail per BMC; failed BMCs get a grey tile with the reason. */
final class ContactSheet {
    static final int THUMB_W = 320;
    static final int THUMB_H = 240;
    static final int LABEL_H = 36;
    static final int GAP = 8;

    private ContactSheet() {}

    static BufferedImage draw(List<Fleet.Result> results) {
        int n = results.size();
        int cols = Math.min(5, Math.max(1, (int) Math.ceil(Math.sqrt(n))));
        int rows = (n + cols - 1) / cols;
        int cellW = THUMB_W + GAP, cellH = THUMB_H + LABEL_H + GAP;
        BufferedImage sheet = new BufferedImage(cols * cellW + GAP, rows * cellH + GAP, BufferedImage.TYPE_INT_RGB);
        Graphics2D g = sheet.createGraphics();
        g.setRenderingHint(RenderingHints.KEY_INTERPOLATION, RenderingHints.VALUE_INTERPOLATION_BILINEAR);
        g.setRenderingHint(RenderingHints.KEY_TEXT_ANTIALIASING, RenderingHints.VALUE_TEXT_ANTIALIAS_ON);
        g.setColor(new Color(0x20, 0x20, 0x20));
        g.fillRect(0, 0, sheet.getWidth(), sheet.getHeight());
        g.setFont(new Font(Font.SANS_SERIF, Font.PLAIN, 13));
        for (int i = 0; i < n; i++) {
            Fleet.Result r = results.get(i);
            int x = GAP + (i % cols) * cellW, y = GAP + (i / cols) * cellH;
            BufferedImage shot = null;
            if (r.ok() && r.file != null) {
                try {
                    shot = ImageIO.read(r.file.toFile());
                } catch (IOException e) {
                    shot = null;
                }
            }
            if (shot != null) {
                double scale = Math.min((double) THUMB_W / shot.getWidth(), (double) THUMB_H / shot.getHeight());
                int w = Math.max(1, (int) Math.round(shot.getWidth() * scale)), h = Math.max(1, (int) Math.round(shot.getHeight() * scale));
                g.drawImage(shot, x + (THUMB_W - w) / 2, y + (THUMB_H - h) / 2, w, h, null);
            } else {
                g.setColor(new Color(0x60, 0x60, 0x60));
                g.fillRect(x, y, THUMB_W, THUMB_H);
            }
            g.setColor(r.ok() ? Color.WHITE : new Color(0xff, 0x80, 0x80));
            FontMetrics fm = g.getFontMetrics();
            g.drawString(clip(r.label, fm, THUMB_W), x, y + THUMB_H + fm.getAscent() + 2);
            if (!r.ok()) g.drawString(clip("failed: " + r.message, fm, THUMB_W), x, y + THUMB_H + 2 * fm.getHeight());
        }
        g.dispose();
        return sheet;
    }

    private static String clip(String s, FontMetrics fm, int width) {
        if (fm.stringWidth(s) <= width) return s;
        while (s.length() > 1 && fm.stringWidth(s + "...") > width) s = s.substring(0, s.length() - 1);
        return s + "...";
    }
}
