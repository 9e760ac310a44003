package corvane.tools;

import java.io.BufferedOutputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;

/**
 * Frames to a video through corvane-videoenc (FFmpeg's libraries, in a program of its own
 * next to the console library). The file appears whole when finish succeeds, or not at all.
 */
final class VideoWriter {
    static final String PROGRAM = "corvane-videoenc";

    private final Process process;
    private final OutputStream in;
    private final Path errors;
    private ByteBuffer buffer = ByteBuffer.allocate(0);

    private VideoWriter(Process process, Path errors) {
        this.process = process;
        this.in = new BufferedOutputStream(process.getOutputStream(), 1 << 20);
        this.errors = errors;
    }

    /** Refuses what the encoder would refuse later, before anything is decoded. */
    static void check(Path video) throws ToolException {
        String name = video.getFileName().toString().toLowerCase(Locale.ROOT);
        if (!name.endsWith(".webm") && !name.endsWith(".mp4")) {
            throw new ToolException(Exit.USAGE, "--video " + video + ": the video must be .webm or .mp4");
        }
        OutputFile.checkWritable(video, false);
        program();
    }

    static VideoWriter start(Path video, String codec) throws ToolException {
        List<String> cmd = new ArrayList<>();
        cmd.add(program().toString());
        if (codec != null) {
            cmd.add("--codec");
            cmd.add(codec);
        }
        cmd.add(video.toString());
        Path errors;
        try {
            errors = Files.createTempFile("corvane-videoenc", ".err");
        } catch (IOException e) {
            throw new ToolException(Exit.USAGE, "cannot create a temporary file: " + Password.reason(e));
        }
        ProcessBuilder pb = new ProcessBuilder(cmd);
        pb.redirectOutput(ProcessBuilder.Redirect.DISCARD);
        pb.redirectError(errors.toFile());
        try {
            return new VideoWriter(pb.start(), errors);
        } catch (IOException e) {
            throw new ToolException(Exit.USAGE, "cannot run " + cmd.get(0) + ": " + Password.reason(e));
        }
    }

    /** The encoder: next to the console library (build and install alike), else on PATH. */
    private static Path program() throws ToolException {
        String lib = System.getProperty("corvane.library");
        if (lib != null) {
            Path p = Path.of(lib).toAbsolutePath().resolveSibling(PROGRAM);
            if (Files.isExecutable(p)) return p;
        }
        for (String dir : System.getenv().getOrDefault("PATH", "").split(":")) {
            if (dir.isEmpty()) continue;
            Path p = Path.of(dir, PROGRAM);
            if (Files.isExecutable(p)) return p;
        }
        throw new ToolException(Exit.USAGE, "--video needs " + PROGRAM + " (built with FFmpeg's libraries) next to the"
                + " console library or on PATH");
    }

    /** One frame of 0x00RRGGBB pixels, shown from ms on; false once the encoder has failed. */
    boolean add(int[] pixels, int width, int height, long ms) {
        int need = 16 + pixels.length * 4;
        if (buffer.capacity() < need) buffer = ByteBuffer.allocate(need).order(ByteOrder.LITTLE_ENDIAN);
        buffer.clear();
        buffer.putInt(width).putInt(height).putLong(ms);
        // Little-endian words 0x00RRGGBB are the bytes B, G, R, 0.
        buffer.asIntBuffer().put(pixels, 0, width * height);
        try {
            in.write(buffer.array(), 0, need);
            return true;
        } catch (IOException e) {
            return false;
        }
    }

    /** Ends the input and waits for the file; the encoder's reason when it failed. */
    void finish() throws ToolException {
        try {
            // The end mark: without it the encoder takes an end of input for a failure.
            in.write(new byte[16]);
            in.close();
        } catch (IOException e) {
            // The encoder ended early; its message says why.
        }
        int rc;
        try {
            rc = process.waitFor();
        } catch (InterruptedException e) {
            abort();
            Thread.currentThread().interrupt();
            throw new ToolException(Exit.USAGE, "interrupted");
        }
        String why = message();
        if (rc != 0) throw new ToolException(Exit.USAGE, why.isEmpty() ? PROGRAM + " failed (status " + rc + ")" : why);
    }

    /** Stops the encoder, which removes its partial file. */
    void abort() {
        process.destroy();
        try {
            process.waitFor();
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
        message();
    }

    private String message() {
        try {
            String s = Files.readString(errors, StandardCharsets.UTF_8).strip();
            Files.deleteIfExists(errors);
            return s.replaceFirst("^" + PROGRAM + ": ", "");
        } catch (IOException e) {
            return "";
        }
    }
}
