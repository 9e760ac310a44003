package corvane.tools;

/** A failure a tool reports as one line and an exit status. */
final class ToolException extends Exception {
    private static final long serialVersionUID = 1L;

    final int status;

    ToolException(int status, String message) {
        super(message);
        this.status = status;
    }
}
