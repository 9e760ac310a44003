package corvane.tools;

import java.awt.image.BufferedImage;
import java.io.IOException;
import java.nio.file.Path;
import picocli.CommandLine.Command;
import picocli.CommandLine.Mixin;
import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;

@Command(name = "screenshot", mixinStandardHelpOptions = true, versionProvider = Version.class,
        description = {"Save the first decoded frame of the remote screen as PNG or JPEG.",
            "The format follows the file's extension (.png, .jpg).",
            "With --hosts, FILE is a folder: one HOST.png per BMC and contact-sheet.png with a labelled thumbnail each."},
        footer = {"", Exit.TABLE})
final class ScreenshotCommand extends BmcCommand {
    @Parameters(index = "0", paramLabel = "FILE", description = "image to write (.png, .jpg); with --hosts a folder")
    Path out;

    @Option(names = "--frames", paramLabel = "N", description = "wait for N decoded frames (default 1)")
    int frames = 1;

    @Mixin
    FleetOptions fleet;

    private String format;

    @Override
    void check() throws ToolException {
        if (frames < 1) throw new ToolException(Exit.USAGE, "--frames must be at least 1, not " + frames);
        if (fleet.hosts != null) return;
        format = OutputFile.imageFormat(out);
        OutputFile.checkWritable(out, false);
    }

    @Override
    int run() throws ToolException {
        if (fleet.hosts != null) return Fleet.run(command, fleet, conn, out);
        Target t = conn.resolve(null);
        Session s = Session.open(t, Fleet.stdinPassword(fleet));
        s.awaitFirstFrame(frames);
        BufferedImage img = s.console.snapshot();
        s.close();
        if (img == null) throw new ToolException(Exit.LOST, "the BMC sent no usable screen size");
        try {
            OutputFile.writeImage(img, format, out);
        } catch (IOException e) {
            throw new ToolException(Exit.USAGE, "cannot write " + out + ": " + Password.reason(e));
        }
        System.out.println("saved " + img.getWidth() + "x" + img.getHeight() + " screenshot to " + out);
        return Exit.OK;
    }
}
