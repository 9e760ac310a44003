/*
 * Turns the command line into an Options, fills its gaps from a host profile, and reads and judges
 * passwords. ParseOptions checks the values against each other but opens none of the password
 * files. It also records which options were typed, and ApplyProfile relies on that, so it has to
 * run afterwards. ReadPasswordFile waits under a deadline for a line from a file or a pipe, and
 * StopPending lets a shutdown signal end that wait. ParseOptions prints its own errors, while the
 * other functions hand the text to their caller.
 */
#include "Options.h"

#include "Profiles.h"
#include "Recorder.h"

#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace gateway {

// systemd sets CREDENTIALS_DIRECTORY for a service that is given credentials. Only a bare name is
// looked up there: with /run/credentials/gw, "vnc.pass" becomes "/run/credentials/gw/vnc.pass",
// while "./vnc.pass" stays as typed. An empty path stays empty, because ParseOptions reads that as
// "option not given".
std::string SecretPath(const std::string& path) {
    const char* dir = std::getenv("CREDENTIALS_DIRECTORY");
    if (dir == nullptr || *dir == 0 || path.empty() || path.find('/') != std::string::npos) return path;
    return std::string(dir) + "/" + path;
}

// Returns -1 when the program is to go on; other values are the exit status: 1 for a refused
// command line, CLI11's own for --help and --version. The options are bound to o directly, so
// after a refusal o may be partly filled.
int ParseOptions(int argc, char** argv, Options& o) {
    CLI::App app{
        "Serves one BMC console to standard VNC clients and to browsers (noVNC over a WebSocket on a "
        "port of their own). Passwords come from files or the environment, never from the command line.",
        "corvane-gateway"};
    app.add_option("--host", o.host, "BMC address or a profile name (~/.config/corvane/hosts)");
    app.add_option("--port", o.port, "BMC console port")->check(CLI::Range(1, 65535))->capture_default_str();
    app.add_option("--user", o.user, "BMC user")->capture_default_str();
    app.add_option("--password-file", o.passwordFile, "BMC password: first line of FILE");
    app.add_option("--password-env", o.passwordEnv, "BMC password from this environment variable")
        ->capture_default_str();
    app.add_option("--listen", o.listen, "address for VNC clients, ADDR:PORT ([V6]:PORT)")->capture_default_str();
    app.add_option("--web-listen", o.webListen,
                   "address for browsers, ADDR:PORT, or 'shared' for the VNC port (default: the VNC address, next "
                   "port)");
    app.add_option("--client-password-file", o.clientPasswordFile,
                   "VNC password of full-access clients: first line of FILE (required)");
    app.add_option("--view-only-password-file", o.viewOnlyPasswordFile,
                   "VNC password of view-only clients: first line of FILE");
    app.add_flag("--paste-as-keys", o.pasteAsKeys, "type client clipboard text as keystrokes");
    app.add_flag("--no-power", o.noPower, "offer clients no power control (the page shows no power menu)");
    app.add_option("--tls-cert", o.tlsCert, "PEM certificate for wss:// (with --tls-key)");
    app.add_option("--tls-key", o.tlsKey, "PEM private key for wss:// (with --tls-cert)");
    app.add_option("--tls-password-file", o.tlsPasswordFile,
                   "offer VNC clients TLS (VeNCrypt, X.509 with a user name): the password, of any length, is the "
                   "first line of FILE (with --tls-cert)");
    app.add_option("--tls-user", o.tlsUser, "the user name of those log-ins")->capture_default_str();
    app.add_option("--web-root", o.webRoot, "directory of the noVNC application")->capture_default_str();
    app.add_option("--reconnect-max", o.reconnectMaxSeconds, "longest wait between BMC reconnects, seconds")
        ->check(CLI::Range(1, 3600))
        ->capture_default_str();
    app.set_version_flag("--version", "corvane-gateway " CORVANE_VERSION);
    app.add_flag("--verbose", o.verbose, "log LibVNCServer's messages too");
    app.add_option("--rack", o.rack, "serve every BMC listed in FILE, one gateway process each");
    // Taken as text because they carry units; the limits table below turns them into seconds and
    // bytes once the parse is done.
    std::string cutTime, cutSize, keepTime, keepSize;
    app.add_option("--record-dir", o.recordDir,
                   "record each console's session into DIR (in a rack: DIR/NAME/), files created 0600; DIR must "
                   "not be writable by others");
    app.add_option("--record-name", o.recordName, "the console's name in recording file names (default: --host)");
    // The empty group name keeps this option out of the --help text.
    app.add_flag("--record-subdir", o.recordSubdir, "record into DIR/NAME/ (the rack passes it to its consoles)")
        ->group("");
    app.add_option("--record-cut-time", cutTime, "start a new recording file after this long (90s, 30m, 2h; 1h)");
    app.add_option("--record-cut-size", cutSize, "start a new recording file after this much (100M, 2G; 1G)");
    app.add_option("--record-keep-time", keepTime, "remove recordings older than this (7d; default: keep)");
    app.add_option("--record-keep-size", keepSize,
                   "remove the oldest recordings of a console while they hold more than this (10G; default: keep)");
    std::string rackPorts;
    app.add_option("--rack-ports", rackPorts,
                   "ports A-B for the rack's consoles: line N of the rack file gets A+2(N-1) for VNC and the next "
                   "for its web page");
    app.add_option("--rack-base-port", o.rackBasePort,
                   "VNC port of the rack's consoles: line K of the rack file gets N+K (their pages are under the "
                   "index's /c/NAME/ either way)")
        ->check(CLI::Range(1, 65534));
    app.add_option("--users", o.users,
                   "accounts, one line per person: NAME:ROLE:HASH (ROLE view, operate or power; HASH from "
                   "--hash-password); the browser then logs in on the gateway's own page. Re-read on SIGHUP");
    app.add_option("--hash-password", o.hashPassword,
                   "read a password (from the terminal, without echo, or a pipe) and print the users file line "
                   "NAME:ROLE:HASH, then exit");
    app.add_option("--session-idle", o.sessionIdleMinutes, "a browser's log-in ends after this many minutes unused")
        ->check(CLI::Range(1, 24 * 60))
        ->capture_default_str();
    app.add_option("--session-max", o.sessionMaxHours, "a browser's log-in ends after this many hours in all")
        ->check(CLI::Range(1, 24 * 30))
        ->capture_default_str();
    app.add_option("--audit", o.audit, "append the audit trail to FILE (JSON lines, 0600); also sent to syslog");
    app.add_option("--audit-rotate", o.auditRotateMiB, "cut the audit file at this many MiB into FILE.1, FILE.2 ...")
        ->check(CLI::Range(1, 4096))
        ->capture_default_str();
    app.add_option("--audit-keep", o.auditKeep, "how many cut audit files stay")
        ->check(CLI::Range(1, 1000))
        ->capture_default_str();
    bool noSyslog = false;
    app.add_flag("--no-audit-syslog", noSyslog, "send the audit trail to the file only, not to syslog");
    app.add_option("--idle-timeout", o.idleTimeoutSeconds,
                   "cut off a client that sent no input for this many seconds (0: never)")
        ->check(CLI::Range(0, 7 * 24 * 3600))
        ->capture_default_str();
    app.add_option("--max-clients", o.maxClients, "clients served at once per console")
        ->check(CLI::Range(1, 64))
        ->capture_default_str();
    // The help and version exceptions derive from ParseError, so they have to be caught before it.
    // For a real parse error CLI11 prints the message, but its own error code is replaced by 1.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return 1;
    }
    // One row per limit: the text given, the option's name for the message, whether it is a size
    // or a time, and the field of o that gets the number. The references let one loop serve them
    // all.
    struct {
        const std::string& text;
        const char* name;
        bool size;
        int64_t& out;
    } limits[] = {{cutTime, "--record-cut-time", false, o.recordCutSeconds},
                  {cutSize, "--record-cut-size", true, o.recordCutBytes},
                  {keepTime, "--record-keep-time", false, o.recordKeepSeconds},
                  {keepSize, "--record-keep-size", true, o.recordKeepBytes}};
    for (auto& l : limits) {
        // Not given: the field in o keeps the value it came with.
        if (l.text.empty()) continue;
        if (!(l.size ? ParseSize(l.text, l.out) : ParseDuration(l.text, l.out))) {
            std::cerr << "corvane-gateway: " << l.name << " wants "
                      << (l.size ? "a size such as 512K, 100M, 2G" : "a time such as 90s, 30m, 2h, 7d") << ", got \""
                      << l.text << "\"\n";
            return 1;
        }
    }
    // The name becomes part of a path. With no '/' and no leading '.', it can neither be ".." nor
    // lead into another directory, and it does not make hidden files.
    if (!o.recordName.empty() &&
        (o.recordName.size() > 64 || o.recordName[0] == '.' ||
         o.recordName.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") !=
             std::string::npos)) {
        std::cerr << "corvane-gateway: --record-name may hold only letters, digits, '-', '_', '.'\n";
        return 1;
    }
    o.auditSyslog = !noSyslog;
    // On this return the paths below are not resolved and the Given flags are not set.
    if (app.count("--hash-password") > 0) return -1;  // needs nothing else
    // The certificate path is not in this list, so a bare --tls-cert name stays relative to the
    // working directory.
    for (std::string* f :
         {&o.passwordFile, &o.clientPasswordFile, &o.viewOnlyPasswordFile, &o.tlsPasswordFile, &o.tlsKey, &o.users})
        *f = SecretPath(*f);
    // These fields can hold defaults, so their value does not show whether the option was typed.
    // ApplyProfile needs to know: a typed --port wins over the profile's even when it equals the
    // default.
    o.portGiven = app.count("--port") > 0;
    o.userGiven = app.count("--user") > 0;
    o.passwordFileGiven = app.count("--password-file") > 0;
    // In a rack the BMCs come from the rack file, so a host and a client password are demanded
    // only for a single console.
    if (o.rack.empty()) {
        if (o.host.empty()) {
            std::cerr << "corvane-gateway: --host is required (or --rack FILE)\n";
            return 1;
        }
        if (o.clientPasswordFile.empty() && o.users.empty()) {
            std::cerr << "corvane-gateway: --client-password-file is required (or --users): nothing is served "
                         "without authentication\n";
            return 1;
        }
        if (o.clientPasswordFile.empty() && !o.viewOnlyPasswordFile.empty()) {
            std::cerr << "corvane-gateway: --view-only-password-file needs --client-password-file\n";
            return 1;
        }
    }
    // Looks at the certificate alone; a certificate without its key is caught by the next check.
    if (!o.tlsPasswordFile.empty() && o.tlsCert.empty()) {
        std::cerr << "corvane-gateway: --tls-password-file needs --tls-cert and --tls-key\n";
        return 1;
    }
    if (o.tlsCert.empty() != o.tlsKey.empty()) {
        std::cerr << "corvane-gateway: --tls-cert and --tls-key go together\n";
        return 1;
    }
    // Parsed only to test the syntax: the result is dropped, and o keeps the text.
    ListenAddress a;
    if (!ParseListenAddress(o.listen, a)) {
        std::cerr << "corvane-gateway: --listen wants ADDR:PORT, got \"" << o.listen << "\"\n";
        return 1;
    }
    if (!o.webListen.empty() && o.webListen != "shared" && !ParseListenAddress(o.webListen, a)) {
        std::cerr << "corvane-gateway: --web-listen wants ADDR:PORT or 'shared', got \"" << o.webListen << "\"\n";
        return 1;
    }
    if (!rackPorts.empty()) {
        // At most five characters on each side keep the numbers well inside the range of stoi,
        // which throws on overflow. "5900-5939" has its dash at 4 and gives first 5900, last 5939.
        auto dash = rackPorts.find('-');
        bool ok = dash != std::string::npos && dash > 0 && dash + 1 < rackPorts.size() &&
                  rackPorts.find_first_not_of("0123456789-") == std::string::npos && dash <= 5 &&
                  rackPorts.size() - dash - 1 <= 5;
        if (ok) {
            o.rackPortFirst = std::stoi(rackPorts.substr(0, dash));
            o.rackPortLast = std::stoi(rackPorts.substr(dash + 1));
            // A must be below B, not equal to it, because one console already takes two ports: VNC
            // and its web page.
            ok = o.rackPortFirst >= 1 && o.rackPortLast <= 65535 && o.rackPortFirst < o.rackPortLast;
        }
        if (!ok) {
            std::cerr << "corvane-gateway: --rack-ports wants A-B (1 <= A < B <= 65535), got \"" << rackPorts << "\"\n";
            return 1;
        }
    }
    // 0 stands for "not given"; the option's range check keeps 0 from being typed.
    if (!rackPorts.empty() && o.rackBasePort != 0) {
        std::cerr << "corvane-gateway: give --rack-ports or --rack-base-port, not both\n";
        return 1;
    }
    return -1;
}

// Looks o.host up as a profile name and takes from the profile what the command line left open.
// False only when the profiles cannot be loaded; a host without a profile is no error and is used
// as it stands.
bool ApplyProfile(Options& o, std::string& error) {
    Profiles profiles;
    if (!profiles.load(Profiles::DefaultPath(), error)) return false;
    Profiles::Profile p = profiles.find(o.host);
    if (!p.found) return true;
    // From here on o.host is the profile's address, and the name that was typed is gone from o.
    if (!p.hostName.empty()) o.host = p.hostName;
    // In a profile, port 0 or an empty string means the entry does not set that value.
    if (!o.portGiven && p.port != 0) o.port = p.port;
    if (!o.userGiven && !p.user.empty()) o.user = p.user;
    if (!o.passwordFileGiven && !p.passwordFile.empty()) o.passwordFile = p.passwordFile;
    return true;
}

// sigpending reports only signals that are blocked, so this sees a SIGTERM or SIGINT only if the
// caller has blocked them. It does not consume the signal, which stays pending for whoever handles
// it later.
bool StopPending() {
    sigset_t p;
    sigemptyset(&p);
    return sigpending(&p) == 0 && (sigismember(&p, SIGTERM) == 1 || sigismember(&p, SIGINT) == 1);
}

// Puts the first line of path into out, without its line end. On failure out is empty and error
// says why. An empty `stopping` means StopPending is asked instead. The deadline and the stop test
// matter only while there is nothing to read, so a regular file is normally read straight through.
bool ReadPasswordFile(const std::string& path, std::string& out, std::string& error, int timeoutMs,
                      const std::function<bool()>& stopping) {
    out.clear();
    // Non-blocking: a FIFO without a writer must not hold the open itself.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    // Opening a directory for reading succeeds, so it has to be turned away here.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        error = path + ": not a file";
        ::close(fd);
        return false;
    }
    // Only regular files are judged by their mode; a FIFO or another special file passes. 0600 &
    // 077 is 0 and is accepted, while 0640 & 077 leaves 040 and is refused.
    if (S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        error = path + ": bad permissions " + mode + ": others can read or change it (chmod 600 " + path + ")";
        ::close(fd);
        return false;
    }
    constexpr size_t kMaxLine = 4096;
    std::string buf;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool done = false;
    while (!done) {
        char chunk[512];
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            buf.append(chunk, size_t(n));
            explicit_bzero(chunk, sizeof chunk);
            // Reading ends at the first newline or once past kMaxLine, so an endless source cannot
            // grow buf beyond 4096 + 512 = 4608 bytes.
            if (buf.find('\n') != std::string::npos || buf.size() > kMaxLine) done = true;
            continue;
        }
        if (n == 0) {
            // The end, or a FIFO nobody has opened for writing yet: only poll can tell.
            if (S_ISREG(st.st_mode) || !buf.empty()) break;
        } else if (errno != EAGAIN && errno != EINTR) {
            error = path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        // Reached only when nothing could be read: no data yet, an interrupted read, or a FIFO
        // still without a writer.
        if (left <= 0 || (stopping ? stopping() : StopPending())) {
            error = left <= 0 ? path + ": no line within " + std::to_string(timeoutMs / 1000) + " s"
                              : path + ": stopped";
            explicit_bzero(&buf[0], buf.size());
            ::close(fd);
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        // Waits at most 100 ms at a time. A blocked signal does not interrupt poll, so the stop
        // test above has to come round by itself.
        int r = ::poll(&p, 1, int(std::min<long long>(left, 100)));
        // POLLHUP together with POLLIN means the writer left data behind, so the loop reads that
        // first. If the writer closed without sending anything, buf is empty and the check for an
        // empty line below reports it.
        if (r > 0 && (p.revents & POLLHUP) && !(p.revents & POLLIN)) break;  // the writer closed
    }
    ::close(fd);
    auto eol = buf.find('\n');
    if (eol == std::string::npos && buf.size() > kMaxLine) {
        explicit_bzero(&buf[0], buf.size());
        error = path + ": the first line is longer than " + std::to_string(kMaxLine) + " bytes";
        return false;
    }
    // Later lines are ignored: "abc\ndef" gives "abc".
    out.assign(buf, 0, eol == std::string::npos ? buf.size() : eol);
    explicit_bzero(&buf[0], buf.size());
    // Lets a file with CRLF line ends work: "abc\r\n" gives "abc", not a password with a stray
    // '\r'.
    if (!out.empty() && out.back() == '\r') out.pop_back();
    if (out.empty()) {
        error = path + ": the first line is empty";
        return false;
    }
    return true;
}

// Returns the reason the passwords cannot be used, or "" when they can. viewOnly is null when
// there is no view-only password.
std::string VncPasswordProblem(const std::string& full, const std::string* viewOnly) {
    if (full.size() > 8)
        return "the client password has " + std::to_string(full.size()) +
               " characters: VNC authentication reads only the first 8, so its first 8 alone would let a client in; "
               "give 8 at most";
    if (viewOnly != nullptr) {
        if (viewOnly->size() > 8)
            return "the view-only password has " + std::to_string(viewOnly->size()) +
                   " characters: VNC authentication reads only the first 8; give 8 at most";
        // Both are known to have 8 characters at most by now, so comparing them whole compares all
        // that VNC authentication reads.
        if (*viewOnly == full) return "the view-only password is the full-access one: it would give full control";
    }
    return "";
}
}  // namespace gateway
