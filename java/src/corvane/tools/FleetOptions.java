package corvane.tools;

import java.nio.file.Path;
import picocli.CommandLine.Option;

/** Options of the tools that also run on many BMCs at once. */
final class FleetOptions {
    @Option(names = "--hosts", paramLabel = "FILE",
            description = "run on every BMC named in FILE (one profile name or host per line; # comments)")
    Path hosts;

    @Option(names = "--parallel", paramLabel = "N", description = "with --hosts: this many BMCs at a time (default 4)")
    int parallel = 4;

    @Option(names = "--json", description = "print the result as JSON: {\"results\": [one object per BMC], ...}, also for one BMC")
    boolean json;

    // Internal: a fleet child takes the password from its first line of standard input.
    @Option(names = "--password-stdin", hidden = true)
    boolean passwordStdin;
}
