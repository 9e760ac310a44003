package corvane.tools;

import corvane.jni.ToolNatives;
import java.util.Locale;
import picocli.CommandLine.Command;
import picocli.CommandLine.Mixin;
import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;

@Command(name = "power", mixinStandardHelpOptions = true, versionProvider = Version.class,
        customSynopsis = {"corvane power [OPTIONS] ACTION [HOST]", "corvane power [OPTIONS] HOST ACTION"},
        description = "Power control of the managed server: on, off, soft-off, reset, or status.",
        footer = {"", Exit.TABLE})
final class PowerCommand extends BmcCommand {
    enum Action { on, off, soft_off, reset, status }

    String actionText;
    private String first;

    // [HOST] ACTION or ACTION HOST: of two arguments the one that is no action is the host.
    @Parameters(index = "0", paramLabel = "[HOST]", description = "the BMC (as --host takes it) when --host is not given",
            completionCandidates = Completion.PowerActionsOrProfiles.class)
    void first(String v) {
        first = v;
        actionText = v;
    }

    @Parameters(index = "1", arity = "0..1", paramLabel = "ACTION", description = "on, off, soft-off, reset or status",
            completionCandidates = Completion.PowerActionsOrProfiles.class)
    void second(String v) {
        boolean firstIsAction = isAction(first), secondIsAction = isAction(v);
        hostArg = firstIsAction && !secondIsAction ? v : first;
        actionText = firstIsAction && !secondIsAction ? first : v;
    }

    private static boolean isAction(String s) {
        return Completion.ACTIONS.contains(s.toLowerCase(Locale.ROOT));
    }

    @Option(names = "--yes", description = "confirm off, soft-off and reset without asking")
    boolean yes;

    @Mixin
    FleetOptions fleet;

    private Action action;

    @Override
    void check() throws ToolException {
        try {
            action = Action.valueOf(actionText.toLowerCase(Locale.ROOT).replace('-', '_'));
        } catch (IllegalArgumentException e) {
            throw new ToolException(Exit.USAGE, "power: unknown action '" + actionText + "' (on, off, soft-off, reset, status)");
        }
        boolean disruptive = action != Action.on && action != Action.status;
        if (disruptive && !yes) {
            String a = fleet.hosts != null ? null
                    : Terminal.readLine("Really power " + actionText + " the server at " + (hostArg != null ? hostArg : conn.host) + "? [y/N] ");
            if (a == null) throw new ToolException(Exit.USAGE, "power " + actionText + " needs --yes to confirm");
            if (!a.trim().toLowerCase(Locale.ROOT).startsWith("y")) throw new ToolException(Exit.USAGE, "cancelled");
        }
    }

    @Override
    int run() throws ToolException {
        if (fleet.hosts != null || fleet.json) return Fleet.run(command, fleet, conn, hostArg, null);
        Target t = conn.resolve(hostArg);
        Session s = Session.open(t, Fleet.stdinPassword(fleet));
        if (action == Action.status) {
            s.awaitFirstFrame(1);
            s.console.video().updateInfo();
            // The answer comes through the frame loop, as late as the link makes it; without
            // it the state is unknown, and printing the last one known would be a guess.
            long asked = System.nanoTime();
            boolean answered = Session.waitUntil(() -> ToolNatives.powerStatusAnswered() || s.console.isLost(),
                    asked + t.timeoutSeconds * 1_000_000_000L);
            if (s.console.isLost()) throw new ToolException(Exit.LOST, "session lost while asking for the power status: " + s.lossReason);
            if (!answered || !ToolNatives.powerStatusAnswered()) {
                throw new ToolException(Exit.TIMEOUT, "no power status from " + t.where() + " within " + t.timeoutSeconds
                        + " s of asking");
            }
            int p = s.console.video().getPowerStatus();
            System.out.println("power: " + (p == 0 ? "off" : p == 1 ? "on" : "status " + p));
            s.close();
            return Exit.OK;
        }
        switch (action) {
            case on:
                s.console.video().setPowerOn();
                break;
            case off:
                s.console.video().setPowerOff();
                break;
            case soft_off:
                s.console.video().setSoftPowerOff();
                break;
            default:
                s.console.video().setPowerReset();
                break;
        }
        System.out.println("power " + actionText + " sent to " + t.where());
        s.console.destroy();
        return Exit.OK;
    }
}
