package corvane.jni;

/**
 * Opens the console session: {@link #init} learns the field layout of the two information
 * classes, {@link #keepActive} connects and negotiates, {@link #checkValidUser} logs in.
 * Results are 1 for success and 0 for failure. Call from one thread, before the frame loop.
 */
public class RMConnection {
    static {
        NativeLibrary.load();
    }

    /** Where the console service is: host name or dotted address (at most 51 bytes) and port. */
    public static class ConnInfo {
        public String ip;
        public int port;

        public ConnInfo() {}

        public ConnInfo(String ip, int port) {
            this.ip = ip;
            this.port = port;
        }
    }

    /** Credentials; each is sent as 24 bytes (longer ones are cut). */
    public static class UserInfo {
        public String userName;
        public String passwd;

        public UserInfo() {}

        public UserInfo(String userName, String passwd) {
            this.userName = userName;
            this.passwd = passwd;
        }
    }

    public native int init(Class<?> connInfoClass, Class<?> userInfoClass);

    public native int keepActive(Object connInfo);

    public native int checkValidUser(Object userInfo);
}
