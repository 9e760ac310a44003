package corvane.tools;

import java.nio.file.Path;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Option;
import picocli.CommandLine.ParameterException;
import picocli.CommandLine.Spec;

/** The options every tool that talks to a BMC shares; a profile fills what they leave out. */
final class ConnectionOptions {
    @Spec(Spec.Target.MIXEE)
    CommandSpec command;

    @Option(names = "--host", paramLabel = "HOST",
            description = "BMC address, host name, or the name of a profile in ~/.config/corvane/hosts;"
                + " also HOST:PORT, [IPv6]:PORT, USER@HOST", completionCandidates = Completion.ProfileNames.class)
    String host;

    @Option(names = "--port", paramLabel = "N", description = "console port (default 5900, or the profile's Port)")
    Integer port;

    @Option(names = "--user", paramLabel = "NAME", description = "user name (default: the profile's User, else $CORVANE_USER)")
    String user;

    @Option(names = "--password-env", paramLabel = "VAR",
            description = "read the password from environment variable VAR (default CORVANE_PASSWORD, if set)")
    String passwordEnv;

    @Option(names = "--password-file", paramLabel = "FILE",
            description = "read the password from the first line of FILE (readable by its owner only)")
    Path passwordFile;

    @Option(names = "--timeout", paramLabel = "SECONDS",
            description = "give up when login and the first frame take longer (default 30)")
    Integer timeout;

    @Option(names = "--via", paramLabel = "USER@JUMPHOST",
            description = "reach the BMC through an SSH tunnel from JUMPHOST (the system's ssh; the console's keys are sent"
                    + " in clear otherwise); HOST is then as the jump host names it")
    String via;

    @Option(names = "--profiles", paramLabel = "FILE", hidden = true,
            description = "profiles file instead of ~/.config/corvane/hosts")
    Path profiles;

    @Option(names = "--verbose", description = "show the console library's own diagnostic lines on standard error")
    boolean verbose;

    // A password on the command line is visible to every user of the machine.
    @Option(names = {"--password", "--passwd", "--pass", "-p"}, hidden = true, arity = "0..1", paramLabel = "X")
    void refusePassword(String ignored) {
        throw new ParameterException(command.commandLine(), "passwords are not accepted on the command line (other users"
                + " can read it); use --password-env VAR, --password-file FILE or the prompt");
    }

    /** Host, profile and defaults combined; positional is a profile or host given without --host. */
    Target resolve(String positional) throws ToolException {
        if (host != null && positional != null) {
            throw new ToolException(Exit.USAGE, "two hosts given: --host " + host + " and " + positional);
        }
        String name = host != null ? host : positional;
        if (name == null || name.isEmpty()) throw new ToolException(Exit.USAGE, "missing --host (or a host or profile name)");
        return resolveFor(name, false);
    }

    /**
     * One host as given (USER@NAME:PORT, each part optional but NAME): NAME may be a profile;
     * the user and port given with it win over the profile's, and must agree with --user and
     * --port when those are given too, unless (a line of --hosts) they win over those.
     */
    Target resolveFor(String name, boolean ownWins) throws ToolException {
        HostAddress given = HostAddress.parse(name);
        Target t = new Target();
        t.label = name;
        t.name = given.host;
        t.host = given.host;
        Profiles.Profile p = Profiles.load(profiles != null ? profiles : Profiles.defaultPath()).find(given.host);
        if (p != null) {
            if (p.hostName != null) {
                HostAddress h = HostAddress.parse(p.hostName);
                if (h.user != null) throw new ToolException(Exit.USAGE, "HostName " + p.hostName + " of profile " + given.host
                        + ": a user goes on a User line");
                t.host = h.host;
                if (h.port != null) t.port = h.port;
            }
            if (p.port != null) t.port = p.port;
            if (p.user != null) t.user = p.user;
            if (p.passwordFile != null) t.passwordFile = p.passwordFile;
        }
        if (port != null) {
            if (port < 1 || port > 65535) throw new ToolException(Exit.USAGE, "--port must be from 1 to 65535, not " + port);
            if (given.port != null && !given.port.equals(port) && !ownWins) {
                throw new ToolException(Exit.USAGE, "--port " + port + " and the port of " + name + " disagree");
            }
            t.port = port;
        }
        if (given.port != null) t.port = given.port;
        if (user != null && given.user != null && !given.user.equals(user) && !ownWins) {
            throw new ToolException(Exit.USAGE, "--user " + user + " and the user of " + name + " disagree");
        }
        if (given.user != null) t.user = given.user;
        else if (user != null) t.user = user;
        if (t.user == null) t.user = System.getenv("CORVANE_USER");
        if (t.user == null || t.user.isEmpty()) throw new ToolException(Exit.USAGE, "missing --user");
        if (passwordFile != null) t.passwordFile = passwordFile;
        if (passwordEnv != null) {
            t.passwordEnv = passwordEnv;
            if (passwordFile == null) t.passwordFile = null;  // an explicit option beats the profile
        }
        if (via != null) t.via = via;
        if (timeout != null) {
            if (timeout < 1) throw new ToolException(Exit.USAGE, "--timeout must be at least 1 second, not " + timeout);
            t.timeoutSeconds = timeout;
        }
        return t;
    }
}
