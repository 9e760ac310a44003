package corvane.tools;

import java.util.concurrent.Callable;
import picocli.CommandLine.Mixin;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Spec;

/** A tool that talks to one BMC: options checked first, then the library, then the work. */
abstract class BmcCommand implements Callable<Integer> {
    @Mixin
    ConnectionOptions conn;

    @Spec
    CommandSpec command;

    /** The host given as the first argument instead of --host; null when not. */
    String hostArg;

    /** Checks everything that needs no connection; runs before the library is touched. */
    void check() throws ToolException {}

    abstract int run() throws ToolException;

    @Override
    public Integer call() throws ToolException {
        check();
        NativeOutput.prepare(conn.verbose);
        return run();
    }
}
