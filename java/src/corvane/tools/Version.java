package corvane.tools;

import picocli.CommandLine.IVersionProvider;

/** `--version`: the version written into the jar's manifest by the build. */
final class Version implements IVersionProvider {
    static String text() {
        String v = Main.class.getPackage().getImplementationVersion();
        return "corvane " + (v == null ? "(development build)" : v);
    }

    @Override
    public String[] getVersion() {
        return new String[] {text()};
    }
}
