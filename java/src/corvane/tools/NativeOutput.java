package corvane.tools;

import corvane.jni.ToolNatives;
import java.io.FileDescriptor;
import java.io.FileOutputStream;
import java.io.PrintStream;

/**
 * Keeps standard output for the tool's results: the library prints its own diagnostic lines
 * on fd 1, so before the first native call fd 1 is pointed at standard error (--verbose) or
 * dropped, and System.out writes to the original standard output.
 */
final class NativeOutput {
    private static boolean done;

    private NativeOutput() {}

    static synchronized void prepare(boolean verbose) throws ToolException {
        if (done) return;
        FileDescriptor results;
        try {
            results = ToolNatives.redirectLibraryOutput(verbose);
        } catch (UnsatisfiedLinkError e) {
            throw new ToolException(Exit.USAGE, "cannot load the console library (" + e.getMessage()
                    + "); set -Dcorvane.library=PATH or use the build's corvane launcher");
        }
        done = true;
        if (results != null) System.setOut(new PrintStream(new FileOutputStream(results), true));
    }
}
