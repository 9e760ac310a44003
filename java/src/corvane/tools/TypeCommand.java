package corvane.tools;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.List;
import picocli.CommandLine.Command;
import picocli.CommandLine.Mixin;
import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;

@Command(name = "type", mixinStandardHelpOptions = true, versionProvider = Version.class,
        description = {"Type text on the remote keyboard (the words given, or standard input).",
            "Standard input is read when no word or only '-' is given. Keys are chosen for the remote OS's keyboard layout (--layout); text with",
            "a character that layout cannot type is refused before anything is sent."},
        footer = {"", Exit.TABLE})
final class TypeCommand extends BmcCommand {
    @Parameters(arity = "0..*", paramLabel = "[HOST] TEXT",
            description = "text to type (joined by spaces); without --host or --hosts the first argument is the host")
    List<String> words;

    @Option(names = "--layout", paramLabel = "NAME", completionCandidates = Completion.Layouts.class,
            description = "keyboard layout of the remote OS as the X keyboard database names it: us, de, fr, uk, ... (default us)")
    String layout = "us";

    @Option(names = "--delay", paramLabel = "MS",
            description = "pause after each key press and release (default 20; real BMCs drop keys sent faster)")
    long delay = 20;

    @Mixin
    FleetOptions fleet;

    private Typist typist;
    private String text;

    @Override
    void check() throws ToolException {
        if (delay < 0 || delay > 10_000) throw new ToolException(Exit.USAGE, "--delay must be from 0 to 10000 ms, not " + delay);
        NativeOutput.prepare(conn.verbose);
        if (conn.host == null && fleet.hosts == null && words != null && !words.isEmpty()) {
            hostArg = words.remove(0);
            // A mistyped host must not leave the tool waiting for text on standard input (a host
            // behind --via is the jump host's to resolve).
            Target t = conn.resolve(hostArg);
            if (t.via == null) t.numericAddress();
        }
        if (fleet.passwordStdin) Fleet.stdinPassword(fleet);
        if (words == null || words.isEmpty() || (words.size() == 1 && words.get(0).equals("-"))) {
            try {
                text = new String(System.in.readAllBytes(), StandardCharsets.UTF_8);
            } catch (IOException e) {
                throw new ToolException(Exit.USAGE, "cannot read standard input: " + e.getMessage());
            }
        } else {
            text = String.join(" ", words);
        }
        typist = Typist.map(layout, text);
        String bad = typist.undeliverable();
        if (!bad.isEmpty()) {
            throw new ToolException(Exit.USAGE, "layout " + layout + " has no key for " + bad + "; nothing was typed");
        }
    }

    @Override
    int run() throws ToolException {
        if (fleet.hosts != null || fleet.json) return Fleet.run(command, fleet, conn, hostArg, text);
        Target t = conn.resolve(hostArg);
        Session s = Session.open(t, Fleet.stdinPassword(fleet));
        int n = typist.send(s.console, delay);
        System.out.println("typed " + n + " characters to " + t.where() + " (layout " + layout + ")");
        s.console.destroy();
        return Exit.OK;
    }
}
