package corvane.tools;

import corvane.session.ScreenText;
import corvane.input.HidKey;
import java.awt.Rectangle;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;

/**
 * The step language of `corvane script`: one step a line, # starts a comment, words split at
 * blanks except inside 'single' or "double" quotes (in double quotes \" and \\ stand for " and
 * \). Everything is checked before the session starts.
 */
final class Script {
    enum Kind { WAIT_TEXT, WAIT_IMAGE, WAIT_STILL, KEYS, TYPE, SCREENSHOT, TEXT, POWER, SLEEP }

    static final class Step {
        final int line;
        final String source;
        final Kind kind;
        String text;            // pattern, text to type, file name, power action
        Path file;
        Rectangle region;
        double match = 0.95;
        double seconds;         // still, sleep
        Double timeout;         // seconds; null: the default
        List<List<HidKey>> keys;
        Typist typist;
        ScreenWatch watch;

        Step(int line, String source, Kind kind) {
            this.line = line;
            this.source = source;
            this.kind = kind;
        }
    }

    final List<Step> steps = new ArrayList<>();

    static Script read(Path file, String layout, Path outDir) throws ToolException {
        Path scriptDir = file.toAbsolutePath().getParent();
        List<String> lines;
        try {
            lines = Files.readAllLines(file, StandardCharsets.UTF_8);
        } catch (IOException e) {
            throw new ToolException(Exit.USAGE, "cannot read script " + file + ": " + Password.reason(e));
        }
        Script s = new Script();
        for (int i = 0; i < lines.size(); i++) {
            String raw = lines.get(i).strip();
            if (raw.isEmpty() || raw.startsWith("#")) continue;
            try {
                s.steps.add(parse(i + 1, raw, layout, scriptDir, outDir));
            } catch (ToolException e) {
                throw new ToolException(Exit.USAGE, file + " line " + (i + 1) + ": " + e.getMessage());
            }
        }
        if (s.steps.isEmpty()) throw new ToolException(Exit.USAGE, file + " has no step");
        return s;
    }

    static List<String> words(String line) throws ToolException {
        List<String> out = new ArrayList<>();
        StringBuilder w = null;
        char quote = 0;
        for (int i = 0; i < line.length(); i++) {
            char c = line.charAt(i);
            if (quote != 0) {
                if (c == quote) {
                    quote = 0;
                } else if (quote == '"' && c == '\\' && i + 1 < line.length() && "\"\\".indexOf(line.charAt(i + 1)) >= 0) {
                    w.append(line.charAt(++i));
                } else {
                    w.append(c);
                }
                continue;
            }
            if (c == '#' && w == null) break;  // a comment after the step
            if (Character.isWhitespace(c)) {
                if (w != null) out.add(w.toString());
                w = null;
                continue;
            }
            if (w == null) w = new StringBuilder();
            if (c == '\'' || c == '"') quote = c;
            else w.append(c);
        }
        if (quote != 0) throw new ToolException(Exit.USAGE, "unterminated " + quote + " quote");
        if (w != null) out.add(w.toString());
        return out;
    }

    private static double number(String s, String what) throws ToolException {
        try {
            double v = Double.parseDouble(s);
            if (!(v >= 0) || Double.isInfinite(v)) throw new NumberFormatException();
            return v;
        } catch (NumberFormatException e) {
            throw new ToolException(Exit.USAGE, what + " must be a number of seconds, not '" + s + "'");
        }
    }

    private static boolean isNumber(String s) {
        return s.matches("[0-9]+(\\.[0-9]*)?|\\.[0-9]+");
    }

    private static Step parse(int line, String raw, String layout, Path scriptDir, Path outDir) throws ToolException {
        List<String> w = words(raw);
        if (w.isEmpty()) throw new ToolException(Exit.USAGE, "empty step");
        String verb = w.get(0).toLowerCase(Locale.ROOT);
        switch (verb) {
        case "wait": {
            if (w.size() < 3) throw new ToolException(Exit.USAGE, "wait text REGEX | wait image FILE | wait still SECONDS");
            String what = w.get(1).toLowerCase(Locale.ROOT);
            List<String> rest = w.subList(3, w.size());
            Step s;
            switch (what) {
            case "text":
                s = new Step(line, raw, Kind.WAIT_TEXT);
                s.text = w.get(2);
                if (rest.size() > 1) throw new ToolException(Exit.USAGE, "wait text REGEX [TIMEOUT] (quote a pattern with blanks)");
                if (rest.size() == 1) s.timeout = number(rest.get(0), "the time-out");
                s.watch = WaitCommand.watchFor(s.text, null, null, null, 0, ScreenText.AUTO);
                return s;
            case "image": {
                s = new Step(line, raw, Kind.WAIT_IMAGE);
                s.file = resolve(scriptDir, w.get(2));
                int k = 0;
                if (k < rest.size() && rest.get(k).contains(",")) s.region = TextOptions.parseRegion(rest.get(k++));
                List<String> nums = rest.subList(k, rest.size());
                if (nums.size() > 2) throw new ToolException(Exit.USAGE, "wait image FILE [X,Y,W,H] [MATCH] [TIMEOUT]");
                if (nums.size() == 2) {
                    s.match = number(nums.get(0), "the match");
                    s.timeout = number(nums.get(1), "the time-out");
                } else if (nums.size() == 1) {
                    // One number: a similarity when it has a point and is at most 1, else a time-out.
                    double v = number(nums.get(0), "the match or time-out");
                    if (nums.get(0).contains(".") && v <= 1) s.match = v;
                    else s.timeout = v;
                }
                if (s.match > 1) throw new ToolException(Exit.USAGE, "the match is from 0.0 to 1.0, not " + s.match);
                s.watch = WaitCommand.watchFor(null, s.file, null, s.region, s.match, ScreenText.AUTO);
                return s;
            }
            case "still":
                s = new Step(line, raw, Kind.WAIT_STILL);
                s.seconds = number(w.get(2), "the stillness");
                if (rest.size() > 1) throw new ToolException(Exit.USAGE, "wait still SECONDS [TIMEOUT]");
                if (rest.size() == 1) s.timeout = number(rest.get(0), "the time-out");
                s.watch = WaitCommand.watchFor(null, null, s.seconds, null, 0, ScreenText.AUTO);
                return s;
            default:
                throw new ToolException(Exit.USAGE, "wait text, wait image or wait still, not wait " + w.get(1));
            }
        }
        case "keys": {
            if (w.size() < 2) throw new ToolException(Exit.USAGE, "keys COMBO...");
            Step s = new Step(line, raw, Kind.KEYS);
            s.keys = new ArrayList<>();
            for (String c : w.subList(1, w.size())) s.keys.add(KeyCombo.parse(c));
            return s;
        }
        case "type": {
            Step s = new Step(line, raw, Kind.TYPE);
            // One quoted word is that text; otherwise the rest of the line as written.
            String after = raw.substring(w.get(0).length()).strip();
            s.text = w.size() == 2 && (after.startsWith("\"") || after.startsWith("'")) ? w.get(1) : after;
            if (s.text.isEmpty()) throw new ToolException(Exit.USAGE, "type TEXT");
            s.typist = Typist.map(layout, s.text);
            String bad = s.typist.undeliverable();
            if (!bad.isEmpty()) throw new ToolException(Exit.USAGE, "layout " + layout + " has no key for " + bad);
            return s;
        }
        case "screenshot":
        case "text": {
            if (w.size() != 2) throw new ToolException(Exit.USAGE, verb + " FILE");
            Step s = new Step(line, raw, verb.equals("text") ? Kind.TEXT : Kind.SCREENSHOT);
            s.file = resolve(outDir, w.get(1));
            if (s.kind == Kind.SCREENSHOT) OutputFile.imageFormat(s.file);
            return s;
        }
        case "power": {
            if (w.size() != 2) throw new ToolException(Exit.USAGE, "power on|off|soft-off|reset");
            Step s = new Step(line, raw, Kind.POWER);
            s.text = w.get(1).toLowerCase(Locale.ROOT);
            if (!List.of("on", "off", "soft-off", "reset").contains(s.text))
                throw new ToolException(Exit.USAGE, "power on, off, soft-off or reset, not " + w.get(1));
            return s;
        }
        case "sleep": {
            if (w.size() != 2) throw new ToolException(Exit.USAGE, "sleep SECONDS");
            Step s = new Step(line, raw, Kind.SLEEP);
            s.seconds = number(w.get(1), "sleep");
            return s;
        }
        default:
            throw new ToolException(Exit.USAGE, "unknown step '" + w.get(0)
                    + "' (wait, keys, type, screenshot, text, power, sleep)");
        }
    }

    // Needles are found beside the script; files a step writes go into the artifacts folder
    // when there is one.
    private static Path resolve(Path base, String name) {
        Path p = Path.of(name);
        return base == null || p.isAbsolute() ? p : base.resolve(p);
    }
}
