package corvane.tools;

import corvane.session.ScreenText;
import java.awt.image.BufferedImage;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.AtomicMoveNotSupportedException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.attribute.PosixFilePermissions;

/** What a failed wait or script step leaves behind: the screen's text and a screenshot. */
final class Artifacts {
    private Artifacts() {}

    /**
     * Prints the screen's last text on standard error and, where asked, writes it and a
     * screenshot: into dir as PREFIX-text.txt and PREFIX-screen.png, and to shot.
     */
    static void reportFailure(Session s, Path dir, Path shot, String prefix) {
        ScreenText t = ScreenText.read(s.console, null, ScreenText.AUTO);
        System.out.flush();
        System.err.println("screen text (" + t.source + "):");
        System.err.print(t.text());
        BufferedImage img = s.console.snapshot();
        try {
            if (dir != null) {
                writeText(dir.resolve(prefix + "-text.txt"), t.text());
                if (img != null) OutputFile.writeImage(img, "png", dir.resolve(prefix + "-screen.png"));
                System.err.println("screen text and screenshot in " + dir);
            }
            if (shot != null && img != null) {
                OutputFile.writeImage(img, OutputFile.imageFormat(shot), shot);
                System.err.println("screenshot: " + shot);
            }
        } catch (IOException | ToolException e) {
            System.err.println("corvane: cannot save the failure's screen: " + e.getMessage());
        }
    }

    /** Writes text (UTF-8) as a whole, 0600, through a private temporary file. */
    static void writeText(Path p, String text) throws IOException {
        Path abs = p.toAbsolutePath();
        Path tmp = Files.createTempFile(abs.getParent(), ".corvane-", ".part",
                PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rw-------")));
        try {
            Files.write(tmp, text.getBytes(StandardCharsets.UTF_8));
            try {
                Files.move(tmp, abs, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
            } catch (AtomicMoveNotSupportedException e) {
                Files.move(tmp, abs, StandardCopyOption.REPLACE_EXISTING);
            }
        } finally {
            Files.deleteIfExists(tmp);
        }
    }
}
