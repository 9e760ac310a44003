package corvane.tools;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFileAttributes;
import java.nio.file.attribute.PosixFilePermission;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;

/**
 * Named BMCs in ~/.config/corvane/hosts, in the shape of ssh_config: "Host PATTERN..." blocks
 * of HostName, Port, User and PasswordFile. As in ssh, the first value found for a name wins,
 * so specific blocks go before "Host *" defaults.
 */
final class Profiles {
    /** What a profile gives; null fields were not set. */
    static final class Profile {
        String hostName;
        Integer port;
        String user;
        Path passwordFile;
    }

    private static final class Block {
        final List<String> patterns = new ArrayList<>();
        final Profile values = new Profile();
    }

    private final List<Block> blocks;
    final Path source;

    private Profiles(Path source, List<Block> blocks) {
        this.source = source;
        this.blocks = blocks;
    }

    /** The default file: $XDG_CONFIG_HOME/corvane/hosts, else ~/.config/corvane/hosts. */
    static Path defaultPath() {
        String xdg = System.getenv("XDG_CONFIG_HOME");
        if (xdg != null && !xdg.isEmpty()) return Path.of(xdg, "corvane", "hosts");
        String home = System.getenv("HOME");
        if (home == null || home.isEmpty()) home = System.getProperty("user.home");
        return Path.of(home, ".config", "corvane", "hosts");
    }

    /** Loads the file; a missing file is an empty set of profiles. */
    static Profiles load(Path file) throws ToolException {
        String text;
        try {
            checkPermissions(file);
            text = readBounded(file);
        } catch (NoSuchFileException e) {
            return new Profiles(file, List.of());
        } catch (IOException e) {
            throw new ToolException(Exit.USAGE, "cannot read " + file + ": " + Password.reason(e));
        }
        return parse(file, text);
    }

    // A hosts file is a few lines; a huge one (or a line of hundreds of megabytes) is refused
    // before it takes memory.
    static final int MAX_BYTES = 1 << 20;
    static final int MAX_LINE = 4096;

    private static String readBounded(Path file) throws IOException, ToolException {
        try (java.io.InputStream in = Files.newInputStream(file)) {
            byte[] b = in.readNBytes(MAX_BYTES + 1);
            if (b.length > MAX_BYTES) {
                throw new ToolException(Exit.USAGE, "cannot read " + file + ": larger than " + (MAX_BYTES >> 10)
                        + " KiB, which no hosts file needs");
            }
            return new String(b, StandardCharsets.UTF_8);
        }
    }

    // Like ssh: the file must belong to the user (or root) and be writable by nobody else.
    private static void checkPermissions(Path file) throws IOException, ToolException {
        PosixFileAttributes a;
        try {
            a = Files.readAttributes(file, PosixFileAttributes.class, LinkOption.NOFOLLOW_LINKS);
            if (a.isSymbolicLink()) a = Files.readAttributes(file, PosixFileAttributes.class);
        } catch (UnsupportedOperationException e) {
            return;
        }
        String owner = a.owner().getName();
        String me = System.getProperty("user.name");
        if (!owner.equals(me) && !owner.equals("root")) {
            throw new ToolException(Exit.USAGE, "bad owner of " + file + ": it belongs to " + owner + ", not to " + me);
        }
        if (a.permissions().contains(PosixFilePermission.GROUP_WRITE) || a.permissions().contains(PosixFilePermission.OTHERS_WRITE)) {
            throw new ToolException(Exit.USAGE, "bad permissions of " + file
                    + ": other users can change it (chmod go-w " + file + ")");
        }
    }

    static Profiles parse(Path source, String text) throws ToolException {
        List<Block> blocks = new ArrayList<>();
        Block current = null;
        String[] lines = text.split("\r?\n", -1);
        for (int i = 0; i < lines.length; i++) {
            if (lines[i].length() > MAX_LINE) {
                throw new ToolException(Exit.USAGE, source + " line " + (i + 1) + ": longer than " + MAX_LINE + " characters");
            }
            String line = lines[i].strip();
            if (line.isEmpty() || line.startsWith("#")) continue;
            String[] kv = line.split("\\s*=\\s*|\\s+", 2);
            String key = kv[0].toLowerCase(Locale.ROOT);
            String value = kv.length > 1 ? unquote(kv[1].strip()) : "";
            String where = source + " line " + (i + 1);
            if (value.isEmpty()) throw new ToolException(Exit.USAGE, where + ": " + kv[0] + " needs a value");
            if (key.equals("host")) {
                current = new Block();
                for (String p : value.split("\\s+")) current.patterns.add(p);
                blocks.add(current);
                continue;
            }
            if (current == null) throw new ToolException(Exit.USAGE, where + ": " + kv[0] + " before any Host line");
            Profile v = current.values;
            switch (key) {
                case "hostname":
                    v.hostName = value;
                    break;
                case "port":
                    try {
                        int p = Integer.parseInt(value);
                        if (p < 1 || p > 65535) throw new NumberFormatException();
                        v.port = p;
                    } catch (NumberFormatException e) {
                        throw new ToolException(Exit.USAGE, where + ": Port must be a number from 1 to 65535, not '" + value + "'");
                    }
                    break;
                case "user":
                    v.user = value;
                    break;
                case "passwordfile":
                    v.passwordFile = expandHome(value);
                    break;
                default:
                    throw new ToolException(Exit.USAGE, where + ": unknown keyword " + kv[0]
                            + " (known: Host, HostName, Port, User, PasswordFile)");
            }
        }
        return new Profiles(source, blocks);
    }

    /** The names of the blocks that stand for one BMC (patterns without wildcards). */
    List<String> names() {
        List<String> out = new ArrayList<>();
        for (Block b : blocks) {
            for (String p : b.patterns) {
                if (p.indexOf('*') < 0 && p.indexOf('?') < 0 && !p.startsWith("!") && !out.contains(p)) out.add(p);
            }
        }
        return out;
    }

    /** The merged settings of every block whose pattern matches name; null when none does. */
    Profile find(String name) {
        Profile out = null;
        for (Block b : blocks) {
            if (b.patterns.stream().noneMatch(p -> globMatch(p, name))) continue;
            if (out == null) out = new Profile();
            Profile v = b.values;
            if (out.hostName == null) out.hostName = v.hostName;
            if (out.port == null) out.port = v.port;
            if (out.user == null) out.user = v.user;
            if (out.passwordFile == null) out.passwordFile = v.passwordFile;
        }
        return out;
    }

    private static String unquote(String s) {
        return s.length() >= 2 && s.startsWith("\"") && s.endsWith("\"") ? s.substring(1, s.length() - 1) : s;
    }

    private static Path expandHome(String p) {
        if (p.equals("~") || p.startsWith("~/")) {
            String home = System.getenv("HOME");
            if (home == null || home.isEmpty()) home = System.getProperty("user.home");
            return Path.of(home + p.substring(1));
        }
        return Path.of(p);
    }

    /**
     * ssh-style pattern: '*' any run, '?' one character, letters in either case. One
     * remembered star instead of backtracking: time grows with pattern times name, not
     * exponentially with the number of stars.
     */
    static boolean globMatch(String p, String t) {
        int pi = 0, ti = 0, star = -1, taken = 0;
        while (ti < t.length()) {
            if (pi < p.length() && p.charAt(pi) == '*') {
                star = ++pi;
                taken = ti;
            } else if (pi < p.length() && (p.charAt(pi) == '?' || same(p.charAt(pi), t.charAt(ti)))) {
                pi++;
                ti++;
            } else if (star >= 0) {
                pi = star;
                ti = ++taken;
            } else {
                return false;
            }
        }
        while (pi < p.length() && p.charAt(pi) == '*') pi++;
        return pi == p.length();
    }

    private static boolean same(char a, char b) {
        return a == b || Character.toLowerCase(a) == Character.toLowerCase(b)
                || Character.toUpperCase(a) == Character.toUpperCase(b);
    }
}
