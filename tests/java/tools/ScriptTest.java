package corvane.tools;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.awt.Rectangle;
import java.awt.image.BufferedImage;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import javax.imageio.ImageIO;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The step language's words and arguments, its refusals, and the needle's measure. */
class ScriptTest {
    @TempDir
    Path dir;

    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        "wait text \"Press <DEL> to\" 5      | wait/text/Press <DEL> to/5",
        "keys enter   # then the menu        | keys/enter",
        "type \"say \\\"hi\\\" \\\\ now\"     | type/say \"hi\" \\ now",
        "type 'a \\n b'                       | type/a \\n b",
        "wait text a#b                        | wait/text/a#b",
    })
    void words(String line, String want) throws Exception {
        assertEquals(List.of(want.split("/")), Script.words(line));
    }

    private Script.Step one(String line) throws Exception {
        Path f = dir.resolve("s.txt");
        Files.writeString(f, "# comment\n\n" + line + "\n", StandardCharsets.UTF_8);
        Script s = Script.read(f, "us", null);
        assertEquals(1, s.steps.size());
        assertEquals(3, s.steps.get(0).line);
        return s.steps.get(0);
    }

    @ParameterizedTest
    @CsvSource(delimiter = '|', nullValues = "-", value = {
        // step                                   | region       | match | timeout
        "wait image n.png                         | -            | 0.95  | -",
        "wait image n.png 10,20,30,40 0.9         | 10,20,30,40  | 0.9   | -",
        "wait image n.png 0.8 20                  | -            | 0.8   | 20",
        "wait image n.png 15                      | -            | 0.95  | 15",
        "wait image n.png 1.0                     | -            | 1.0   | -",
        "wait image n.png 2.5                     | -            | 0.95  | 2.5",
    })
    void imageArguments(String line, String region, double match, Double timeout) throws Exception {
        BufferedImage img = new BufferedImage(4, 4, BufferedImage.TYPE_INT_RGB);
        ImageIO.write(img, "png", dir.resolve("n.png").toFile());
        Script.Step s = one(line);
        assertEquals(region == null ? null : TextOptions.parseRegion(region), s.region);
        assertEquals(match, s.match, 1e-9);
        assertEquals(timeout, s.timeout);
    }

    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        "wait text                     | wait text REGEX",
        "wait text a b c               | quote a pattern",
        "wait text \"(a\"              | bad pattern",
        "wait image missing.png        | cannot read needle",
        "wait image huge.png           | larger than a screen",
        "wait still x                  | must be a number",
        "wait sound x                  | wait text, wait image or wait still",
        "power reboot                  | power on, off, soft-off or reset",
        "keys                          | keys COMBO",
        "screenshot shot.gif           | the image format follows the extension",
        "type \"unterminated           | unterminated",
        "frobnicate                    | unknown step 'frobnicate'",
    })
    void refused(String line, String why) throws Exception {
        // A PNG header announcing 100000 x 100000 pixels over almost no data.
        java.io.ByteArrayOutputStream png = new java.io.ByteArrayOutputStream();
        png.writeBytes(new byte[] {(byte) 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'});
        java.nio.ByteBuffer ihdr = java.nio.ByteBuffer.allocate(17).put("IHDR".getBytes(StandardCharsets.US_ASCII))
                .putInt(100000).putInt(100000).put((byte) 8).put((byte) 2).put((byte) 0).put((byte) 0).put((byte) 0);
        java.util.zip.CRC32 crc = new java.util.zip.CRC32();
        crc.update(ihdr.array());
        png.writeBytes(java.nio.ByteBuffer.allocate(4).putInt(13).array());
        png.writeBytes(ihdr.array());
        png.writeBytes(java.nio.ByteBuffer.allocate(4).putInt((int) crc.getValue()).array());
        Files.write(dir.resolve("huge.png"), png.toByteArray());
        ToolException e = assertThrows(ToolException.class, () -> one(line));
        assertEquals(Exit.USAGE, e.status);
        assertTrue(e.getMessage().contains("line 3: ") && e.getMessage().contains(why), e.getMessage());
    }

    @Test
    void needleMeasure() throws Exception {
        // A screen of noise with the needle's pattern at (30, 12); the needle's corner pixel is
        // transparent and differs from the screen there.
        int w = 80, h = 40;
        int[] screen = new int[w * h];
        java.util.Random r = new java.util.Random(7);
        for (int i = 0; i < screen.length; i++) screen[i] = r.nextInt(0x1000000);
        BufferedImage n = new BufferedImage(10, 6, BufferedImage.TYPE_INT_ARGB);
        for (int y = 0; y < 6; y++)
            for (int x = 0; x < 10; x++) n.setRGB(x, y, 0xFF000000 | screen[(12 + y) * w + 30 + x]);
        n.setRGB(0, 0, 0x00FFFFFF);
        Path p = dir.resolve("needle.png");
        ImageIO.write(n, "png", p.toFile());
        Needle needle = Needle.load(p);

        Needle.Match m = needle.find(screen, w, h, null);
        assertNotNull(m);
        assertEquals(30, m.x);
        assertEquals(12, m.y);
        assertEquals(1.0, m.score, 1e-9);
        Needle.Match near = needle.find(screen, w, h, new Rectangle(33, 14, 10, 6));
        assertEquals(30, near.x, "searched up to 8 pixels beyond the region");
        Needle.Match elsewhere = needle.find(screen, w, h, new Rectangle(60, 0, 20, 40));
        assertTrue(elsewhere == null || elsewhere.score < 0.8, "not found outside its region");
        assertNull(needle.find(screen, w, h, new Rectangle(0, 0, 1, 1)), "a region the needle cannot fit in, even grown by 8");
        // The measure: every sample 51 levels off gives 1 - 51/255.
        BufferedImage grey = new BufferedImage(4, 4, BufferedImage.TYPE_INT_RGB);
        for (int y = 0; y < 4; y++) for (int x = 0; x < 4; x++) grey.setRGB(x, y, 0x646464);
        Path g = dir.resolve("grey.png");
        ImageIO.write(grey, "png", g.toFile());
        int[] flat = new int[8 * 8];
        java.util.Arrays.fill(flat, 0x979797);
        assertEquals(1.0 - 51.0 / 255, Needle.load(g).find(flat, 8, 8, null).score, 1e-9);
    }
}
