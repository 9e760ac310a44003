package corvane.tools;

import java.awt.image.BufferedImage;
import java.io.IOException;
import java.io.OutputStream;
import java.nio.channels.FileChannel;
import java.nio.file.AtomicMoveNotSupportedException;
import java.nio.file.LinkOption;
import java.nio.file.StandardOpenOption;
import java.util.Set;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.Locale;
import javax.imageio.ImageIO;

/**
 * Files the tools write show the console, so only their owner may read them (0600). Each is
 * checked before any connection, and written whole or not at all.
 */
final class OutputFile {
    private OutputFile() {}

    /** The image format a file name asks for: png or jpeg; anything else is refused. */
    static String imageFormat(Path p) throws ToolException {
        String name = p.getFileName() == null ? "" : p.getFileName().toString().toLowerCase(Locale.ROOT);
        if (name.endsWith(".png")) return "png";
        if (name.endsWith(".jpg") || name.endsWith(".jpeg")) return "jpeg";
        int dot = name.lastIndexOf('.');
        throw new ToolException(Exit.USAGE, "cannot save " + p + " as "
                + (dot < 0 ? "a file without extension" : "'" + name.substring(dot) + "'")
                + ": the image format follows the extension, .png or .jpg");
    }

    /** Fails with the reason unless a file can be created (or replaced) at p. */
    static void checkWritable(Path p, boolean devicesToo) throws ToolException {
        Path abs = p.toAbsolutePath();
        if (Files.isSymbolicLink(abs)) {
            throw new ToolException(Exit.USAGE, "cannot write " + p + ": it is a symbolic link; give the real path");
        }
        checkOwner(abs, p);
        if (Files.isDirectory(abs)) throw new ToolException(Exit.USAGE, "cannot write " + p + ": it is a directory");
        if (!devicesToo && Files.exists(abs) && !Files.isRegularFile(abs)) {
            throw new ToolException(Exit.USAGE, "cannot write " + p + ": not a regular file");
        }
        if (Files.exists(abs) && !Files.isWritable(abs)) throw new ToolException(Exit.USAGE, "cannot write " + p + ": permission denied");
        checkDirectory(abs.getParent(), p);
    }

    /** Fails unless p, when it exists, is ours: another user's file is never replaced or taken. */
    static void checkOwner(Path abs, Path shownFor) throws ToolException {
        if (ownedByOther(abs)) throw new ToolException(Exit.USAGE, "cannot write " + shownFor + ": it belongs to another user");
    }

    private static boolean ownedByOther(Path abs) {
        try {
            if (!Files.exists(abs, LinkOption.NOFOLLOW_LINKS)) return false;
            int owner = (Integer) Files.getAttribute(abs, "unix:uid", LinkOption.NOFOLLOW_LINKS);
            int me = (Integer) Files.getAttribute(Path.of("/proc/self"), "unix:uid");  // our effective uid
            // Devices (/dev/null, /dev/full) belong to root and are written as they are.
            return owner != me && (Files.isRegularFile(abs, LinkOption.NOFOLLOW_LINKS)
                    || Files.isDirectory(abs, LinkOption.NOFOLLOW_LINKS));
        } catch (IOException | UnsupportedOperationException | IllegalArgumentException e) {
            return false;  // not a POSIX file system: the create itself decides
        }
    }

    /** Fails with the reason unless dir exists as a directory we may create files in. */
    static void checkDirectory(Path dir, Path shownFor) throws ToolException {
        if (dir == null) return;
        if (!Files.exists(dir)) throw new ToolException(Exit.USAGE, "cannot write " + shownFor + ": folder " + dir + " does not exist");
        if (!Files.isDirectory(dir)) throw new ToolException(Exit.USAGE, "cannot write " + shownFor + ": " + dir + " is not a folder");
        if (!Files.isWritable(dir) || !Files.isExecutable(dir)) {
            throw new ToolException(Exit.USAGE, "cannot write " + shownFor + ": permission denied in " + dir);
        }
    }

    /** Opens p for writing, 0600: never through a symbolic link, never another user's file. */
    static FileChannel openPrivate(Path p) throws IOException {
        Path abs = p.toAbsolutePath();
        if (ownedByOther(abs)) throw new IOException(p + " belongs to another user");
        FileChannel c = FileChannel.open(abs,
                Set.<java.nio.file.OpenOption>of(StandardOpenOption.CREATE, StandardOpenOption.WRITE, LinkOption.NOFOLLOW_LINKS),
                PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rw-------")));
        if (Files.isRegularFile(abs, LinkOption.NOFOLLOW_LINKS)) {
            c.truncate(0);
            Files.setPosixFilePermissions(abs, PosixFilePermissions.fromString("rw-------"));
        }
        return c;
    }

    /** Why the library refused to create p (an errno of its recording file). */
    static String refusal(Path p, int errno) {
        switch (errno) {
            case 40: return p + " is a symbolic link; give the real path";  // ELOOP
            case 1: return p + " belongs to another user";                  // EPERM
            case 21: return p + " is a directory";                         // EISDIR
            case 22: return p + " is not a regular file";                  // EINVAL
            default: return corvane.jni.ToolNatives.errorText(errno);
        }
    }

    /** Writes the image through a private temporary file renamed into place. */
    static void writeImage(BufferedImage img, String format, Path p) throws IOException {
        Path abs = p.toAbsolutePath();
        Path tmp = Files.createTempFile(abs.getParent(), ".corvane-", ".part",
                PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rw-------")));
        try {
            try (OutputStream out = Files.newOutputStream(tmp)) {
                BufferedImage src = img;
                if (format.equals("jpeg") && img.getType() != BufferedImage.TYPE_INT_RGB) {
                    src = new BufferedImage(img.getWidth(), img.getHeight(), BufferedImage.TYPE_INT_RGB);
                    src.getGraphics().drawImage(img, 0, 0, null);
                }
                if (!ImageIO.write(src, format, out)) throw new IOException("no " + format + " writer");
            }
            // A rename replaces a planted link rather than following it; another user's file
            // is left alone.
            if (ownedByOther(abs)) throw new IOException(p + " belongs to another user");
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
