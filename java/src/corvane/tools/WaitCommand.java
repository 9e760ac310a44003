package corvane.tools;

import java.awt.Rectangle;
import java.nio.file.Path;
import java.util.regex.Pattern;
import java.util.regex.PatternSyntaxException;
import picocli.CommandLine.ArgGroup;
import picocli.CommandLine.Command;
import picocli.CommandLine.Mixin;
import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;

@Command(name = "wait", mixinStandardHelpOptions = true, versionProvider = Version.class,
        description = {"Wait until the remote screen shows text matching a pattern, an image, or holds still.",
            "Exits 0 with the matching line (or the match position and score) as soon as a decoded frame shows it;"
                + " 4 when --timeout seconds have passed since the start of the login, with the screen's last text on"
                + " standard error (and a screenshot with --on-fail-screenshot).",
            "Image similarity: 1 - mean absolute RGB difference / 255 over the needle's opaque pixels."},
        footer = {"", Exit.TABLE})
final class WaitCommand extends BmcCommand {
    static final class What {
        @Option(names = "--text", paramLabel = "REGEX", description = "a line of the screen's text matches (Java regular expression)")
        String text;

        @Option(names = "--image", paramLabel = "NEEDLE.png", description = "the screen shows this image (transparent pixels are not compared)")
        Path image;

        @Option(names = "--still", paramLabel = "SECONDS", description = "no pixel changes for this long")
        Double still;
    }

    @ArgGroup(exclusive = true, multiplicity = "1")
    What what;

    @Option(names = "--region", paramLabel = "X,Y,W,H",
            description = "text: read only this part; image: the needle lies in it (searched up to 8 pixels beyond)")
    String regionText;

    @Option(names = "--match", paramLabel = "0.0-1.0", description = "image: least similarity (default 0.95)")
    double match = 0.95;

    @Option(names = "--engine", paramLabel = "NAME", description = "text on graphic screens: auto (default), glyphs or ocr")
    String engineText = "auto";

    @Option(names = "--on-fail-screenshot", paramLabel = "FILE", description = "at the time-out, save the screen here (.png, .jpg)")
    Path failShot;

    @Parameters(arity = "0..1", paramLabel = "HOST", description = "the BMC (as --host takes it) when --host is not given",
            completionCandidates = Completion.ProfileNames.class)
    void host(String h) {
        hostArg = h;
    }

    @Mixin
    FleetOptions fleet;

    private ScreenWatch watch;

    @Override
    void check() throws ToolException {
        Rectangle region = regionText == null ? null : TextOptions.parseRegion(regionText);
        int engine = TextOptions.parseEngine(engineText);
        if (match < 0 || match > 1) throw new ToolException(Exit.USAGE, "--match must be from 0.0 to 1.0, not " + match);
        if (failShot != null && fleet.hosts == null) {
            OutputFile.imageFormat(failShot);
            OutputFile.checkWritable(failShot, false);
        }
        watch = watchFor(what.text, what.image, what.still, region, match, engine);
    }

    static ScreenWatch watchFor(String text, Path image, Double still, Rectangle region, double match, int engine)
            throws ToolException {
        if (text != null) {
            try {
                return new ScreenWatch.Text(Pattern.compile(text), region, engine);
            } catch (PatternSyntaxException e) {
                throw new ToolException(Exit.USAGE, "bad pattern '" + text + "': " + e.getDescription());
            }
        }
        if (image != null) return new ScreenWatch.Image(Needle.load(image), region, match);
        if (still <= 0 || still > 86400) throw new ToolException(Exit.USAGE, "--still must be above 0 seconds, not " + still);
        return new ScreenWatch.Still(still);
    }

    @Override
    int run() throws ToolException {
        if (fleet.hosts != null) return Fleet.run(command, fleet, conn, hostArg, null);
        Target t = conn.resolve(hostArg);
        Session s = Session.open(t, Fleet.stdinPassword(fleet));
        s.awaitFirstFrame(1);
        String found = ScreenWatch.await(s, watch, s.deadline);
        if (found == null) {
            String why = "no match within " + t.timeoutSeconds + " s on " + t.where();
            if (watch instanceof ScreenWatch.Image && ((ScreenWatch.Image) watch).best != null) {
                why += String.format(java.util.Locale.ROOT, " (best score %.3f)", ((ScreenWatch.Image) watch).best.score);
            }
            Artifacts.reportFailure(s, null, failShot, "wait");
            s.close();
            throw new ToolException(Exit.TIMEOUT, why);
        }
        s.close();
        System.out.println(found);
        return Exit.OK;
    }
}
