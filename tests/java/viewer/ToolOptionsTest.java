package corvane.tools;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

class ToolOptionsTest {
    @ParameterizedTest
    @ValueSource(strings = {"--password", "--password=secret", "-p", "--passwd", "--pass=x"})
    void refusesPasswordsOnTheCommandLine(String opt) {
        Options.UsageException e = assertThrows(Options.UsageException.class,
                () -> Options.parse(new String[] {"screenshot", "--host", "h", opt, "secret"}, 1));
        assertTrue(e.getMessage().contains("not accepted on the command line"), e.getMessage());
    }

    @Test
    void parsesValuesFlagsAndPositionals() throws Exception {
        Options o = Options.parse(new String[] {"x", "--host", "10.0.0.5", "--port=5901", "out.png", "--yes", "-3"}, 1);
        assertEquals("10.0.0.5", o.get("host", null));
        assertEquals(5901, o.getInt("port", 0));
        assertTrue(o.flag("yes"));
        assertEquals(List.of("out.png", "-3"), o.positional);
        assertThrows(Options.UsageException.class, () -> Options.parse(new String[] {"--host"}, 0));
        assertThrows(Options.UsageException.class, () -> Options.parse(new String[] {"--port", "x"}, 0).getInt("port", 1));
    }

    @Test
    void readsThePasswordFileWithoutItsLineEnd(@TempDir Path dir) throws Exception {
        Path f = dir.resolve("pw");
        Files.write(f, "s3cr\u00e9t\r\n".getBytes(StandardCharsets.UTF_8));
        assertArrayEquals("s3cr\u00e9t".toCharArray(), Password.fromFile(f));
        Files.write(f, new byte[0]);
        assertArrayEquals(new char[0], Password.fromFile(f));
        assertThrows(Options.UsageException.class, () -> Password.fromFile(dir.resolve("missing")));
    }

    @Test
    void keyCombinationsByName() throws Exception {
        assertEquals(List.of(0xE0, 0xE2, 0x4C),
                Headless.parseCombo("ctrl+alt+delete").stream().map(k -> k.usage).toList());
        assertEquals(List.of(0x3B), Headless.parseCombo("F2").stream().map(k -> k.usage).toList());
        assertThrows(Options.UsageException.class, () -> Headless.parseCombo("ctrl+bogus"));
    }
}
