package corvane.tools;

/** Exit status of every tool; the same numbers are in the README and in `corvane --help`. */
final class Exit {
    private Exit() {}

    static final int OK = 0;
    static final int USAGE = 1;          // usage or local error (files, disk, arguments)
    static final int REFUSED = 2;        // the BMC refused the user name or password
    static final int UNREACHABLE = 3;    // no console service reachable at that address
    static final int TIMEOUT = 4;        // no answer in time (login, first frame)
    static final int LOST = 5;           // the session ended (closed during login, lost later)
    static final int NO_DISPLAY = 6;     // viewer without a usable display
    static final int BUSY = 7;           // the console is in use by another session
    static final int DAMAGED = 8;        // export: the recording is damaged or cut after some frames
    static final int SOME_FAILED = 9;    // --hosts: at least one host failed

    static final String TABLE =
        "Exit status: 0 done, 1 usage or local error, 2 login refused, 3 host unreachable or not a console service, 4 time-out, 5 session lost, 6 no display for the viewer, 7 console in use by another session, 8 recording damaged or a record not decoded (frames before it were exported, the record named), 9 with --hosts: at least one host failed.";
}
