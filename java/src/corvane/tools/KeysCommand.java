package corvane.tools;

import corvane.input.HidKey;
import java.util.ArrayList;
import java.util.List;
import picocli.CommandLine.Command;
import picocli.CommandLine.Mixin;
import picocli.CommandLine.Parameters;

@Command(name = "keys", mixinStandardHelpOptions = true, versionProvider = Version.class,
        description = {"Send key combinations in order, e.g. ctrl+alt+delete enter f2 'ctrl++'.",
            "Keys are named as on a US keyboard (ctrl, alt, shift, super, f1..f24, enter, esc, tab, a, 1, ...);",
            "a '+' where a key is expected is the + key."},
        footer = {"", Exit.TABLE})
final class KeysCommand extends BmcCommand {
    @Parameters(arity = "1..*", paramLabel = "COMBO", description = "key combinations")
    List<String> combos;

    @Mixin
    FleetOptions fleet;

    private final List<List<HidKey>> parsed = new ArrayList<>();

    @Override
    void check() throws ToolException {
        for (String c : combos) parsed.add(KeyCombo.parse(c));
    }

    @Override
    int run() throws ToolException {
        if (fleet.hosts != null) return Fleet.run(command, fleet, conn, null);
        Target t = conn.resolve(null);
        Session s = Session.open(t, Fleet.stdinPassword(fleet));
        for (List<HidKey> c : parsed) s.console.combo(c.toArray(new HidKey[0]));
        System.out.println("sent " + parsed.size() + " key combinations to " + t.where());
        s.console.destroy();
        return Exit.OK;
    }
}
