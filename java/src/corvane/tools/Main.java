package corvane.tools;

import corvane.viewer.ConsoleSession;
import java.util.Arrays;

/** Entry point of the jar: one subcommand per tool. */
public final class Main {
    private Main() {}

    static final String USAGE = String.join("\n",
        "usage: corvane COMMAND [options]",
        "",
        "Commands:",
        "  viewer                      open the console window",
        "  login                       log in, print the session id and viewer configuration",
        "  screenshot FILE.png         save the first complete frame as PNG",
        "  record SECONDS FILE         record the screen updates into FILE",
        "  export RECORDING DIR        play a recording into DIR/frame-00001.png, ...",
        "  power on|off|soft-off|reset|status",
        "                              power control of the managed server (--yes to confirm)",
        "  keys COMBO...               send key combinations, e.g. ctrl+alt+delete enter f2",
        "  type TEXT                   type text (US layout)",
        "  headless COMMAND ...        the same tools by their long name",
        "",
        "Connection options (all commands):",
        "  --host HOST                 BMC address or name (required)",
        "  --port N                    console port (default 5900)",
        "  --user NAME                 user name (default: $CORVANE_USER)",
        "  --password-env VAR          read the password from environment variable VAR",
        "                              (default CORVANE_PASSWORD, if set)",
        "  --password-file FILE        read the password from FILE (first line)",
        "  Without either the password is asked for; it is never taken from the command line.",
        "",
        "Other options:",
        "  --timeout SECONDS           give up after this long (headless tools, default 45)",
        "  --frames N                  screenshot: wait for N complete frames (default 1)",
        "  --one-to-one                viewer: start at 1:1 instead of scale-to-fit",
        "  --reconnect                 viewer: log in again by itself when the session is lost",
        "",
        "Exit status: 0 done, 1 usage or local error, 2 login refused, 3 host unreachable,",
        "4 time-out, 5 session lost, 6 no display for the viewer.");

    public static void main(String[] args) {
        if (args.length == 0 || args[0].equals("--help") || args[0].equals("-h") || args[0].equals("help")) {
            System.out.println(USAGE);
            System.exit(args.length == 0 ? 1 : 0);
        }
        String cmd = args[0];
        int from = 1;
        if (cmd.equals("headless")) {
            if (args.length < 2) fail(USAGE, 1);
            cmd = args[1];
            from = 2;
        }
        int status;
        try {
            Options o = Options.parse(args, from);
            if (o.flag("help")) {
                System.out.println(USAGE);
                System.exit(0);
            }
            switch (cmd) {
                case "viewer":
                    status = ViewerCommand.run(o);
                    break;
                case "login":
                    status = Headless.login(o);
                    break;
                case "screenshot":
                case "record":
                case "export":
                case "power":
                case "keys":
                case "type":
                    status = Headless.run(cmd, o);
                    break;
                default:
                    throw new Options.UsageException("unknown command '" + cmd + "' (try --help)");
            }
        } catch (Options.UsageException e) {
            fail("corvane: " + e.getMessage(), 1);
            return;
        } catch (ConsoleSession.LoginException e) {
            fail("corvane: " + e.getMessage(), e.exitCode);
            return;
        } catch (UnsatisfiedLinkError e) {
            fail("corvane: cannot load the console library (" + e.getMessage()
                + "); set -Djava.library.path or -Dcorvane.library=PATH", 1);
            return;
        }
        System.exit(status);
    }

    static void fail(String line, int status) {
        System.out.flush();
        System.err.println(line);
        System.exit(status);
    }

    static String[] rest(String[] a, int from) {
        return Arrays.copyOfRange(a, from, a.length);
    }
}
