package corvane.tools;

import corvane.input.LayoutTyping;
import corvane.session.ConsoleSession;

/** The tools' layout typing (corvane.input.LayoutTyping) with their exit status on failure. */
final class Typist {
    private final LayoutTyping typing;

    private Typist(LayoutTyping typing) {
        this.typing = typing;
    }

    /** Maps the text on a layout NAME or NAME(VARIANT); an unknown layout is a usage error. */
    static Typist map(String layout, String text) throws ToolException {
        try {
            return new Typist(LayoutTyping.map(layout, text));
        } catch (IllegalArgumentException e) {
            throw new ToolException(Exit.USAGE, "--layout " + layout + ": " + e.getMessage());
        }
    }

    /** The characters the layout cannot type, as one readable list; empty when all can be. */
    String undeliverable() {
        return typing.undeliverable();
    }

    /** Types every character, pausing delayMs after each key press and release. */
    int send(ConsoleSession s, long delayMs) throws ToolException {
        try {
            return typing.send(s::key, delayMs);
        } catch (IllegalStateException e) {
            throw new ToolException(Exit.USAGE, e.getMessage());
        }
    }

    /** A pause between keys; an interrupt ends it and is kept. */
    static void pause(long ms) {
        LayoutTyping.pause(ms);
    }
}
