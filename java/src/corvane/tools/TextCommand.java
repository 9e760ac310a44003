package corvane.tools;

import corvane.session.ScreenText;
import java.awt.Rectangle;
import picocli.CommandLine.Command;
import picocli.CommandLine.Mixin;
import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;

@Command(name = "text", mixinStandardHelpOptions = true, versionProvider = Version.class,
        description = {"Print the text the remote screen shows, once the first frame has covered the screen.",
            "Text screens are read exactly from their character codes; graphic screens are recognised"
                + " (8x16 and 9x16 cell glyphs, Tesseract for other text). Standard output carries the text alone,"
                + " one line per row; --json gives each line with its position and a confidence."},
        footer = {"", Exit.TABLE})
final class TextCommand extends BmcCommand {
    @Option(names = "--region", paramLabel = "X,Y,W,H", description = "only this part of the screen (remote pixels)")
    String regionText;

    @Option(names = "--engine", paramLabel = "NAME",
            description = "graphic screens: auto (cell glyphs where they explain the screen, else OCR; default), glyphs or ocr")
    String engineText = "auto";

    @Parameters(arity = "0..1", paramLabel = "HOST", description = "the BMC (as --host takes it) when --host is not given",
            completionCandidates = Completion.ProfileNames.class)
    void host(String h) {
        hostArg = h;
    }

    @Mixin
    FleetOptions fleet;

    private Rectangle region;
    private int engine;

    @Override
    void check() throws ToolException {
        if (regionText != null) region = TextOptions.parseRegion(regionText);
        engine = TextOptions.parseEngine(engineText);
    }

    @Override
    int run() throws ToolException {
        if (fleet.hosts != null) return Fleet.run(command, fleet, conn, hostArg, null);
        Target t = conn.resolve(hostArg);
        Session s = Session.open(t, Fleet.stdinPassword(fleet));
        s.awaitFirstFrame(1);
        ScreenText text = ScreenText.read(s.console, region, engine);
        s.close();
        if (text.source.equals("none")) throw new ToolException(Exit.LOST, "the BMC sent no usable screen");
        System.out.print(fleet.json ? TextOptions.json(text) + "\n" : text.text());
        System.out.flush();
        return Exit.OK;
    }
}
