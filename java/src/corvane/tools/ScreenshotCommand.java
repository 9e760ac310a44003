package corvane.tools;

import java.awt.image.BufferedImage;
import java.io.IOException;
import java.nio.file.Path;
import picocli.CommandLine.Command;
import picocli.CommandLine.Mixin;
import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;

@Command(name = "screenshot", mixinStandardHelpOptions = true, versionProvider = Version.class,
        customSynopsis = "corvane screenshot [OPTIONS] [HOST] FILE",
        description = {"Save the first decoded frame of the remote screen as PNG or JPEG.",
            "The format follows the file's extension (.png, .jpg); - writes PNG to standard output.",
            "With --hosts, FILE is a folder: one HOST.png per BMC and contact-sheet.png with a labelled thumbnail each."},
        footer = {"", Exit.TABLE})
final class ScreenshotCommand extends BmcCommand {
    Path out;
    private String first;

    // [HOST] FILE: with two arguments the first is the host.
    @Parameters(index = "0", paramLabel = "[HOST]", description = "the BMC (as --host takes it) when --host is not given")
    void first(String v) {
        first = v;
        out = Path.of(v);
    }

    @Parameters(index = "1", arity = "0..1", paramLabel = "FILE",
            description = "image to write (.png, .jpg; - for standard output); with --hosts a folder")
    void second(String v) {
        hostArg = first;
        out = Path.of(v);
    }

    @Option(names = "--frames", paramLabel = "N", description = "wait for N decoded frames (default 1)")
    int frames = 1;

    @Mixin
    FleetOptions fleet;

    private String format;

    private boolean toStdout() {
        return out != null && out.toString().equals("-");
    }

    @Override
    void check() throws ToolException {
        if (frames < 1) throw new ToolException(Exit.USAGE, "--frames must be at least 1, not " + frames);
        if (fleet.hosts != null) return;
        if (toStdout()) {
            if (fleet.json) throw new ToolException(Exit.USAGE, "screenshot -: standard output carries the image, not --json");
            if (corvane.jni.ToolNatives.isTerminal(1)) {
                throw new ToolException(Exit.USAGE, "screenshot -: standard output is a terminal; redirect it (> shot.png, | ...)");
            }
            format = "png";
            return;
        }
        format = OutputFile.imageFormat(out);
        OutputFile.checkWritable(out, false);
    }

    @Override
    int run() throws ToolException {
        if (fleet.hosts != null || fleet.json) return Fleet.run(command, fleet, conn, hostArg, out);
        Target t = conn.resolve(hostArg);
        Session s = Session.open(t, Fleet.stdinPassword(fleet));
        s.awaitFirstFrame(frames);
        BufferedImage img = s.console.snapshot();
        s.close();
        if (img == null) throw new ToolException(Exit.LOST, "the BMC sent no usable screen size");
        if (toStdout()) {
            // Whole or nothing: encoded first, then written at once.
            java.io.ByteArrayOutputStream png = new java.io.ByteArrayOutputStream();
            try {
                javax.imageio.ImageIO.write(img, "png", png);
                png.writeTo(System.out);
                System.out.flush();
            } catch (IOException e) {
                throw new ToolException(Exit.USAGE, "cannot write the screenshot to standard output: " + Password.reason(e));
            }
            if (System.out.checkError()) throw new ToolException(Exit.USAGE, "cannot write the screenshot to standard output");
            System.err.println("saved " + img.getWidth() + "x" + img.getHeight() + " screenshot to standard output");
            return Exit.OK;
        }
        try {
            OutputFile.writeImage(img, format, out);
        } catch (IOException e) {
            throw new ToolException(Exit.USAGE, "cannot write " + out + ": " + Password.reason(e));
        }
        System.out.println("saved " + img.getWidth() + "x" + img.getHeight() + " screenshot to " + out);
        return Exit.OK;
    }
}
