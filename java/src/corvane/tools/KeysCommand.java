package corvane.tools;

import corvane.input.HidKey;
import corvane.input.LayoutTyping;
import java.util.ArrayList;
import java.util.List;
import picocli.CommandLine.Command;
import picocli.CommandLine.Mixin;
import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;

@Command(name = "keys", mixinStandardHelpOptions = true, versionProvider = Version.class,
        description = {"Send key combinations in order, e.g. ctrl+alt+delete enter f2 'ctrl++'.",
            "Keys are named as on a US keyboard (ctrl, alt, shift, super, f1..f24, enter, esc, tab, a, 1, ...);",
            "a '+' where a key is expected is the + key."},
        footer = {"", Exit.TABLE})
final class KeysCommand extends BmcCommand {
    @Parameters(arity = "1..*", paramLabel = "[HOST] COMBO",
            description = "key combinations; without --host or --hosts the first argument is the host")
    List<String> combos;

    @Option(names = "--delay", paramLabel = "MS",
            description = "pause after each key press and release (default 20; real BMCs drop keys sent faster)")
    long delay = 20;

    @Mixin
    FleetOptions fleet;

    private final List<List<HidKey>> parsed = new ArrayList<>();

    @Override
    void check() throws ToolException {
        if (delay < 0 || delay > 10_000) throw new ToolException(Exit.USAGE, "--delay must be from 0 to 10000 ms, not " + delay);
        if (conn.host == null && fleet.hosts == null) {
            hostArg = combos.remove(0);
            if (combos.isEmpty()) throw new ToolException(Exit.USAGE, "keys: no key combination after the host " + hostArg);
        }
        for (String c : combos) parsed.add(KeyCombo.parse(c));
    }

    @Override
    int run() throws ToolException {
        if (fleet.hosts != null || fleet.json) return Fleet.run(command, fleet, conn, hostArg, null);
        Target t = conn.resolve(hostArg);
        Session s = Session.open(t, Fleet.stdinPassword(fleet));
        // Pressed in order, released in reverse, a pause after each.
        for (List<HidKey> c : parsed) {
            for (HidKey k : c) {
                s.console.key(k, true);
                LayoutTyping.pause(delay);
            }
            for (int i = c.size() - 1; i >= 0; i--) {
                s.console.key(c.get(i), false);
                LayoutTyping.pause(delay);
            }
        }
        System.out.println("sent " + parsed.size() + " key combinations to " + t.where());
        s.console.destroy();
        return Exit.OK;
    }
}
