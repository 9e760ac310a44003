package corvane.tools;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.Arrays;
import java.util.List;
import java.util.stream.Collectors;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;
import picocli.CommandLine;

class ToolOptionsTest {
    private static <T> T parsed(String... args) {
        CommandLine cl = Main.commandLine();
        CommandLine.ParseResult r = cl.parseArgs(args);
        while (r.hasSubcommand()) r = r.subcommand();
        return r.commandSpec().commandLine().getCommand();
    }

    @ParameterizedTest
    @ValueSource(strings = {"--password", "--password=secret", "-p", "--passwd", "--pass=x"})
    void refusesPasswordsOnTheCommandLine(String opt) {
        CommandLine.ParameterException e = assertThrows(CommandLine.ParameterException.class,
                () -> Main.commandLine().parseArgs("screenshot", "--host", "h", opt, "secret", "x.png"));
        assertTrue(e.getMessage().contains("not accepted on the command line"), e.getMessage());
    }

    @Test
    void parsesTypedOptionsAndPositionals() throws Exception {
        ScreenshotCommand s = parsed("screenshot", "--host", "10.0.0.5", "--port=5901", "--user", "u", "out.png", "--frames", "3");
        Target t = s.conn.resolve(null);
        assertEquals("10.0.0.5", t.host);
        assertEquals(5901, t.port);
        assertEquals(3, s.frames);
        assertEquals(Path.of("out.png"), s.out);
        assertThrows(CommandLine.ParameterException.class, () -> Main.commandLine().parseArgs("login", "--port", "x"));
        assertThrows(CommandLine.UnmatchedArgumentException.class, () -> Main.commandLine().parseArgs("login", "--verbos"));
    }

    @ParameterizedTest
    @CsvSource({"-5, false", "0, false", "NaN, false", "Infinity, false", "1e9, false", "x, false", "0.5, true", "30, true"})
    void recordSecondsAreCheckedBeforeConnecting(String secs, boolean ok, @TempDir Path dir) {
        RecordCommand r = parsed("record", "--host", "h", "--", secs, dir.resolve("r.rec").toString());
        if (ok) {
            org.junit.jupiter.api.Assertions.assertDoesNotThrow(r::check);
        } else {
            ToolException e = assertThrows(ToolException.class, r::check);
            assertEquals(Exit.USAGE, e.status);
        }
    }

    @ParameterizedTest
    @CsvSource({"shot.png, png", "shot.PNG, png", "a.jpg, jpeg", "a.jpeg, jpeg", "a.gif, ", "noext, ", "a.png.txt, "})
    void imageFormatFollowsTheExtension(String name, String format) throws Exception {
        if (format == null) assertThrows(ToolException.class, () -> OutputFile.imageFormat(Path.of(name)));
        else assertEquals(format, OutputFile.imageFormat(Path.of(name)));
    }

    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        "rw-------|s3cr\u00e9t\\r\\nsecond line|s3cr\u00e9t",
        "rw-------|''|-",
        "rw-r--r--|x|-",
        "rw--w----|x|-",
        "rw-----w-|x|-"})
    void passwordFileTakesTheFirstLineOfAPrivateFile(String perms, String content, String expected, @TempDir Path dir) throws Exception {
        Path f = dir.resolve("pw");
        Files.write(f, content.replace("\\r", "\r").replace("\\n", "\n").getBytes(StandardCharsets.UTF_8));
        Files.setPosixFilePermissions(f, PosixFilePermissions.fromString(perms));
        if (expected.equals("-")) {
            ToolException e = assertThrows(ToolException.class, () -> Password.fromFile(f));
            assertTrue(e.getMessage().matches(".*(readable|writable) by other users.*|.*is empty.*"), e.getMessage());
        } else {
            assertArrayEquals(expected.toCharArray(), Password.fromFile(f));
        }
    }

    @Test
    void passwordFileErrorsGiveTheReason(@TempDir Path dir) {
        ToolException e = assertThrows(ToolException.class, () -> Password.fromFile(dir.resolve("missing")));
        assertTrue(e.getMessage().endsWith(": no such file"), e.getMessage());
        e = assertThrows(ToolException.class, () -> Password.fromFile(dir));
        assertTrue(e.getMessage().contains("is a directory"), e.getMessage());
    }

    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        "ctrl+alt+delete|e0 e2 4c",
        "F2|3b",
        "ctrl++|e0 e1 2e",
        "+|e1 2e",
        "ctrl+=|e0 2e",
        "shift+a|e1 04",
        "ctrl+bogus|",
        "ctrl+|",
        "a++b|",
        "''|"})
    void keyCombinations(String combo, String usages) throws Exception {
        if (usages == null) {
            assertThrows(ToolException.class, () -> KeyCombo.parse(combo));
            return;
        }
        String got = KeyCombo.parse(combo).stream().map(k -> String.format("%02x", k.usage)).collect(Collectors.joining(" "));
        assertEquals(usages, got);
    }

    private static final String HOSTS = String.join("\n",
        "# rack 1",
        "Host rack1-bmc3",
        "    HostName 10.0.0.17",
        "    Port 5901",
        "Host rack1-*",
        "    User admin",
        "    Port 5999",
        "Host = *",
        "    User = nobody",
        "    PasswordFile \"/etc/pw\"",
        "");

    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        "rack1-bmc3|10.0.0.17|5901|admin|/etc/pw",
        "rack1-bmc9||5999|admin|/etc/pw",
        "RACK1-BMC9||5999|admin|/etc/pw",
        "other|||nobody|/etc/pw"})
    void profilesTakeTheFirstValueOfEveryMatchingBlock(String name, String host, Integer port, String user, String pw) throws Exception {
        Profiles.Profile p = Profiles.parse(Path.of("hosts"), HOSTS).find(name);
        assertEquals(host, p.hostName);
        assertEquals(port, p.port);
        assertEquals(user, p.user);
        assertEquals(pw == null ? null : Path.of(pw), p.passwordFile);
    }

    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        "rack1-*|rack1-bmc3|true", "rack1-*|rack2-bmc3|false", "lab?|lab7|true", "lab?|lab77|false",
        "*|''|true", "a*b*c|aXbYc|true", "a*b*c|aXbYcZ|false", "RACK1-*|rack1-BMC3|true", "?*|''|false",
        // Many stars against a long name that almost matches: backtracking would not finish.
        "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b|aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa|false"})
    void hostPatternsMatchLikeSsh(String pattern, String name, boolean match) {
        assertEquals(match, Profiles.globMatch(pattern, name), pattern + " " + name);
    }

    @Test
    void noMatchingProfileIsNull() throws Exception {
        assertNull(Profiles.parse(Path.of("hosts"), "Host a\n  Port 1\n").find("b"));
    }

    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        "Port 5900|line 1: Port before any Host line",
        "Host a\\n  Colour red|line 2: unknown keyword Colour",
        "Host a\\n  Port 70000|line 2: Port must be a number",
        "Host a\\n  User|line 2: User needs a value"})
    void badProfilesNameTheLine(String text, String message) {
        ToolException e = assertThrows(ToolException.class, () -> Profiles.parse(Path.of("hosts"), text.replace("\\n", "\n")));
        assertTrue(e.getMessage().contains(message), e.getMessage());
    }

    // A line of megabytes (a comment, which is otherwise skipped) is refused before it is held.
    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        "2000000|larger than 1024 KiB",
        "5000|line 2: longer than 4096 characters"})
    void hugeProfilesFilesAreRefused(int comment, String message, @TempDir Path dir) throws Exception {
        Path f = dir.resolve("hosts");
        Files.writeString(f, "Host a\n# " + "x".repeat(comment) + "\n  Port 5901\n");
        ToolException e = assertThrows(ToolException.class, () -> Profiles.load(f));
        assertTrue(e.getMessage().contains(message), e.getMessage());
    }

    @Test
    void hostsFileSkipsCommentsAndRepeats(@TempDir Path dir) throws Exception {
        Path f = dir.resolve("list");
        Files.writeString(f, "a\n# b\n\n c # comment\na\n");
        assertEquals(List.of("a", "c"), Fleet.readHosts(f));
        Files.writeString(f, "a b\n");
        assertThrows(ToolException.class, () -> Fleet.readHosts(f));
    }

    @Test
    void jsonStringsAreEscaped() {
        assertEquals("\"a\\\"b\\\\c\\u000a\"", Fleet.quote("a\"b\\c\n"));
    }
}
