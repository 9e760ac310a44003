package corvane.tools;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import picocli.CommandLine;

/** Hosts as people write them, on the command line and in profiles, and whose value wins. */
class HostFormsTest {
    private static final String PROFILES = String.join("\n",
        "Host rack1-bmc3",
        "    HostName 10.0.0.17",
        "    Port 5901",
        "Host lab6",
        "    HostName [fd00::17]:5905",
        "Host bad",
        "    HostName root@10.0.0.9",
        "Host *",
        "    User admin",
        "");

    // The command line (| between arguments) -> host, port, user; or the start of the error.
    @ParameterizedTest
    @CsvSource(delimiter = ';', value = {
        "login|--host|10.0.0.17:5901; 10.0.0.17; 5901; admin; ",
        "login|--host|[::1]:5902; ::1; 5902; admin; ",
        "login|--host|[::1]; ::1; 5900; admin; ",
        "login|--host|fe80::1; fe80::1; 5900; admin; ",
        "login|--host|root@10.0.0.5; 10.0.0.5; 5900; root; ",
        "login|--host|root@[fd00::5]:6000; fd00::5; 6000; root; ",
        "login|--host|rack1-bmc3; 10.0.0.17; 5901; admin; ",
        "login|--host|rack1-bmc3:5999; 10.0.0.17; 5999; admin; ",
        "login|--host|ops@rack1-bmc3; 10.0.0.17; 5901; ops; ",
        "login|--host|lab6; fd00::17; 5905; admin; ",
        "login|rack1-bmc3; 10.0.0.17; 5901; admin; ",
        "login|--port|5903|h:5903; h; 5903; admin; ",
        "login|--user|root|root@h; h; 5900; root; ",
        "screenshot|10.0.0.5:5901|out.png; 10.0.0.5; 5901; admin; ",
        "record|h|30|out.rec; h; 5900; admin; ",
        "power|h|status; h; 5900; admin; ",
        "power|status|h; h; 5900; admin; ",
        "power|on|status; on; 5900; admin; ",
        "login|--host|h:0; ; ; ; the port in 'h:0' must be a number from 1 to 65535",
        "login|--host|h:x; ; ; ; the port in 'h:x' must be",
        "login|--host|[::1; ; ; ; no ']' after the IPv6 address",
        "login|--host|[::1]x; ; ; ; '[::1]x': after ']' only :PORT may follow",
        "login|--host|@h; ; ; ; no user name before '@'",
        "login|--host|u@; ; ; ; no host in 'u@'",
        "login|--port|5901|h:5902; ; ; ; --port 5901 and the port of h:5902 disagree",
        "login|--user|a|b@h; ; ; ; --user a and the user of b@h disagree",
        "login|--host|a|b; ; ; ; two hosts given: --host a and b",
        "login|--host|bad; ; ; ; HostName root@10.0.0.9 of profile bad: a user goes on a User line"})
    void hostForms(String args, String host, Integer port, String user, String error, @TempDir Path dir) throws Exception {
        Path profiles = dir.resolve("hosts");
        Files.writeString(profiles, PROFILES);
        Files.setPosixFilePermissions(profiles, PosixFilePermissions.fromString("rw-------"));
        List<String> a = new ArrayList<>(List.of(args.split("\\|")));
        a.add(1, "--profiles=" + profiles);
        CommandLine.ParseResult r = Main.commandLine().parseArgs(a.toArray(new String[0]));
        while (r.hasSubcommand()) r = r.subcommand();
        BmcCommand c = r.commandSpec().commandLine().getCommand();
        c.check();
        if (error != null) {
            ToolException e = assertThrows(ToolException.class, () -> c.conn.resolve(c.hostArg));
            assertTrue(e.getMessage().startsWith(error), e.getMessage());
            assertEquals(Exit.USAGE, e.status);
            return;
        }
        Target t = c.conn.resolve(c.hostArg);
        assertEquals(host, t.host);
        assertEquals(port, t.port);
        assertEquals(user, t.user);
    }
}
