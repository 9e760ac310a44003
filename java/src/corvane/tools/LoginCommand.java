package corvane.tools;

import picocli.CommandLine.Command;
import picocli.CommandLine.Parameters;

@Command(name = "login", mixinStandardHelpOptions = true, versionProvider = Version.class,
        description = "Log in, print the session id and the viewer configuration the BMC sent, log out.",
        footer = {"", Exit.TABLE})
final class LoginCommand extends BmcCommand {
    @Parameters(arity = "0..1", paramLabel = "HOST", description = "the BMC (as --host takes it) when --host is not given",
            completionCandidates = Completion.ProfileNames.class)
    void host(String h) {
        hostArg = h;
    }

    @Override
    int run() throws ToolException {
        Target t = conn.resolve(hostArg);
        Session s = Session.open(t, null);
        byte[] c = s.console.viewerConfig();
        System.out.println("logged in to " + t.where() + " as " + t.user);
        System.out.println("session id: " + s.console.sessionId());
        System.out.printf("viewer configuration: %02x %02x %02x %02x%n", c[0], c[1], c[2], c[3]);
        System.out.flush();
        s.console.destroy();
        return Exit.OK;
    }
}
