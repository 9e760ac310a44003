package corvane.viewer;

import java.io.IOException;
import java.io.OutputStream;
import java.nio.channels.FileChannel;
import java.nio.file.AtomicMoveNotSupportedException;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.OpenOption;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.Set;

/**
 * Files the viewer saves show the console, so only their owner may read them (0600),
 * whatever the umask. A symbolic link where the file goes is not followed, and a file of
 * someone else's is not replaced.
 */
final class PrivateFiles {
    private PrivateFiles() {}

    private static final Set<PosixFilePermission> OWNER_ONLY = PosixFilePermissions.fromString("rw-------");

    private static FileAttribute<Set<PosixFilePermission>> ownerOnly() {
        return PosixFilePermissions.asFileAttribute(OWNER_ONLY);
    }

    interface Writer {
        void write(OutputStream out) throws IOException;
    }

    /** Fails with the reason when p is a link, not a regular file, or someone else's. */
    static void checkReplaceable(Path p) throws IOException {
        if (!Files.exists(p, LinkOption.NOFOLLOW_LINKS)) return;
        if (Files.isSymbolicLink(p)) throw new IOException(p + " is a symbolic link (not followed)");
        if (!Files.isRegularFile(p, LinkOption.NOFOLLOW_LINKS)) throw new IOException(p + " is not a regular file");
        Object owner = Files.getAttribute(p, "unix:uid", LinkOption.NOFOLLOW_LINKS);
        // The process's own uid: the owner of /proc/self.
        Object me = Files.getAttribute(Path.of("/proc/self"), "unix:uid");
        if (!owner.equals(me)) {
            throw new IOException(p + " belongs to " + Files.getOwner(p, LinkOption.NOFOLLOW_LINKS).getName());
        }
    }

    /** Writes p whole or not at all: a private temporary file beside it, renamed into place. */
    static void writeWhole(Path p, Writer w) throws IOException {
        Path abs = p.toAbsolutePath();
        checkReplaceable(abs);
        Path tmp = Files.createTempFile(abs.getParent(), ".corvane-", ".part", ownerOnly());
        try {
            try (FileChannel c = FileChannel.open(tmp, StandardOpenOption.WRITE);
                    OutputStream out = java.nio.channels.Channels.newOutputStream(c)) {
                w.write(out);
                out.flush();
                c.force(true);
            }
            try {
                Files.move(tmp, abs, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
            } catch (AtomicMoveNotSupportedException e) {
                Files.move(tmp, abs, StandardCopyOption.REPLACE_EXISTING);
            }
        } finally {
            Files.deleteIfExists(tmp);
        }
    }

    /**
     * Makes p an empty private file for the library to write into: created 0600 without
     * following a link, or, when it is the user's own regular file, emptied and made 0600.
     */
    static void prepare(Path p) throws IOException {
        Path abs = p.toAbsolutePath();
        checkReplaceable(abs);
        Set<OpenOption> create = Set.of(StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE);
        try {
            FileChannel.open(abs, create, ownerOnly()).close();
            return;
        } catch (FileAlreadyExistsException e) {
            // Checked above as the user's own regular file.
        }
        Set<OpenOption> open = Set.of(StandardOpenOption.WRITE, LinkOption.NOFOLLOW_LINKS);
        try (FileChannel c = FileChannel.open(abs, open)) {
            Files.setPosixFilePermissions(abs, OWNER_ONLY);
            c.truncate(0);
        }
    }
}
