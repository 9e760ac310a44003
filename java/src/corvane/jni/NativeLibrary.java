package corvane.jni;

/** Loads the console library once: from the path in -Dcorvane.library, else by name. */
public final class NativeLibrary {
    public static final String PATH_PROPERTY = "corvane.library";
    public static final String NAME = "corvaneconsole";
    private static boolean loaded;

    private NativeLibrary() {}

    public static synchronized void load() {
        if (loaded) return;
        String path = System.getProperty(PATH_PROPERTY);
        if (path != null && !path.isEmpty()) {
            System.load(path);
        } else {
            System.loadLibrary(NAME);
        }
        loaded = true;
    }
}
