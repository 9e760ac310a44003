package corvane.tools;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Iterator;
import java.util.List;

/**
 * What shell completion offers, taken when the completion script is generated: power actions,
 * the keyboard layouts of the X keyboard database, the names in the profiles file.
 */
final class Completion {
    private Completion() {}

    static final List<String> ACTIONS = List.of("on", "off", "soft-off", "reset", "status");

    static final class PowerActions implements Iterable<String> {
        @Override
        public Iterator<String> iterator() {
            return ACTIONS.iterator();
        }
    }

    static final class ProfileNames implements Iterable<String> {
        @Override
        public Iterator<String> iterator() {
            return profiles().iterator();
        }
    }

    /** power's first argument: an action, or the host before it. */
    static final class PowerActionsOrProfiles implements Iterable<String> {
        @Override
        public Iterator<String> iterator() {
            List<String> all = new ArrayList<>(ACTIONS);
            all.addAll(profiles());
            return all.iterator();
        }
    }

    static final class Layouts implements Iterable<String> {
        @Override
        public Iterator<String> iterator() {
            return layouts(Path.of("/usr/share/X11/xkb/rules/base.lst")).iterator();
        }
    }

    static List<String> profiles() {
        try {
            return Profiles.load(Profiles.defaultPath()).names();
        } catch (ToolException e) {
            return List.of();  // a file the tools refuse offers nothing
        }
    }

    /** The layout names of an xkb rules list ("! layout" section), with uk for gb. */
    static List<String> layouts(Path rules) {
        List<String> out = new ArrayList<>();
        try {
            boolean in = false;
            for (String line : Files.readAllLines(rules)) {
                if (line.startsWith("!")) {
                    in = line.strip().equals("! layout");
                    continue;
                }
                String s = line.strip();
                if (!in || s.isEmpty()) continue;
                String name = s.split("\\s+", 2)[0];
                if (!out.contains(name)) out.add(name);
            }
        } catch (IOException e) {
            // No database: the common ones.
        }
        if (out.isEmpty()) out.addAll(List.of("us", "de", "fr", "gb", "es", "it"));
        if (out.contains("gb") && !out.contains("uk")) out.add(out.indexOf("gb") + 1, "uk");
        return out;
    }
}
