package corvane.tools;

import java.net.InetAddress;
import java.net.UnknownHostException;
import java.nio.file.Path;

/** One BMC as a tool reaches it: the name the user gave, where it is, who logs in. */
final class Target {
    String label;          // as given: profile name, host name or address, maybe with user@ and :port
    String name;           // the profile name, host name or address of the label alone
    String host;           // host name or address after the profile
    int port = 5900;
    String user;
    Path passwordFile;
    String passwordEnv;
    int timeoutSeconds = 30;
    String via;            // USER@JUMPHOST: reach the BMC through an SSH tunnel from there

    String where() {
        return HostAddress.join(host, port);
    }

    /**
     * The numeric address the library gets: names are resolved here, so the library's limit on
     * the length of a host text never applies to names.
     */
    String numericAddress() throws ToolException {
        try {
            InetAddress a = InetAddress.getByName(host);
            String s = a.getHostAddress();
            int zone = s.indexOf('%');
            return zone >= 0 && !host.contains("%") ? s.substring(0, zone) : s;
        } catch (UnknownHostException e) {
            throw new ToolException(Exit.UNREACHABLE, "unknown host " + host);
        } catch (SecurityException e) {
            throw new ToolException(Exit.UNREACHABLE, "cannot resolve " + host + ": " + e.getMessage());
        }
    }
}
