package corvane.tools;

import java.io.IOException;
import java.io.PrintWriter;
import java.io.StringWriter;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.concurrent.Callable;
import picocli.AutoComplete;
import picocli.CommandLine;
import picocli.CommandLine.Command;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.ParameterException;
import picocli.CommandLine.Spec;
import picocli.CommandLine.UnmatchedArgumentException;

/** Entry point of the jar: one subcommand per tool. */
@Command(name = "corvane", mixinStandardHelpOptions = true, versionProvider = Version.class,
        description = "Remote console of servers with a BMC: the viewer window and tools for scripts.",
        subcommands = {ViewerCommand.class, LoginCommand.class, ScreenshotCommand.class, RecordCommand.class,
            ExportCommand.class, PowerCommand.class, KeysCommand.class, TypeCommand.class, TextCommand.class, WaitCommand.class,
            ScriptCommand.class, Main.Headless.class,
            CommandLine.HelpCommand.class, AutoComplete.GenerateCompletion.class},
        footer = {"", "Profiles: ~/.config/corvane/hosts, Host blocks with HostName, Port, User, PasswordFile (as in"
            + " ssh_config); `corvane viewer NAME` or --host NAME uses one, options given override it.",
            "Shell completion: source <(corvane generate-completion)", "", Exit.TABLE})
public final class Main implements Callable<Integer> {
    @Spec
    CommandSpec command;

    @Override
    public Integer call() {
        command.commandLine().usage(System.err);
        return Exit.USAGE;
    }

    /** The same tools by their long name: `corvane headless screenshot ...`. */
    @Command(name = "headless", mixinStandardHelpOptions = true, versionProvider = Version.class,
            description = "The headless tools by their long name.",
            subcommands = {LoginCommand.class, ScreenshotCommand.class, RecordCommand.class, ExportCommand.class,
                PowerCommand.class, KeysCommand.class, TypeCommand.class})
    static final class Headless implements Callable<Integer> {
        @Spec
        CommandSpec command;

        @Override
        public Integer call() {
            command.commandLine().usage(System.err);
            return Exit.USAGE;
        }
    }

    public static void main(String[] args) {
        int status = commandLine().execute(args);
        System.out.flush();
        System.exit(status);
    }

    static CommandLine commandLine() {
        CommandLine cl = new CommandLine(new Main());
        cl.setParameterExceptionHandler(Main::usageError);
        cl.setExecutionExceptionHandler((e, c, parsed) -> failure(e));
        return cl;
    }

    private static int usageError(ParameterException e, String[] args) {
        CommandLine c = e.getCommandLine();
        String line = e.getMessage();
        if (e instanceof UnmatchedArgumentException) {
            java.util.List<String> un = ((UnmatchedArgumentException) e).getUnmatched();
            String first = un.isEmpty() ? "" : un.get(0);
            if (first.startsWith("-")) line = "unknown option " + first;
            else if (c.getSubcommands().isEmpty()) line = "unexpected argument '" + first + "'";
            else line = "unknown command '" + first + "'";
        }
        System.out.flush();
        System.err.println("corvane: " + line + " (see " + c.getCommandSpec().qualifiedName() + " --help)");
        return Exit.USAGE;
    }

    // Tool failures are one line; anything else is one line and a log file with the details.
    private static int failure(Exception e) {
        System.out.flush();
        if (e instanceof ToolException) {
            System.err.println("corvane: " + e.getMessage());
            return ((ToolException) e).status;
        }
        String where = "";
        try {
            Path log = Files.createTempFile("corvane-error-", ".log",
                    PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rw-------")));
            StringWriter sw = new StringWriter();
            e.printStackTrace(new PrintWriter(sw));
            Files.writeString(log, sw.toString());
            where = " (details in " + log + ")";
        } catch (IOException ignored) {
            // The line below still says what failed.
        }
        System.err.println("corvane: unexpected error: " + e + where);
        return Exit.USAGE;
    }
}
