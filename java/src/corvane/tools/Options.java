package corvane.tools;

import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.Set;

/** Command-line options: "--name value" and "--flag"; everything else is positional. */
final class Options {
    static final class UsageException extends Exception {
        UsageException(String message) {
            super(message);
        }
    }

    private static final Set<String> FLAGS = Set.of("yes", "one-to-one", "help", "reconnect");
    // Options that would put a secret where other users can read it.
    private static final Set<String> SECRET = Set.of("password", "passwd", "pass", "p");

    final Map<String, String> values = new HashMap<>();
    final List<String> positional = new ArrayList<>();

    static Options parse(String[] args, int from) throws UsageException {
        Options o = new Options();
        for (int i = from; i < args.length; i++) {
            String a = args[i];
            if (a.equals("--")) {
                for (i++; i < args.length; i++) o.positional.add(args[i]);
                break;
            }
            if (a.startsWith("-") && a.length() > 1 && !isNumber(a)) {
                String name = a.replaceFirst("^--?", "");
                String value = null;
                int eq = name.indexOf('=');
                if (eq >= 0) {
                    value = name.substring(eq + 1);
                    name = name.substring(0, eq);
                }
                if (SECRET.contains(name)) {
                    throw new UsageException("passwords are not accepted on the command line (other users can"
                            + " read it); use --password-env VAR, --password-file FILE or the prompt");
                }
                if (FLAGS.contains(name)) {
                    o.values.put(name, "true");
                    continue;
                }
                if (value == null) {
                    if (i + 1 >= args.length) throw new UsageException("option --" + name + " needs a value");
                    value = args[++i];
                }
                o.values.put(name, value);
            } else {
                o.positional.add(a);
            }
        }
        return o;
    }

    private static boolean isNumber(String s) {
        return s.matches("-\\d+");
    }

    boolean flag(String name) {
        return values.containsKey(name);
    }

    String get(String name, String def) {
        return values.getOrDefault(name, def);
    }

    String require(String name) throws UsageException {
        String v = values.get(name);
        if (v == null || v.isEmpty()) throw new UsageException("missing --" + name);
        return v;
    }

    int getInt(String name, int def) throws UsageException {
        String v = values.get(name);
        if (v == null) return def;
        try {
            return Integer.parseInt(v);
        } catch (NumberFormatException e) {
            throw new UsageException("--" + name + " needs a number, not '" + v + "'");
        }
    }

    void checkKnown(Set<String> known) throws UsageException {
        for (String k : values.keySet()) {
            if (!known.contains(k)) throw new UsageException("unknown option --" + k);
        }
    }
}
