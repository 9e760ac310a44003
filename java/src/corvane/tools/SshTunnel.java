package corvane.tools;

import java.io.File;
import java.io.IOException;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;

/**
 * The console over an SSH tunnel (--via USER@JUMPHOST): the system's ssh forwards a loopback
 * port of this machine to the BMC, as seen from the jump host, for as long as the session
 * lasts. The console dialect sends keystrokes in clear; this keeps them off the path between
 * here and the jump host. ssh asks for its own passwords and host keys on the terminal.
 */
final class SshTunnel implements AutoCloseable {
    static final String LOCAL = "127.0.0.1";
    // With a terminal ssh may be waiting for a person to type a password or accept a host key.
    private static final int TYPING_SECONDS = 120;

    final int localPort;
    private final Process ssh;
    private final Thread hook;

    private SshTunnel(int localPort, Process ssh) {
        this.localPort = localPort;
        this.ssh = ssh;
        this.hook = new Thread(ssh::destroy, "ssh-tunnel-close");
        Runtime.getRuntime().addShutdownHook(hook);
    }

    /** The ssh command line for a forward of localPort to host:port from jump. */
    static List<String> command(String jump, int localPort, String host, int port, int timeoutSeconds) {
        List<String> cmd = new ArrayList<>();
        cmd.add("ssh");
        cmd.add("-N");
        cmd.add("-o");
        cmd.add("ExitOnForwardFailure=yes");
        cmd.add("-o");
        cmd.add("ConnectTimeout=" + timeoutSeconds);
        cmd.add("-L");
        String target = host.contains(":") ? "[" + host + "]" : host;
        cmd.add(LOCAL + ":" + localPort + ":" + target + ":" + port);
        cmd.add("--");
        cmd.add(jump);
        return cmd;
    }

    /** Starts ssh and waits until its forward listens; the session then connects to LOCAL:localPort. */
    static SshTunnel open(Target t) throws ToolException {
        if (t.via.isEmpty() || t.via.startsWith("-") || t.via.chars().anyMatch(c -> c <= ' ')) {
            throw new ToolException(Exit.USAGE, "--via wants USER@JUMPHOST (or a host ssh knows), not \"" + t.via + "\"");
        }
        int localPort = freeLoopbackPort();
        ProcessBuilder pb = new ProcessBuilder(command(t.via, localPort, t.host, t.port, t.timeoutSeconds));
        // Standard input stays the tool's (type reads text there); ssh prompts on /dev/tty.
        pb.redirectInput(ProcessBuilder.Redirect.from(new File("/dev/null")));
        pb.redirectOutput(ProcessBuilder.Redirect.DISCARD);
        pb.redirectError(ProcessBuilder.Redirect.INHERIT);
        Process p;
        try {
            p = pb.start();
        } catch (IOException e) {
            throw new ToolException(Exit.USAGE, "cannot run ssh for --via: " + e.getMessage());
        }
        SshTunnel tunnel = new SshTunnel(localPort, p);
        int seconds = t.timeoutSeconds + (hasTerminal() ? TYPING_SECONDS : 0);
        long deadline = System.nanoTime() + seconds * 1_000_000_000L;
        while (!listening(localPort)) {
            if (!p.isAlive()) {
                tunnel.close();
                throw new ToolException(Exit.UNREACHABLE, "ssh to " + t.via + " ended (status " + p.exitValue()
                        + ") before its tunnel to " + t.where() + " was up");
            }
            if (System.nanoTime() - deadline > 0) {
                tunnel.close();
                throw new ToolException(Exit.TIMEOUT, "ssh to " + t.via + " opened no tunnel to " + t.where() + " within "
                        + seconds + " s");
            }
            try {
                Thread.sleep(20);
            } catch (InterruptedException e) {
                tunnel.close();
                Thread.currentThread().interrupt();
                throw new ToolException(Exit.USAGE, "interrupted");
            }
        }
        return tunnel;
    }

    /** Ends ssh (and with it the forward); waits a moment for it to go. */
    @Override
    public void close() {
        ssh.destroy();
        try {
            if (!ssh.waitFor(2, java.util.concurrent.TimeUnit.SECONDS)) ssh.destroyForcibly();
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
        try {
            Runtime.getRuntime().removeShutdownHook(hook);
        } catch (IllegalStateException e) {
            // already shutting down: the hook ends ssh
        }
    }

    private static int freeLoopbackPort() throws ToolException {
        try (ServerSocket s = new ServerSocket(0, 1, InetAddress.getByName(LOCAL))) {
            return s.getLocalPort();
        } catch (IOException e) {
            throw new ToolException(Exit.USAGE, "no free loopback port for the tunnel: " + e.getMessage());
        }
    }

    private static boolean hasTerminal() {
        try {
            Files.newInputStream(Path.of("/dev/tty")).close();
            return true;
        } catch (IOException | SecurityException e) {
            return false;
        }
    }

    /**
     * Whether something listens on LOCAL:port, read from the kernel's socket table: a test
     * connection would reach the BMC through the tunnel as a connection of its own.
     */
    static boolean listening(int port) {
        String local = String.format(Locale.ROOT, "0100007F:%04X", port);
        try {
            for (String line : Files.readAllLines(Path.of("/proc/net/tcp"), StandardCharsets.US_ASCII)) {
                String[] f = line.trim().split("\\s+");
                if (f.length > 3 && f[1].equals(local) && f[3].equals("0A")) return true;
            }
        } catch (IOException e) {
            return false;
        }
        return false;
    }
}
