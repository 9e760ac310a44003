package corvane.controls.test;

import java.io.ByteArrayOutputStream;
import java.io.DataInputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;

/**
 * A scripted console service on a loopback port: it logs one client in and then lets the
 * test read exactly what the library sends and send whatever it likes. Reads wait at most
 * ten seconds so that a missing message fails the test instead of hanging it.
 */
final class FakeBmc implements AutoCloseable {
    private final ServerSocket server;
    private final Thread login;
    private final int sessionId;
    private final byte[] config;
    private volatile Socket client;
    private volatile Throwable loginError;
    private DataInputStream in;
    private OutputStream out;
    private Thread drain;

    FakeBmc(int sessionId, byte[] config) throws IOException {
        this.sessionId = sessionId;
        this.config = config.clone();
        server = new ServerSocket(0, 1, InetAddress.getLoopbackAddress());
        login = new Thread(this::serveLogin, "fakebmc-login");
        login.setDaemon(true);
        login.start();
    }

    int port() {
        return server.getLocalPort();
    }

    private void serveLogin() {
        try {
            Socket s = server.accept();
            s.setSoTimeout(10_000);
            DataInputStream i = new DataInputStream(s.getInputStream());
            OutputStream o = s.getOutputStream();
            o.write("RFB 003.008\n".getBytes(StandardCharsets.US_ASCII));
            i.readFully(new byte[12]);
            o.write(new byte[] {1, 16});
            i.readFully(new byte[1]);
            o.write(new byte[24]);
            i.readFully(new byte[48]);
            o.write(be32(0));
            i.readFully(new byte[1]);
            ByteArrayOutputStream init = new ByteArrayOutputStream();
            init.write(new byte[20]);
            init.write(be32(4));
            init.write("fake".getBytes(StandardCharsets.US_ASCII));
            init.write(new byte[4]);
            init.write(be32(sessionId));
            init.write(config);
            o.write(init.toByteArray());
            o.flush();
            in = i;
            out = o;
            client = s;
        } catch (Throwable t) {
            loginError = t;
        }
    }

    /** Waits until the login is through. */
    void awaitLogin() throws Exception {
        login.join(10_000);
        if (loginError != null) throw new AssertionError("login failed", loginError);
        if (client == null) throw new AssertionError("no client logged in");
    }

    /** The next n bytes from the client. */
    byte[] read(int n) throws IOException {
        byte[] b = new byte[n];
        in.readFully(b);
        return b;
    }

    void send(byte[]... parts) throws IOException {
        synchronized (this) {
            for (byte[] p : parts) out.write(p);
            out.flush();
        }
    }

    /** From now on everything the client sends is read and dropped. */
    void drainInBackground() {
        drain = new Thread(() -> {
            byte[] buf = new byte[4096];
            try {
                while (in.read(buf) >= 0) {
                }
            } catch (IOException ignored) {
                // closed
            }
        }, "fakebmc-drain");
        drain.setDaemon(true);
        drain.start();
    }

    /** Ends the client's connection (the library then sees a closed socket). */
    void disconnect() throws IOException {
        Socket s = client;
        if (s != null) s.close();
    }

    @Override
    public void close() throws IOException {
        disconnect();
        server.close();
    }

    static byte[] be32(int v) {
        return new byte[] {(byte) (v >>> 24), (byte) (v >>> 16), (byte) (v >>> 8), (byte) v};
    }

    static byte[] be16(int v) {
        return new byte[] {(byte) (v >>> 8), (byte) v};
    }

    static byte[] cat(byte[]... parts) {
        ByteArrayOutputStream b = new ByteArrayOutputStream();
        for (byte[] p : parts) b.writeBytes(p);
        return b.toByteArray();
    }

    static byte[] bytes(int... v) {
        byte[] b = new byte[v.length];
        for (int i = 0; i < v.length; i++) b[i] = (byte) v[i];
        return b;
    }

    /** A framebuffer update without payload: the screen learns size and encoding only. */
    static byte[] emptyUpdate(int width, int height, int encoding) {
        return cat(bytes(0, 0), be16(1), be16(0), be16(0), be16(width), be16(height), be32(encoding), be32(0),
                be32(0));
    }

    /** A framebuffer update request as the library sends it. */
    static byte[] request(int incremental, int width, int height) {
        return cat(bytes(3, incremental), be16(0), be16(0), be16(width), be16(height));
    }

    static String hex(byte[] b) {
        StringBuilder s = new StringBuilder();
        for (byte x : b) s.append(String.format("%02X ", x & 0xFF));
        return s.toString().trim();
    }

    static boolean same(byte[] a, byte[] b) {
        return Arrays.equals(a, b);
    }
}
