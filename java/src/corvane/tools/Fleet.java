package corvane.tools;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Set;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Model.OptionSpec;
import picocli.CommandLine.ParseResult;

/**
 * A tool on many BMCs: the library holds one session per process, so each BMC gets a child
 * process of the same tool; the results come back as one line (or JSON object) per BMC.
 */
final class Fleet {
    private Fleet() {}

    private static final Set<String> OWN = Set.of("--hosts", "--parallel", "--json", "--host", "--password-stdin");

    static final class Result {
        final String label;
        int exit = -1;
        String message = "";
        Path file;

        Result(String label) {
            this.label = label;
        }

        boolean ok() {
            return exit == 0;
        }
    }

    private static char[] stdinPassword;
    private static boolean stdinRead;

    /** In a child: the password the parent passed as the first line of standard input. */
    static synchronized char[] stdinPassword(FleetOptions f) throws ToolException {
        if (!f.passwordStdin) return null;
        if (!stdinRead) {
            stdinRead = true;
            ByteArrayOutputStream b = new ByteArrayOutputStream();
            try {
                int c;
                while ((c = System.in.read()) >= 0 && c != '\n') b.write(c);
            } catch (IOException e) {
                throw new ToolException(Exit.USAGE, "cannot read the password from standard input");
            }
            byte[] bytes = b.toByteArray();
            stdinPassword = new String(bytes, StandardCharsets.UTF_8).toCharArray();
            Arrays.fill(bytes, (byte) 0);
        }
        return stdinPassword;
    }

    /** Reads the hosts file: one profile name or host per line; blank lines and # comments skipped. */
    static List<String> readHosts(Path file) throws ToolException {
        List<String> out = new ArrayList<>();
        try {
            for (String line : Files.readAllLines(file, StandardCharsets.UTF_8)) {
                int hash = line.indexOf('#');
                String s = (hash >= 0 ? line.substring(0, hash) : line).strip();
                if (s.isEmpty()) continue;
                if (s.contains(" ") || s.contains("\t")) throw new ToolException(Exit.USAGE, file + ": one name per line, not '" + s + "'");
                if (!out.contains(s)) out.add(s);
            }
        } catch (IOException e) {
            throw new ToolException(Exit.USAGE, "cannot read " + file + ": " + Password.reason(e));
        }
        if (out.isEmpty()) throw new ToolException(Exit.USAGE, file + " names no host");
        return out;
    }

    /**
     * Runs the command once per host of --hosts, or (--json alone) for the one host given.
     * extra is the screenshot folder (or file, for one host) as a Path, the text of `type`
     * (String) or null.
     */
    static int run(CommandSpec command, FleetOptions f, ConnectionOptions conn, String hostArg, Object extra) throws ToolException {
        if (f.parallel < 1 || f.parallel > 256) throw new ToolException(Exit.USAGE, "--parallel must be from 1 to 256, not " + f.parallel);
        if (f.hosts != null && (hostArg != null || conn.host != null)) {
            throw new ToolException(Exit.USAGE, "--hosts names the BMCs: give no other host (" + (hostArg != null ? hostArg : "--host " + conn.host) + ")");
        }
        boolean one = f.hosts == null;
        List<String> hosts;
        if (one) {
            Target t = conn.resolve(hostArg);  // a usage error for one host is the usual one line
            hosts = List.of(t.label);
        } else {
            hosts = readHosts(f.hosts);
        }
        Path outDir = extra instanceof Path && !one ? (Path) extra : null;
        Path oneFile = extra instanceof Path && one ? (Path) extra : null;
        if (outDir != null) prepareFolder(outDir);
        // Every host gets the same password: asked once here when no file or variable has it.
        // A host whose settings are incomplete fails on its own line; the others still run.
        List<Target> targets = new ArrayList<>();
        List<String> problems = new ArrayList<>();
        for (String h : hosts) {
            try {
                targets.add(conn.resolveFor(h, true));
                problems.add(null);
            } catch (ToolException e) {
                Target t = new Target();
                t.label = h;
                targets.add(t);
                problems.add(e.getMessage());
            }
        }
        char[] prompted = null;
        boolean needPrompt = false;
        for (int i = 0; i < targets.size(); i++) {
            Target t = targets.get(i);
            if (problems.get(i) == null && t.passwordFile == null
                    && System.getenv(t.passwordEnv != null ? t.passwordEnv : Password.DEFAULT_ENV) == null) needPrompt = true;
        }
        if (needPrompt) {
            prompted = Terminal.readSecret(one ? "Password for " + targets.get(0).user + "@" + targets.get(0).name + ": "
                    : "Password for the BMCs: ");
        }
        List<String> base = childArgs(command);
        List<String> positionals = new ArrayList<>();
        if (extra == null) {
            command.commandLine().getParseResult().matchedPositionals().stream()
                    .flatMap(p -> p.originalStringValues().stream()).forEach(positionals::add);
            if (hostArg != null) positionals.remove(hostArg);
        }
        Path tmp;
        try {
            tmp = Files.createTempDirectory("corvane-fleet", PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
        } catch (IOException e) {
            throw new ToolException(Exit.USAGE, "cannot create a temporary folder: " + e.getMessage());
        }
        List<Result> results = new ArrayList<>();
        ExecutorService pool = Executors.newFixedThreadPool(Math.max(1, Math.min(f.parallel, hosts.size())));
        List<Future<?>> jobs = new ArrayList<>();
        final char[] pw = prompted;
        try {
            for (int i = 0; i < targets.size(); i++) {
                Target t = targets.get(i);
                Result r = new Result(t.label);
                results.add(r);
                if (problems.get(i) != null) {
                    r.exit = Exit.USAGE;
                    r.message = problems.get(i);
                    continue;
                }
                Path file = outDir == null ? oneFile : outDir.resolve(fileName(t.label) + ".png");
                int n = i;
                jobs.add(pool.submit(() -> runChild(base, positionals, t, r, file, pw, extra instanceof String ? (String) extra : null,
                        tmp.resolve("out-" + n), tmp.resolve("err-" + n))));
            }
            for (Future<?> j : jobs) {
                try {
                    j.get();
                } catch (Exception e) {
                    // runChild records its own failures.
                }
            }
        } finally {
            pool.shutdownNow();
            if (pw != null) Arrays.fill(pw, '\0');
            deleteTree(tmp);
        }
        Path sheet = null;
        ToolException sheetFailed = null;
        if (outDir != null) {
            sheet = outDir.resolve("contact-sheet.png");
            try {
                OutputFile.writeImage(ContactSheet.draw(results), "png", sheet);
            } catch (IOException e) {
                sheetFailed = new ToolException(Exit.USAGE, "cannot write " + sheet + ": " + Password.reason(e));
                sheet = null;
            }
        }
        report(results, f.json, sheet);
        if (sheetFailed != null) throw sheetFailed;
        boolean ok = results.stream().allMatch(Result::ok);
        if (one) return ok ? Exit.OK : results.get(0).exit;
        return ok ? Exit.OK : Exit.SOME_FAILED;
    }

    private static void prepareFolder(Path dir) throws ToolException {
        if (Files.isDirectory(dir)) {
            OutputFile.checkDirectory(dir, dir);
            return;
        }
        if (Files.exists(dir)) throw new ToolException(Exit.USAGE, "with --hosts, " + dir + " must be a folder");
        OutputFile.checkDirectory(dir.toAbsolutePath().getParent(), dir);
        try {
            Files.createDirectory(dir, PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
        } catch (IOException e) {
            throw new ToolException(Exit.USAGE, "cannot create " + dir + ": " + Password.reason(e));
        }
    }

    // The options as given, without those that choose the hosts; the positionals follow.
    private static List<String> childArgs(CommandSpec command) {
        ParseResult pr = command.commandLine().getParseResult();
        List<String> args = new ArrayList<>();
        args.add(command.name());
        for (OptionSpec o : pr.matchedOptions()) {
            if (OWN.contains(o.longestName())) continue;
            if (o.arity().max() == 0) {
                args.add(o.longestName());
            } else {
                for (String v : o.originalStringValues()) args.add(o.longestName() + "=" + v);
            }
        }
        return args;
    }

    private static void runChild(List<String> base, List<String> positionals, Target t, Result r, Path file, char[] pw,
            String text, Path out, Path err) {
        List<String> cmd = new ArrayList<>(javaCommand());
        // A line's own user@ and :port win over --user and --port, which are defaults here.
        HostAddress given;
        try {
            given = HostAddress.parse(t.label);
        } catch (ToolException e) {
            given = null;
        }
        for (String a : base) {
            if (given != null && given.user != null && a.startsWith("--user=")) continue;
            if (given != null && given.port != null && a.startsWith("--port=")) continue;
            // Each BMC's artifacts go into a folder of its own.
            cmd.add(a.startsWith("--artifacts=") ? a + "/" + fileName(t.label) : a);
        }
        cmd.add("--host=" + t.label);
        if (pw != null) cmd.add("--password-stdin");
        cmd.add("--");
        if (file != null) {
            cmd.add(file.toString());
            r.file = file;
        } else if (text != null) {
            cmd.add("-");
        } else {
            cmd.addAll(positionals);
        }
        ProcessBuilder pb = new ProcessBuilder(cmd).redirectOutput(out.toFile()).redirectError(err.toFile());
        try {
            Process p = pb.start();
            try (OutputStream in = p.getOutputStream()) {
                if (pw != null) {
                    byte[] b = Password.utf8(pw.clone());
                    in.write(b);
                    in.write('\n');
                    Arrays.fill(b, (byte) 0);
                }
                if (text != null) in.write(text.getBytes(StandardCharsets.UTF_8));
            } catch (IOException e) {
                // The child may have ended early; its status says why.
            }
            if (!p.waitFor(t.timeoutSeconds + 120L, TimeUnit.SECONDS)) {
                p.destroyForcibly();
                r.exit = Exit.TIMEOUT;
                r.message = "no result within " + (t.timeoutSeconds + 120) + " s";
                return;
            }
            r.exit = p.exitValue();
            String line = lastLine(r.exit == 0 ? out : err);
            if (line.isEmpty()) line = lastLine(r.exit == 0 ? err : out);
            r.message = line.replaceFirst("^corvane: ", "");
        } catch (IOException e) {
            r.exit = Exit.USAGE;
            r.message = "cannot start the tool: " + e.getMessage();
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            r.exit = Exit.USAGE;
            r.message = "interrupted";
        }
    }

    private static List<String> javaCommand() {
        String java = ProcessHandle.current().info().command().orElse("java");
        List<String> c = new ArrayList<>();
        c.add(java);
        c.add("-Djava.awt.headless=true");
        String lib = System.getProperty("corvane.library");
        if (lib != null) c.add("-Dcorvane.library=" + lib);
        String lp = System.getProperty("java.library.path");
        if (lp != null) c.add("-Djava.library.path=" + lp);
        c.add("-cp");
        c.add(System.getProperty("java.class.path"));
        c.add(Main.class.getName());
        return c;
    }

    private static String lastLine(Path p) {
        try (InputStream in = Files.newInputStream(p)) {
            String[] lines = new String(in.readAllBytes(), StandardCharsets.UTF_8).split("\r?\n|\r");
            for (int i = lines.length - 1; i >= 0; i--) if (!lines[i].isBlank()) return lines[i].strip();
        } catch (IOException e) {
            // No output.
        }
        return "";
    }

    static String fileName(String label) {
        return label.replaceAll("[^A-Za-z0-9._-]", "_");
    }

    private static final java.util.regex.Pattern POWER = java.util.regex.Pattern.compile("power: (\\S+)");

    private static void report(List<Result> results, boolean json, Path sheet) {
        if (json) {
            StringBuilder sb = new StringBuilder("{\"results\": [\n");
            for (int i = 0; i < results.size(); i++) {
                Result r = results.get(i);
                sb.append("  {\"host\": ").append(quote(r.label)).append(", \"ok\": ").append(r.ok()).append(", \"exit\": ")
                        .append(r.exit).append(", \"message\": ").append(quote(r.message));
                java.util.regex.Matcher m = POWER.matcher(r.message);
                if (r.ok() && m.matches()) sb.append(", \"power\": ").append(quote(m.group(1)));
                if (r.file != null && r.ok()) sb.append(", \"file\": ").append(quote(r.file.toString()));
                sb.append(i + 1 < results.size() ? "},\n" : "}\n");
            }
            sb.append("]");
            if (sheet != null) sb.append(", \"contact_sheet\": ").append(quote(sheet.toString()));
            System.out.print(sb.append("}\n"));
            return;
        }
        int width = results.stream().mapToInt(r -> r.label.length()).max().orElse(4);
        for (Result r : results) {
            System.out.println(String.format("%-" + width + "s  %s", r.label, r.ok() ? "ok: " + r.message
                    : "failed (exit " + r.exit + "): " + r.message));
        }
        if (sheet != null) System.out.println("contact sheet: " + sheet);
    }

    static String quote(String s) {
        StringBuilder sb = new StringBuilder("\"");
        for (char c : s.toCharArray()) {
            if (c == '"' || c == '\\') sb.append('\\').append(c);
            else if (c < 0x20) sb.append(String.format("\\u%04x", (int) c));
            else sb.append(c);
        }
        return sb.append('"').toString();
    }

    private static void deleteTree(Path dir) {
        try (var s = Files.list(dir)) {
            for (Path p : (Iterable<Path>) s::iterator) Files.deleteIfExists(p);
            Files.deleteIfExists(dir);
        } catch (IOException ignored) {
            // Temporary files in a private folder.
        }
    }
}
