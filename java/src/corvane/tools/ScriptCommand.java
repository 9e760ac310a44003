package corvane.tools;

import corvane.session.ScreenText;
import corvane.input.HidKey;
import java.awt.image.BufferedImage;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.List;
import picocli.CommandLine.Command;
import picocli.CommandLine.Mixin;
import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;

@Command(name = "script", mixinStandardHelpOptions = true, versionProvider = Version.class,
        customSynopsis = "corvane script [OPTIONS] [HOST] FILE",
        description = {"Run a script of console steps in one session (docs/automation.md):",
            "  wait text REGEX [TIMEOUT]",
            "  wait image FILE [X,Y,W,H] [MATCH] [TIMEOUT]",
            "  wait still SECONDS [TIMEOUT]",
            "  keys COMBO...    type TEXT    screenshot FILE    text FILE",
            "  power ACTION     sleep SECONDS",
            "One step a line, # comments. The first failing step ends the script with its exit status; the"
                + " output names its line, the screen's text, and (with --artifacts) a screenshot. Waits default to"
                + " --timeout seconds each. With --hosts each BMC runs the script in its own process, artifacts in DIR/HOST/."},
        footer = {"", Exit.TABLE})
final class ScriptCommand extends BmcCommand {
    Path file;
    private String first;

    // [HOST] FILE: with two arguments the first is the host.
    @Parameters(index = "0", paramLabel = "[HOST]", description = "the BMC (as --host takes it) when --host is not given")
    void first(String v) {
        first = v;
        file = Path.of(v);
    }

    @Parameters(index = "1", arity = "0..1", paramLabel = "FILE", description = "the script")
    void second(String v) {
        hostArg = first;
        file = Path.of(v);
    }

    @Option(names = "--artifacts", paramLabel = "DIR",
            description = "folder for the failing step's screen text and screenshot, and for files the steps write")
    Path artifacts;

    @Option(names = "--yes", description = "allow the script's power steps")
    boolean yes;

    @Option(names = "--layout", paramLabel = "NAME", description = "keyboard layout of the remote OS for type steps (default us)")
    String layout = "us";

    @Option(names = "--delay", paramLabel = "MS", description = "type steps: pause after each key press and release (default 20)")
    long delay = 20;

    @Mixin
    FleetOptions fleet;

    private Script script;

    @Override
    void check() throws ToolException {
        if (delay < 0 || delay > 10_000) throw new ToolException(Exit.USAGE, "--delay must be from 0 to 10000 ms, not " + delay);
        NativeOutput.prepare(conn.verbose);
        if (artifacts != null && fleet.hosts == null) makeFolder(artifacts);
        script = Script.read(file, layout, fleet.hosts == null ? artifacts : null);
        for (Script.Step s : script.steps) {
            if (s.kind == Script.Kind.POWER && !yes) {
                throw new ToolException(Exit.USAGE, file + " line " + s.line + ": power steps need --yes");
            }
        }
    }

    static void makeFolder(Path dir) throws ToolException {
        if (Files.isDirectory(dir)) return;
        OutputFile.checkDirectory(dir.toAbsolutePath().getParent(), dir);
        try {
            Files.createDirectories(dir, PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
        } catch (IOException e) {
            throw new ToolException(Exit.USAGE, "cannot create " + dir + ": " + Password.reason(e));
        }
    }

    @Override
    int run() throws ToolException {
        if (fleet.hosts != null) {
            if (artifacts != null) makeFolder(artifacts);
            return Fleet.run(command, fleet, conn, hostArg, null);
        }
        Target t = conn.resolve(hostArg);
        Session s = Session.open(t, Fleet.stdinPassword(fleet));
        s.awaitFirstFrame(1);
        int done = 0;
        try {
            for (Script.Step step : script.steps) {
                String result = runStep(s, t, step);
                System.out.println("line " + step.line + ": " + result);
                done++;
            }
        } catch (ToolException e) {
            if (!s.console.isLost()) Artifacts.reportFailure(s, artifacts, null, "line-" + currentLine);
            s.close();
            throw new ToolException(e.status, "line " + currentLine + " (" + currentSource + "): " + e.getMessage());
        }
        s.close();
        System.out.println("script " + file.getFileName() + ": " + done + " steps done on " + t.where());
        return Exit.OK;
    }

    private int currentLine;
    private String currentSource;

    private String runStep(Session s, Target t, Script.Step step) throws ToolException {
        currentLine = step.line;
        currentSource = step.source;
        if (s.console.isLost()) throw new ToolException(Exit.LOST, "session lost: " + s.lossReason);
        switch (step.kind) {
        case WAIT_TEXT:
        case WAIT_IMAGE:
        case WAIT_STILL: {
            double timeout = step.timeout != null ? step.timeout : t.timeoutSeconds;
            String found = ScreenWatch.await(s, step.watch, System.nanoTime() + (long) (timeout * 1e9));
            if (found == null) {
                String why = "no match within " + fmt(timeout) + " s";
                if (step.watch instanceof ScreenWatch.Image && ((ScreenWatch.Image) step.watch).best != null) {
                    why += String.format(java.util.Locale.ROOT, " (best score %.3f)", ((ScreenWatch.Image) step.watch).best.score);
                }
                throw new ToolException(Exit.TIMEOUT, why);
            }
            return found;
        }
        case KEYS:
            for (List<HidKey> c : step.keys) s.console.combo(c.toArray(new HidKey[0]));
            return "sent " + step.keys.size() + " key combinations";
        case TYPE:
            return "typed " + step.typist.send(s.console, delay) + " characters";
        case SCREENSHOT: {
            BufferedImage img = s.console.snapshot();
            if (img == null) throw new ToolException(Exit.LOST, "no screen to save");
            try {
                OutputFile.writeImage(img, OutputFile.imageFormat(step.file), step.file);
            } catch (IOException e) {
                throw new ToolException(Exit.USAGE, "cannot write " + step.file + ": " + Password.reason(e));
            }
            return "saved " + step.file;
        }
        case TEXT: {
            ScreenText text = ScreenText.read(s.console, null, ScreenText.AUTO);
            try {
                Artifacts.writeText(step.file, text.text());
            } catch (IOException e) {
                throw new ToolException(Exit.USAGE, "cannot write " + step.file + ": " + Password.reason(e));
            }
            return "saved the screen's text (" + text.source + ") to " + step.file;
        }
        case POWER:
            switch (step.text) {
            case "on": s.console.video().setPowerOn(); break;
            case "off": s.console.video().setPowerOff(); break;
            case "soft-off": s.console.video().setSoftPowerOff(); break;
            default: s.console.video().setPowerReset(); break;
            }
            return "power " + step.text + " sent";
        case SLEEP:
            try {
                Thread.sleep((long) (step.seconds * 1000));
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
            return "slept " + fmt(step.seconds) + " s";
        default:
            throw new IllegalStateException();
        }
    }

    private static String fmt(double v) {
        return v == Math.rint(v) ? String.valueOf((long) v) : String.valueOf(v);
    }
}
