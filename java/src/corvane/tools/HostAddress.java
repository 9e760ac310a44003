package corvane.tools;

/**
 * A host as people write it, in the forms of pssh host files: HOST, HOST:PORT, [IPv6]:PORT,
 * USER@HOST and their combinations. A bare address with several colons is IPv6 (no port).
 */
final class HostAddress {
    final String user;   // null when not given
    final String host;   // profile name, host name or address, without brackets
    final Integer port;  // null when not given

    private HostAddress(String user, String host, Integer port) {
        this.user = user;
        this.host = host;
        this.port = port;
    }

    static HostAddress parse(String text) throws ToolException {
        String s = text.strip(), user = null;
        int at = s.lastIndexOf('@');
        if (at >= 0) {
            user = s.substring(0, at);
            s = s.substring(at + 1);
            if (user.isEmpty()) throw new ToolException(Exit.USAGE, "no user name before '@' in '" + text + "'");
        }
        String host, port = null;
        if (s.startsWith("[")) {
            int close = s.indexOf(']');
            if (close < 0) throw new ToolException(Exit.USAGE, "no ']' after the IPv6 address in '" + text + "'");
            host = s.substring(1, close);
            String rest = s.substring(close + 1);
            if (!rest.isEmpty()) {
                if (!rest.startsWith(":")) throw new ToolException(Exit.USAGE, "'" + text + "': after ']' only :PORT may follow");
                port = rest.substring(1);
            }
        } else {
            int colon = s.indexOf(':');
            if (colon >= 0 && s.indexOf(':', colon + 1) < 0) {
                host = s.substring(0, colon);
                port = s.substring(colon + 1);
            } else {
                host = s;
            }
        }
        if (host.isEmpty()) throw new ToolException(Exit.USAGE, "no host in '" + text + "'");
        return new HostAddress(user, host, port == null ? null : port(port, text));
    }

    static int port(String p, String text) throws ToolException {
        try {
            int n = Integer.parseInt(p);
            if (n >= 1 && n <= 65535) return n;
        } catch (NumberFormatException ignored) {
            // The message below says what is allowed.
        }
        throw new ToolException(Exit.USAGE, "the port in '" + text + "' must be a number from 1 to 65535, not '" + p + "'");
    }

    /** HOST:PORT, with brackets around an IPv6 address, so that it can be given back. */
    static String join(String host, int port) {
        return (host.indexOf(':') >= 0 ? "[" + host + "]" : host) + ":" + port;
    }
}
